// Shared pieces of the cloud-storage client tests: zeroed action records, the python codec of the
// service's bodies and reply documents written the way the service writes them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "support/python_ref.h"
#include "support/temp_dir.h"
#include "platform/sd_errcode.h"
#include "taskman/runtime/em_startup.h"
#include "taskman/cloud/kestor_internal.h"
#include "taskman/cloud/kestor_interface.h"
#include "taskman/tree/tree_manager.h"

namespace kestor_test {

// The tree store and the cloud client in the start-up table, whatever an earlier test left there.
inline void set_modules() {
  EM_MODULE tree{init_tree_manager_module, uninit_tree_manager_module, trm_clear};
  em_set_module(EM_MODULE_TREE_STORE, &tree);
  EM_MODULE cloud{init_kestor_module, uninit_kestor_module, ks_clean};
  em_set_module(EM_MODULE_CLOUD_CLIENT, &cloud);
}

inline std::unique_ptr<KS_ACTION> make_action(int32 kind, const char *session = nullptr) {
  auto action = std::make_unique<KS_ACTION>();
  action->kind = kind;
  if (session != nullptr) {
    snprintf(action->cookie, sizeof action->cookie, "Cookie: sessionid=%s", session);
    action->gzip = 1;
    action->encrypt = 1;
  }
  return action;
}

inline std::string from_hex(const std::string &hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Runs the reference codec: op "encode" or "decode"; an empty result when python failed.
inline std::string codec(const std::string &op, const std::string &session, bool gzip, bool encrypt,
                         const std::string &bytes) {
  std::string line = op + " " + (session.empty() ? "-" : session) + " " + (gzip ? "1" : "0") + " " +
                     (encrypt ? "1" : "0") + " " +
                     lumeo_test::to_hex(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()) + "\n";
  std::string out;
  std::string script = lumeo_test::read_file(std::string(LUMEO_TEST_SUPPORT_DIR) + "/kestor_codec.py");
  if (!lumeo_test::run_python(script, line, &out)) return std::string();
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return from_hex(out);
}

// A reply document: `inner` goes inside Response.
inline std::string reply_doc(const std::string &type, const std::string &command_attrs, const std::string &response_attrs,
                             const std::string &inner) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Kestor version=\"1.0\">\r\n<Command type=\"" + type + "\" " +
         command_attrs + ">\r\n<Response " + response_attrs + ">" + inner + "</Response>\r\n</Command>\r\n</Kestor>\r\n";
}

inline std::string ok_doc(const std::string &type, const std::string &response_attrs, const std::string &inner = "") {
  return reply_doc(type, "status=\"200\" message=\"ok\"", response_attrs, inner);
}

}  // namespace kestor_test
