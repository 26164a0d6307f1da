// Arbitrary bytes as a reply of the cloud-storage service: the first byte picks the reply kind
// (the file list comes through a file), the second whether the body is AES-encrypted and
// gzipped as the session asks. Each reader runs on the action's reply buffer, as the module
// hands it over; a file list's nodes are freed after it.
#include <cstdlib>
#include <cstring>

#include "taskman_folder.h"
#include "platform/platform_start.h"
#include "taskman/runtime/em_system_path.h"
#include "taskman/cloud/kestor_protocol.h"

namespace {

typedef int32 (*READER)(char *, uint32, KS_ACTION *);
const READER kReaders[] = {ks_parse_resp_login_xml,   ks_parse_resp_logout_xml, ks_parse_resp_account_xml,
                           ks_parse_resp_remove_xml,  ks_parse_resp_move_xml,   ks_parse_resp_copy_xml,
                           ks_parse_resp_makedir_xml, ks_parse_resp_add_xml,    ks_parse_resp_query_xml,
                           ks_parse_resp_stat_xml,    ks_parse_resp_playvod_xml, nullptr};
constexpr size_t kKinds = sizeof kReaders / sizeof kReaders[0];

// Some 60 KB: one for the process, emptied before each input.
KS_ACTION g_action;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  lumeo_fuzz::start_taskman_in_temp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  KS_ACTION *action = &g_action;
  memset(action, 0, sizeof *action);
  action->reply_fd = -1;
  action->encrypt = data[1] & 1;
  action->gzip = (data[1] >> 1) & 1;
  snprintf(action->cookie, sizeof action->cookie, "%s", "userid=7; sessionid=FUZZSESSION");
  const READER reader = kReaders[data[0] % kKinds];
  const size_t len = size - 2 < size_t(KS_REPLY_BUFFER_SIZE) ? size - 2 : size_t(KS_REPLY_BUFFER_SIZE);
  if (reader != nullptr) {
    memcpy(action->reply, data + 2, len);
    action->reply_len = uint32(len);
    reader(action->reply, action->reply_len, action);
  } else {
    const std::string path = lumeo_fuzz::write_temp("list.xml", data + 2, size - 2);
    ks_parse_resp_list_xml_file(path.c_str(), action);
    if (action->list.count < 0 || (action->list.count > 0 && action->list.nodes == nullptr)) abort();
    ks_free_list_nodes(action);
    lumeo_fuzz::clear_temp();
  }
  return 0;
}
