// A scripted member client and login window for the account state: logins, logouts and window
// openings are recorded; the test says what the client answers and delivers its events.
// Header-only: it fills the account state's call table, which lives in the application library.
#pragma once

#include <string>
#include <vector>

#include "app/data/user_account.h"

namespace lumeo_test {

class MemberDouble {
 public:
  struct Login {
    std::string account, password;
    int32 flag;
  };
  struct Window {
    int32 owner, code;
    std::string message;
  };

  MemberDouble() {
    self() = this;
    USER_ACCOUNT_CALLS calls{};
    calls.init_member_modular = [](USER_MEMBER_EVENT_CALLBACK cb, const char *folder, uint32 length, int32 type,
                                   const char *version) {
      self()->callback = cb;
      self()->init_folder.assign(folder, length);
      self()->client_type = type;
      self()->version = version;
      return int32(0);
    };
    calls.get_member_info = [](USER_MEMBER_FACTS *out) {
      if (!self()->logged_in) return int32(MEMBER_NOT_LOGGED_IN);
      *out = self()->info;
      return int32(0);
    };
    calls.is_member_logined = [] { return self()->logged_in ? int32(1) : int32(0); };
    calls.member_login_by_utf8 = [](const char *account, uint32 length, const char *password, int32 flag) {
      self()->logins.push_back({std::string(account, length), password, flag});
      return int32(0);
    };
    calls.member_logout = [] {
      ++self()->logouts;
      if (!self()->logged_in) return int32(MEMBER_NOT_LOGGED_IN);
      self()->logged_in = false;
      return int32(0);
    };
    calls.open_login_window = [](USER_ACCOUNT *user, int32 owner, int32 code, const char *message) {
      self()->windows.push_back({owner, code, message != nullptr ? message : ""});
      return self()->window_opener != nullptr ? self()->window_opener(user, owner, code, message) : int32(0);
    };
    user_set_account_calls(&calls);
  }
  ~MemberDouble() {
    user_set_account_calls(nullptr);
    self() = nullptr;
  }
  MemberDouble(const MemberDouble &) = delete;
  MemberDouble &operator=(const MemberDouble &) = delete;

  // An event as the client delivers it on the main thread.
  int32 deliver(int32 event, int32 code = 0) const { return callback != nullptr ? callback(event, code) : -1; }

  USER_MEMBER_EVENT_CALLBACK callback = nullptr;
  std::string init_folder, version;
  int32 client_type = 0;
  bool logged_in = false;
  USER_MEMBER_FACTS info{};
  std::vector<Login> logins;
  int32 logouts = 0;
  std::vector<Window> windows;
  // Also opens a real window when set (the catalogue's login window).
  int32 (*window_opener)(USER_ACCOUNT *user, int32 owner, int32 code, const char *message) = nullptr;

 private:
  static MemberDouble *&self() {
    static MemberDouble *current = nullptr;
    return current;
  }
};

}  // namespace lumeo_test
