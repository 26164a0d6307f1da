// FTP servers on 127.0.0.1 for tests: vsftpd (anonymous, passive) or pyftpdlib (a user through
// its authorizer, a handler subclass for odd replies), each with a temporary configuration on a
// picked port, a folder of the test's choosing served as the root, and a log of the commands the
// server received.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/server_launch.h"
#include "support/temp_dir.h"

namespace lumeo_test {

enum class FtpServerKind { Vsftpd, Pyftpdlib };

struct FtpServerOptions {
  FtpServerKind kind = FtpServerKind::Pyftpdlib;
  std::string root;      // served folder; empty serves a fresh empty one
  std::string user;      // pyftpdlib: a user with this password; empty allows anonymous only
  std::string password;
  // pyftpdlib: Python defining `class Handler(Base)`, where Base is an FTPHandler that logs
  // every command line; `self.respond(text)` sends a reply.
  std::string handler_code;
  std::string masquerade_address;  // pyftpdlib: the address its PASV answers name
  uint16_t passive_port = 0;       // pyftpdlib: the one passive port; 0 for a band of 50
};

class FtpServer {
 public:
  explicit FtpServer(const FtpServerOptions &options = FtpServerOptions());
  ~FtpServer();
  FtpServer(const FtpServer &) = delete;
  FtpServer &operator=(const FtpServer &) = delete;

  bool ok() const { return port_ != 0; }
  const std::string &error() const { return error_; }
  uint16_t port() const { return port_; }
  const std::string &root() const { return root_; }
  // "ftp://[user:password@]127.0.0.1:<port><path>"; credentials only when given.
  std::string url(const std::string &path, const std::string &credentials = std::string()) const;
  // The command lines received so far, in order (every connection).
  std::vector<std::string> commands() const;
  // The passwords anonymous logins gave (vsftpd only).
  std::vector<std::string> anonymous_passwords() const;
  void stop();

 private:
  ServerCommand command_for(uint16_t port, const FtpServerOptions &options) const;

  TempDir dir_;
  FtpServerKind kind_;
  std::string root_;
  std::string error_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

bool ftp_server_available(FtpServerKind kind);

}  // namespace lumeo_test
