// Arbitrary bytes as a reply of the member service: the first byte picks the request it answers
// (login, VIP login, user information, either server list, keep-alive), the rest is the body as
// the transport hands it over (a block the callback frees). With no task manager running, a
// reply that would send the next request finds it refused and ends the login there.
#include <cstdlib>
#include <cstring>

#include "../fuzz_input.h"
#include "member/member_protocol.h"
#include "platform/mem/mempool.h"
#include "platform/platform_start.h"

namespace {

const MEMBER_REPLY_CALLBACK kCallbacks[] = {
    member_protocal_impl_login_callback,         member_protocal_impl_login_vip_callback,
    member_protocal_impl_query_user_info_callback, member_protocal_impl_query_portal_callback,
    member_protocal_impl_query_portal_vip_callback, member_protocal_impl_ping_callback,
};

// Set up once (settings and key reads); each input starts from a copy of the fresh object.
MEMBER_PROTOCAL_IMPL g_fresh, g_object;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (!ec_os_is_initialized()) ec_os_init(nullptr);
  const std::string folder = std::string(lumeo_fuzz::temp_folder()) + "/";
  if (member_protocal_impl_init(&g_fresh, folder.c_str(), uint32(folder.size()), MEMBER_TIMEOUT_S) != 0) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size - 1 > size_t(MEMBER_BUFFER_SIZE)) return 0;
  g_object = g_fresh;
  const uint32 length = uint32(size - 1);
  void *block = nullptr;
  if (sd_malloc(length != 0 ? length : 1, &block) != 0) abort();
  memcpy(block, data + 1, length);
  kCallbacks[data[0] % (sizeof kCallbacks / sizeof kCallbacks[0])](&g_object, 0, static_cast<char *>(block), length);
  // The session key is counted, not terminated: it may fill its whole field.
  const MEMBER_REPLY_INFO &r = g_object.reply;
  if (r.name_length < 0 || r.name_length >= int32(sizeof r.name) || r.session_key_length > sizeof r.session_key ||
      r.avatar_url_length >= sizeof r.avatar_url || r.nickname_length >= int32(sizeof r.nickname) ||
      g_object.server_count > MEMBER_SERVER_SLOTS || g_object.vip_server_count > MEMBER_SERVER_SLOTS) {
    abort();
  }
  return 0;
}
