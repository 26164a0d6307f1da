#include "support/ftp_server.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/server_launch.h"

namespace lumeo_test {
namespace {

const char *const kVsftpd = "/usr/sbin/vsftpd";
// The system's interpreter, where the Debian package puts pyftpdlib.
const char *const kPython = "/usr/bin/python3";

// Base appends each command line to the log before handling it. The test's handler code is
// executed with Base and FTPHandler in scope, and a class it names Handler replaces Base. Such a
// class must derive from Base to keep the log filled, or commands() has nothing to read.
const char *const kDriver = R"PY(
import sys, logging
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
port, root, log, user, password, masq, low, count = sys.argv[1:9]
logging.basicConfig(level=logging.CRITICAL)
class Base(FTPHandler):
    def pre_process_command(self, line, cmd, arg):
        with open(log, 'a') as f:
            f.write(line + '\n')
        return FTPHandler.pre_process_command(self, line, cmd, arg)
ns = {'Base': Base, 'FTPHandler': FTPHandler}
exec(open(sys.argv[9]).read(), ns)
Handler = ns.get('Handler', Base)
auth = DummyAuthorizer()
if user:
    auth.add_user(user, password, root, perm='elr')
else:
    auth.add_anonymous(root)
Handler.authorizer = auth
Handler.passive_ports = range(int(low), int(low) + int(count))
if masq:
    Handler.masquerade_address = masq
Handler.banner = 'pyftpdlib ready.'
server = FTPServer(('127.0.0.1', int(port)), Handler)
server.serve_forever()
)PY";

}  // namespace

bool ftp_server_available(FtpServerKind kind) {
  if (kind == FtpServerKind::Vsftpd) return access(kVsftpd, X_OK) == 0;
  return access("/usr/lib/python3/dist-packages/pyftpdlib/__init__.py", R_OK) == 0 && access(kPython, X_OK) == 0;
}

FtpServer::FtpServer(const FtpServerOptions &options) : kind_(options.kind) {
  if (!ftp_server_available(kind_)) {
    error_ = kind_ == FtpServerKind::Vsftpd ? "vsftpd is not installed" : "python3-pyftpdlib is not installed";
    return;
  }
  root_ = options.root;
  // Without a root from the test, an empty one is made in the temporary folder; a given root is
  // used as it is and not created.
  if (root_.empty()) {
    root_ = dir_.file("root");
    std::filesystem::create_directories(root_);
  }
  std::filesystem::create_directories(dir_.file("empty"));
  const LaunchedServer server =
      launch_server(kind_ == FtpServerKind::Vsftpd ? kVsftpd : kPython,
                    [&](uint16_t port) { return command_for(port, options); });
  pid_ = server.pid;
  port_ = server.port;
  error_ = server.error;
}

FtpServer::~FtpServer() { stop(); }

// Writes the files the server needs for this port and returns the command line to start it. The
// passive band starts between 20000 and 59999: port 2121 gives 2121 * 7919 = 16796199, the
// remainder by 40000 is 36199, and low becomes 56199.
ServerCommand FtpServer::command_for(uint16_t port, const FtpServerOptions &options) const {
  const std::string d = dir_.path();
  // Passive ports in a band of their own above the control port's neighbourhood.
  uint16_t low = uint16_t(20000 + (port * 7919u) % 40000u);
  ServerCommand command;
  if (kind_ == FtpServerKind::Vsftpd) {
    std::ofstream conf(d + "/vsftpd.conf");
    // background=NO keeps the server in the launched process, so pid_ stays the one to stop.
    // log_ftp_protocol together with xferlog_std_format=NO puts the commands into the log that
    // commands() parses.
    conf << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << port
         << "\nbackground=NO\nanonymous_enable=YES\nlocal_enable=NO\nwrite_enable=NO\nanon_root=" << root_
         << "\nno_anon_password=NO\npasv_enable=YES\npasv_min_port=" << low << "\npasv_max_port=" << low + 50
         << "\nsecure_chroot_dir=" << d << "/empty\nrun_as_launching_user=YES\nseccomp_sandbox=NO\nisolate=NO\n"
         << "isolate_network=NO\nlog_ftp_protocol=YES\nxferlog_enable=YES\nxferlog_std_format=NO\n"
         << "vsftpd_log_file=" << d << "/commands.log\nconnect_from_port_20=NO\nmax_per_ip=0\nmax_clients=0\n";
    command.program = kVsftpd;
    command.args = {kVsftpd, d + "/vsftpd.conf"};
  } else {
    std::ofstream(d + "/driver.py") << kDriver;
    std::ofstream(d + "/handler.py") << options.handler_code << "\n";
    command.program = kPython;
    // The order must match the driver's sys.argv: driver.py is index 0, port to passive port count
    // are 1 to 8, and handler.py is 9. An empty user selects anonymous login, and a chosen passive
    // port gives a range of just that one.
    command.args = {kPython,       d + "/driver.py", std::to_string(port),     root_,
                    d + "/commands.log", options.user, options.password, options.masquerade_address,
                    std::to_string(options.passive_port ? options.passive_port : low),
                    options.passive_port ? "1" : "50", d + "/handler.py"};
  }
  std::filesystem::remove(d + "/commands.log");
  command.output = d + "/out.log";
  command.exit_log = command.output;
  return command;
}

void FtpServer::stop() { stop_server(&pid_); }

std::string FtpServer::url(const std::string &path, const std::string &credentials) const {
  return "ftp://" + (credentials.empty() ? "" : credentials + "@") + "127.0.0.1:" + std::to_string(port_) + path;
}

// The pyftpdlib log already holds one bare command a line. A vsftpd line is cut after the mark and
// loses its closing quote, so one ending in "RETR /a.bin" yields RETR /a.bin; lines without the
// mark are skipped.
std::vector<std::string> FtpServer::commands() const {
  std::vector<std::string> out;
  std::istringstream in(read_file(dir_.path() + "/commands.log"));
  std::string line;
  const std::string mark = "FTP command: Client \"127.0.0.1\", \"";
  while (std::getline(in, line)) {
    if (kind_ == FtpServerKind::Pyftpdlib) {
      out.push_back(line);
      continue;
    }
    size_t at = line.find(mark);
    if (at == std::string::npos) continue;
    std::string cmd = line.substr(at + mark.size());
    if (!cmd.empty() && cmd.back() == '"') cmd.pop_back();
    out.push_back(cmd);
  }
  return out;
}

// Relies on the wording of vsftpd's login lines: anon password "guest" yields guest. The pyftpdlib
// driver logs only command lines and writes no such entry.
std::vector<std::string> FtpServer::anonymous_passwords() const {
  std::vector<std::string> out;
  std::istringstream in(read_file(dir_.path() + "/commands.log"));
  std::string line;
  const std::string mark = "anon password \"";
  while (std::getline(in, line)) {
    size_t at = line.find(mark);
    if (at == std::string::npos) continue;
    std::string pw = line.substr(at + mark.size());
    if (!pw.empty() && pw.back() == '"') pw.pop_back();
    out.push_back(pw);
  }
  return out;
}

}  // namespace lumeo_test
