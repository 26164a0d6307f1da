// The upload server under wrk beside nginx-light (one request per connection, with and without
// sendfile) and lighttpd serving the same folder; and the time from start to the first answer.
// LUMEO_BENCH_SECONDS sets each wrk run's length (default 5).
// Reception: a large curl upload (LUMEO_BENCH_UPLOAD_MB, default 2048) by form and by raw body
// beside nginx storing the same body with PUT and beside dd writing as much to the same disk; and
// the cost of one upload event through the manager beside a bare mutex and eventfd hand-over.
// Crowds: the process's CPU share while the server holds 1,100 trickling heads and 2,000 idle
// connections (spread over addresses below their share), and while its descriptor table is full
// with a connection waiting; with the time a page from another address takes meanwhile.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/eventfd.h>
#include <sys/resource.h>

#include <thread>
#include <vector>

#include <deque>
#include <mutex>

#include "upload/http_service.h"
#include "upload/tarn_upload.h"
#include "upload/wifi_manager.h"

namespace {

// Runs the upload server inside this process and its rivals as child processes, over loopback and
// from one temporary folder, and reports throughput and CPU use as counters. A server benchmark
// picks a port, starts one server, drives it with wrk, curl or plain sockets, and stops it before
// the next round. A pid of 0 stands for this process throughout, so CPU readings and clean-up
// branch on it. The two event benchmarks use no sockets and hand work over through a queue and an
// eventfd. root() fills g_root on first use, and main removes the folder after the last benchmark.
std::string g_root;  // <root>/res/www holds the pages

// Binding to port 0 lets the kernel choose, and getsockname tells which port it was. The socket is
// closed again so a server can take the port; nothing reserves it in between, so users of the
// in-process server read the real port back after starting it.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// Built once, on first use: a 10,240-byte page, a 200,000,000-byte file of zeros and the home
// folder that uploads land in.
const std::string &root() {
  if (g_root.empty()) {
    char tmpl[] = "/tmp/lumeo-bench-upload-XXXXXX";
    g_root = mkdtemp(tmpl);
    std::filesystem::create_directories(g_root + "/res/www");
    std::filesystem::create_directories(g_root + "/home/ZRWifi");
    // The stream is a temporary, closed at the end of the statement, so the page is complete
    // before a server can read it.
    std::ofstream(g_root + "/res/www/page.html") << std::string(10 * 1024, 'p');
    std::string cmd = "head -c 200000000 /dev/zero > " + g_root + "/res/www/big.bin";
    if (system(cmd.c_str()) != 0) abort();
  }
  return g_root;
}

// A refused connection returns false at once, so callers can poll with this while a server starts.
// Either HTTP version is accepted in the status line, because the servers compared answer with
// different ones.
bool answers(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0) {
    const char req[] = "GET /page.html HTTP/1.0\r\n\r\n";
    if (send(fd, req, sizeof(req) - 1, MSG_NOSIGNAL) > 0) {
      char buf[64];
      pollfd p{fd, POLLIN, 0};
      ok = poll(&p, 1, 5000) > 0 && recv(fd, buf, sizeof(buf), 0) > 12 &&
           std::string(buf, 12) == "HTTP/1.0 200" ;
      ok = ok || std::string(buf, 12) == "HTTP/1.1 200";
    }
  }
  close(fd);
  return ok;
}

// For pid 0 the process clock sums all threads here, the in-process server's included, but not
// child processes such as wrk or curl. For a child, the figures come from /proc and cover that one
// process.
double cpu_seconds_of(pid_t pid) {
  if (pid == 0) {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + ts.tv_nsec / 1e9;
  }
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may itself hold spaces or brackets, so fields are counted from the last ')'.
  // In "12 (nginx) S 1 ..." the scan then starts at the S, two characters further on.
  size_t close_paren = text.rfind(')');
  if (close_paren == std::string::npos) return 0;
  unsigned long utime = 0, stime = 0;
  // Fields after the command: state ppid pgrp session tty tpgid flags minflt cminflt majflt
  // cmajflt utime stime.
  sscanf(text.c_str() + close_paren + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu",
         &utime, &stime);
  // Both times are in clock ticks: at 100 ticks a second, 250 ticks are 2.5 seconds.
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

pid_t spawn(const std::string &cmd) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    // The inner exec replaces the shell with the server, so the returned pid is the server's own;
    // SIGTERM and the CPU reading would otherwise reach only the shell.
    execl("/bin/sh", "sh", "-c", ("exec " + cmd).c_str(), static_cast<char *>(nullptr));
    // Reached only if the shell could not be started. _exit leaves without running the exit
    // handlers inherited from the parent.
    _exit(127);
  }
  return pid;
}

void stop_child(pid_t pid) {
  kill(pid, SIGTERM);
  // Waiting reaps the child and makes sure it has ended before its files are removed or the next
  // server starts.
  waitpid(pid, nullptr, 0);
}

pid_t start_nginx(int port, bool sendfile_on) {
  std::string dir = root() + "/nginx-" + std::to_string(port);
  std::filesystem::create_directories(dir);
  // With no daemon and no master, all of nginx's work happens in the spawned process, whose pid is
  // measured. The pid file, error log and temporary paths move into dir, so no system folder has
  // to be writable. A keep-alive timeout of 0 closes each connection after one reply.
  std::ofstream(dir + "/nginx.conf")
      << "daemon off; master_process off; worker_processes 1; pid " << dir << "/pid;\n"
      << "error_log " << dir << "/error.log;\nevents { worker_connections 1024; }\n"
      << "http { access_log off; keepalive_timeout 0; sendfile " << (sendfile_on ? "on" : "off")
      << "; client_body_temp_path " << dir << "; proxy_temp_path " << dir
      << "; fastcgi_temp_path " << dir << "; uwsgi_temp_path " << dir << "; scgi_temp_path "
      << dir << ";\n  server { listen 127.0.0.1:" << port << "; root " << root()
      << "/res/www; } }\n";
  return spawn("nginx -p " + dir + " -c " + dir + "/nginx.conf");
}

pid_t start_lighttpd(int port) {
  std::string dir = root() + "/lighttpd-" + std::to_string(port);
  std::filesystem::create_directories(dir);
  // Zero keep-alive requests gives one request per connection, as in the nginx setup; -D below
  // keeps the server in the foreground under the spawned pid.
  std::ofstream(dir + "/lighttpd.conf")
      << "server.document-root = \"" << root() << "/res/www\"\nserver.bind = \"127.0.0.1\"\n"
      << "server.port = " << port << "\nserver.max-keep-alive-requests = 0\n"
      << "mimetype.assign = (\".html\" => \"text/html\", \"\" => \"application/octet-stream\")\n";
  return spawn("lighttpd -D -f " + dir + "/lighttpd.conf");
}

// Tries up to 5,000 times with a 1 ms pause, so about five seconds while connections are refused,
// and longer if the server accepts but is slow to reply.
bool wait_answer(int port) {
  for (int i = 0; i < 5000; ++i) {
    if (answers(port)) return true;
    usleep(1000);
  }
  return false;
}

int bench_seconds() {
  const char *s = getenv("LUMEO_BENCH_SECONDS");
  // atoi gives 0 for text that is no number, so an unset, zero, negative or unreadable value falls
  // back to 5.
  return s && atoi(s) > 0 ? atoi(s) : 5;
}

// Runs wrk and fills requests/s, MB/s and server CPU seconds per wall second.
void run_wrk(benchmark::State &state, int port, const char *path, pid_t server) {
  // The big file keeps a connection busy for 200 MB at a time, so two are enough; wrk needs at
  // least one connection for each of its two threads.
  int connections = std::string(path) == "/big.bin" ? 2 : 32;
  std::string cmd = "wrk -t2 -c" + std::to_string(connections) + " -d" +
                    std::to_string(bench_seconds()) + "s http://127.0.0.1:" + std::to_string(port) +
                    path + " 2>&1";
  double cpu0 = cpu_seconds_of(server);
  auto t0 = std::chrono::steady_clock::now();
  FILE *p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  // Waits for wrk to exit, so the wall time and the CPU reading after it span the whole run.
  pclose(p);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double cpu = cpu_seconds_of(server) - cpu0;
  double rps = 0;
  double mbps = 0;
  char unit[8] = "";
  size_t at = out.find("Requests/sec:");
  if (at != std::string::npos) sscanf(out.c_str() + at, "Requests/sec: %lf", &rps);
  at = out.find("Transfer/sec:");
  // wrk picks the unit to suit the size, so the figure is brought to MB: 512KB becomes 0.5 and
  // 1.50GB becomes 1536.
  if (at != std::string::npos && sscanf(out.c_str() + at, "Transfer/sec: %lf%7s", &mbps, unit) == 2) {
    if (unit[0] == 'K') mbps /= 1024;
    if (unit[0] == 'G') mbps *= 1024;
  }
  // Error pages are small and quick to send, and would pass for a fast server.
  if (out.find("Non-2xx") != std::string::npos) state.SkipWithError("non-2xx replies");
  state.counters["req_per_s"] = rps;
  state.counters["MB_per_s"] = mbps;
  state.counters["server_cpu"] = cpu / wall;
}

enum Peer { TARN, NGINX, NGINX_SENDFILE, LIGHTTPD };

// One iteration is a server's whole life: start, wait for an answer, load, stop. The results are
// the counters from run_wrk, not the iteration's own time.
void BM_Serve(benchmark::State &state, Peer peer, const char *path) {
  for (auto _ : state) {
    int port = free_port();
    // Stays 0 for the in-process server, which makes run_wrk read this process's CPU time.
    pid_t pid = 0;
    if (peer == TARN) {
      http_set_server_port(port);
      http_start_server((root() + "/home/").c_str(), (root() + "/res/").c_str(),
                        (root() + "/home/").c_str());
      // The port is read back because the server may end up on another one than it was given.
      port = http_get_server_port();
    } else if (peer == LIGHTTPD) {
      pid = start_lighttpd(port);
    } else {
      pid = start_nginx(port, peer == NGINX_SENDFILE);
    }
    if (!wait_answer(port)) {
      state.SkipWithError("server did not answer");
    } else {
      run_wrk(state, port, path, pid);
    }
    if (peer == TARN) {
      http_stop_server();
    } else {
      stop_child(pid);
    }
  }
}

void BM_StartToFirstAnswer(benchmark::State &state, Peer peer) {
  for (auto _ : state) {
    int port = free_port();
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (peer == TARN) {
      http_set_server_port(port);
      http_start_server((root() + "/home/").c_str(), (root() + "/res/").c_str(),
                        (root() + "/home/").c_str());
      port = http_get_server_port();
    } else {
      pid = start_nginx(port, true);
    }
    bool ok = false;
    // Polls without a pause, so the measured time is not rounded up to a sleep interval.
    for (int i = 0; i < 200000 && !ok; ++i) ok = answers(port);
    // Taken before the server is stopped, so shutting down is not counted.
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (!ok) state.SkipWithError("no answer");
    if (peer == TARN) {
      http_stop_server();
    } else {
      stop_child(pid);
    }
  }
}

int upload_mb() {
  const char *s = getenv("LUMEO_BENCH_UPLOAD_MB");
  return s && atoi(s) > 0 ? atoi(s) : 2048;
}

const std::string &upload_source() {
  static std::string path;
  if (path.empty()) {
    path = root() + "/upload.bin";
    // The cast comes before the shift because 2048 << 20 is 2,147,483,648, one more than a 32-bit
    // int can hold. Random bytes keep a compressing file system from making the writes cheaper.
    std::string cmd = "head -c " + std::to_string(uint64_t(upload_mb()) << 20) +
                      " /dev/urandom > " + path;
    if (system(cmd.c_str()) != 0) abort();
  }
  return path;
}

pid_t start_nginx_put(int port) {
  std::string dir = root() + "/nginx-put-" + std::to_string(port);
  std::filesystem::create_directories(dir + "/store");
  // A body size limit of 0 turns the limit off, which the large PUT needs. The temporary folder
  // and the store share one parent, so a finished body can be renamed into place instead of
  // copied.
  std::ofstream(dir + "/nginx.conf")
      << "daemon off; master_process off; worker_processes 1; pid " << dir << "/pid;\n"
      << "error_log " << dir << "/error.log;\nevents { worker_connections 64; }\n"
      << "http { access_log off; keepalive_timeout 0; client_max_body_size 0; "
      << "client_body_temp_path " << dir << "/tmp; proxy_temp_path " << dir
      << "; fastcgi_temp_path " << dir << "; uwsgi_temp_path " << dir << "; scgi_temp_path "
      << dir << ";\n  server { listen 127.0.0.1:" << port << "; root " << dir
      << "/store; location / { dav_methods PUT; create_full_put_path on; } } }\n";
  std::filesystem::create_directories(dir + "/tmp");
  return spawn("nginx -p " + dir + " -c " + dir + "/nginx.conf");
}

enum Receiver { TARN_FORM, TARN_RAW, NGINX_PUT, DD };

// One large upload over loopback: MB/s and the receiver's CPU seconds per wall second.
void BM_Receive(benchmark::State &state, Receiver receiver) {
  // Fetched before the loop, so making the source file is never part of an upload's time.
  const std::string &src = upload_source();
  double mb = double(upload_mb());
  for (auto _ : state) {
    int port = free_port();
    pid_t pid = 0;
    std::string cmd;
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    if (receiver == TARN_FORM || receiver == TARN_RAW) {
      http_set_server_port(port);
      // Installed before the server starts and taken out only after it has stopped, so no request
      // meets a missing handler.
      tarn_set_post_handler(tarn_upload_handler());
      http_start_server((root() + "/home/").c_str(), (root() + "/res/").c_str(),
                        (root() + "/home/").c_str());
      url = "http://127.0.0.1:" + std::to_string(http_get_server_port()) + "/";
      // The empty Expect header stops curl from waiting for a 100 Continue before it sends the
      // body. -F sends a multipart form; -T sends the bare file and would use PUT, hence -X POST
      // for the raw case.
      cmd = receiver == TARN_FORM
                ? "curl -s -o /dev/null -H 'Expect:' -F file=@" + src + " " + url
                : "curl -s -o /dev/null -H 'Expect:' -H 'Cookie: KEY=1' -X POST -T " + src +
                      " " + url + "raw.bin";
    } else if (receiver == NGINX_PUT) {
      pid = start_nginx_put(port);
      wait_answer(port);
      cmd = "curl -s -o /dev/null -H 'Expect:' -T " + src + " " + url + "put.bin";
    } else {
      // dd reads the same source and writes under the same root, so the disk work is comparable
      // without any network.
      cmd = "dd if=" + src + " of=" + root() + "/dd.bin bs=1M status=none";
    }
    // The process clock leaves out children, so the in-process server's figure does not contain
    // curl's work. For dd it would show only this idle process, so that counter is left out below.
    double cpu0 = cpu_seconds_of(pid);
    auto t0 = std::chrono::steady_clock::now();
    if (system(cmd.c_str()) != 0) state.SkipWithError("upload failed");
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double cpu = cpu_seconds_of(pid) - cpu0;
    state.SetIterationTime(wall);
    state.counters["MB_per_s"] = mb / wall;
    if (receiver != DD) state.counters["receiver_cpu"] = cpu / wall;
    if (pid) {
      stop_child(pid);
    } else if (receiver != DD) {
      http_stop_server();
      tarn_set_post_handler(nullptr);
    }
    // Each copy can be gigabytes, so it goes before the next run. Removing a path that does not
    // exist is no error, so one list serves all receivers.
    for (const char *left : {"/home/ZRWifi/upload.bin", "/home/ZRWifi/raw.bin", "/dd.bin"}) {
      std::filesystem::remove(root() + left);
    }
    std::filesystem::remove_all(root() + "/nginx-put-" + std::to_string(port));
  }
}

// Guards g_main_queue only. Posting threads append under it, and drain_main empties the queue
// under it.
std::mutex g_main_lock;
std::deque<std::pair<void (*)(void *), void *>> g_main_queue;
int g_main_wake = -1;

// Queues the call first and signals afterwards, so whoever wakes finds the item there. Signals add
// up in the eventfd, so several posts may share one wake-up.
int32 bench_post(void (*fn)(void *), void *arg) {
  {
    std::lock_guard<std::mutex> lock(g_main_lock);
    g_main_queue.emplace_back(fn, arg);
  }
  uint64_t one = 1;
  ssize_t ignored = write(g_main_wake, &one, sizeof(one));
  (void)ignored;
  return 0;
}

void drain_main(void) {
  // Reading sets the eventfd back to zero and comes before the queue is taken: a post arriving
  // later leaves its signal standing for the next drain.
  uint64_t n;
  ssize_t ignored = read(g_main_wake, &n, sizeof(n));
  (void)ignored;
  std::deque<std::pair<void (*)(void *), void *>> ready;
  {
    std::lock_guard<std::mutex> lock(g_main_lock);
    // Taking the whole queue in one swap lets the callbacks run without the lock, so one of them
    // may post again without deadlock.
    ready.swap(g_main_queue);
  }
  for (auto &item : ready) item.first(item.second);
}

// One progress event through the manager: lock, list update, main-thread post (drained in
// batches as a run loop would).
void BM_EventThroughManager(benchmark::State &state) {
  // Non-blocking, so the last drain returns even when nothing is pending. It must exist before
  // bench_post is installed, because that writes to it.
  g_main_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  wifi_set_main_post(bench_post);
  t_hnf hnf{};
  hnf.type = UPLOAD_EVENT_NEW;
  hnf.file_id = 77;
  hnf.file_size = 1u << 30;
  snprintf(hnf.file_name, sizeof(hnf.file_name), "bench.mp4");
  // The file is announced once before the loop, under the id that the progress events carry, so
  // announcing it is not timed.
  wifi_func_callback_from_server(&hnf);
  hnf.type = UPLOAD_EVENT_PROGRESS;
  uint32 i = 0;
  for (auto _ : state) {
    hnf.recved_size = ++i;
    wifi_func_callback_from_server(&hnf);
    // Drains after every 64th event: at i = 64, 128 and so on.
    if ((i & 63) == 0) drain_main();
  }
  drain_main();
  // The hook is removed before the eventfd is closed; a post in between would write to a dead
  // descriptor.
  wifi_set_main_post(nullptr);
  close(g_main_wake);
}

// The floor: a counter under a mutex and an eventfd write, drained the same way.
void BM_EventBareHandOver(benchmark::State &state) {
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::mutex lock;
  uint64_t counter = 0;
  uint32 i = 0;
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> guard(lock);
      ++counter;
    }
    uint64_t one = 1;
    ssize_t ignored = write(wake, &one, sizeof(one));
    // The same batch of 64 as in the manager's benchmark, so the two figures differ only by the
    // manager's own work.
    if ((++i & 63) == 0) ignored = read(wake, &one, sizeof(one));
    (void)ignored;
  }
  benchmark::DoNotOptimize(counter);
  close(wake);
}

// A connection from the loopback address `from`; -1 when none could be made.
int connect_from(const char *from, int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, from, &local.sin_addr);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof(local)) != 0 ||
      connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Milliseconds for a page requested from 127.0.0.2; -1 when it did not come.
double page_ms(int port) {
  // Started before the connection is made, so time spent waiting to be accepted counts too.
  auto t0 = std::chrono::steady_clock::now();
  int fd = connect_from("127.0.0.2", port);
  if (fd < 0) return -1;
  const char req[] = "GET /page.html HTTP/1.0\r\n\r\n";
  std::string reply;
  if (send(fd, req, sizeof(req) - 1, MSG_NOSIGNAL) > 0) {
    char buf[16384];
    pollfd p{fd, POLLIN, 0};
    // Reads until the server closes the connection, so the time covers the whole page and not just
    // its first bytes. The 30-second limit applies to each wait, not to the total.
    while (poll(&p, 1, 30000) > 0) {
      ssize_t n = recv(fd, buf, sizeof(buf), 0);
      if (n <= 0) break;
      reply.append(buf, size_t(n));
    }
  }
  close(fd);
  if (reply.rfind("HTTP/1.0 200", 0) != 0) return -1;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

enum Crowd { CROWD_HELD, TABLE_FULL };

// The server runs in this process, so both ends of each connection take a descriptor from one
// shared table. The held crowd needs that table enlarged, and the other case fills it on purpose.
void BM_Crowd(benchmark::State &state, Crowd crowd) {
  rlimit saved{};
  getrlimit(RLIMIT_NOFILE, &saved);
  for (auto _ : state) {
    rlimit raised = saved;
    // 3,100 connections take 6,200 descriptors for their two ends, so 8,192 leaves room. The soft
    // limit may not go above the hard one, which caps it where that is lower.
    raised.rlim_cur = saved.rlim_max < 8192 ? saved.rlim_max : 8192;
    setrlimit(RLIMIT_NOFILE, &raised);
    http_set_server_port(free_port());
    http_start_server((root() + "/home/").c_str(), (root() + "/res/").c_str(),
                      (root() + "/home/").c_str());
    int port = http_get_server_port();
    std::vector<int> fds;
    if (crowd == CROWD_HELD) {
      for (int i = 0; i < 3100; ++i) {
        // The first 1,100 send the start of a request head; the other 2,000 connect and send
        // nothing.
        const bool slow = i < 1100;
        const int n = slow ? i : i - 1100;
        char from[32];
        snprintf(from, sizeof(from), "127.%d.%d.%d", slow ? 1 : 2, n / 16 / 250, n / 16 % 250 + 1);
        int fd = connect_from(from, port);
        if (fd < 0) break;
        if (slow) send(fd, "GET / HTTP/1.0\r\nX-Slow: 1\r\n", 29, MSG_NOSIGNAL);
        fds.push_back(fd);
      }
      // The loop stops at the first failed connection, so this tells how large the crowd really
      // was.
      state.counters["held"] = double(fds.size());
      state.counters["page_ms_before"] = page_ms(port);
    } else {
      for (int i = 0; i < 8; ++i) fds.push_back(connect_from("127.0.0.1", port));
      state.counters["page_ms_before"] = page_ms(port);
      // Only the soft limit drops, so it can be raised again at the end. Descriptors already open
      // stay valid.
      rlimit low = saved;
      low.rlim_cur = 512;
      setrlimit(RLIMIT_NOFILE, &low);
      // Opens files until the table is full. Closing the last one frees a single slot, which the
      // client socket below takes, leaving none for the server to accept with.
      for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fds.push_back(fd);
      close(fds.back());
      fds.pop_back();
      fds.push_back(connect_from("127.0.0.1", port));  // waits in the accept queue
    }
    double cpu0 = cpu_seconds_of(0);
    auto t0 = std::chrono::steady_clock::now();
    // This thread only sleeps, so CPU time used meanwhile belongs to the server's threads.
    std::this_thread::sleep_for(std::chrono::seconds(bench_seconds()));
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["server_cpu"] = (cpu_seconds_of(0) - cpu0) / wall;
    // With the table full this process could not open a socket to ask for the page.
    if (crowd == CROWD_HELD) state.counters["page_ms_during"] = page_ms(port);
    for (int fd : fds) close(fd);
    // Puts back the limit found at the start, so the next round and later benchmarks do not
    // inherit the changed one.
    setrlimit(RLIMIT_NOFILE, &saved);
    http_stop_server();
  }
}

// Manual time counts only the transfer, leaving out starting and stopping the receiver. One
// iteration is enough, as each moves the whole file.
BENCHMARK_CAPTURE(BM_Receive, tarn_form, TARN_FORM)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Receive, tarn_raw, TARN_RAW)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Receive, nginx_put, NGINX_PUT)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Receive, dd, DD)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
// No fixed count here: an event is short, so the library chooses how many to run for a steady
// figure.
BENCHMARK(BM_EventThroughManager);
BENCHMARK(BM_EventBareHandOver);
BENCHMARK_CAPTURE(BM_Crowd, held, CROWD_HELD)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Crowd, table_full, TABLE_FULL)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_CAPTURE(BM_Serve, tarn_10k, TARN, "/page.html")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Serve, nginx_10k, NGINX, "/page.html")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Serve, nginx_sendfile_10k, NGINX_SENDFILE, "/page.html")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Serve, lighttpd_10k, LIGHTTPD, "/page.html")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Serve, tarn_200m, TARN, "/big.bin")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Serve, nginx_200m, NGINX, "/big.bin")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Serve, nginx_sendfile_200m, NGINX_SENDFILE, "/big.bin")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Serve, lighttpd_200m, LIGHTTPD, "/big.bin")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_StartToFirstAnswer, tarn, TARN)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StartToFirstAnswer, nginx, NGINX)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // g_root stays empty when no benchmark that ran needed the folder, and then there is nothing to
  // remove.
  if (!g_root.empty()) std::filesystem::remove_all(g_root);
  return 0;
}
