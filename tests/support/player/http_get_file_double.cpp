/*
 * Serves each download request from a Job in g_jobs, whose thread goes through _run, _transfer and
 * _connect and makes the callbacks itself. The caller's side touches a running job only through
 * its atomic cancel flag, which the transfer checks between reads. Finished jobs stay listed until
 * http_get_file_join_all() takes them. That call has to come before the program ends, because
 * destroying a std::thread that was not joined terminates the process.
 */
#include "support/player/http_get_file_double.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "taskman/ecm_interface.h"
#include "transfer/http/mini_http.h"

namespace {

// Also bounds how long a silent connection can delay noticing a cancel.
constexpr int kPollMs = 20;

struct Job {
  uint32 id;
  std::string url, path;
  ECM_HTTP_GET_FILE_CALLBACK callback;
  void *user;
  std::atomic<int> cancel{0};
  std::atomic<int> done{0};
  std::thread thread;
};

std::mutex g_lock;
// A list, because each thread holds a pointer to its Job and list nodes never move when others are
// added.
std::list<Job> g_jobs;
uint32 g_next_id = 0;
size_t g_started = 0;

// Reads what arrived within one poll step: >0 bytes, 0 end of stream, -1 error, -2 nothing yet.
ssize_t _read_some(int fd, char *buf, size_t size) {
  pollfd p = {fd, POLLIN, 0};
  int n = poll(&p, 1, kPollMs);
  if (n == 0) return -2;
  if (n < 0) return -1;
  return read(fd, buf, size);
}

int _connect(const std::string &url, std::string *target) {
  const std::string prefix = "http://";
  if (url.compare(0, prefix.size(), prefix) != 0) return -1;
  size_t slash = url.find('/', prefix.size());
  // Without a slash the count is npos less the prefix length, still far beyond the string, so
  // substr takes the rest. A host part ending in ":8080" gives port 8080, one without a colon port
  // 80.
  std::string host = url.substr(prefix.size(), slash - prefix.size());
  *target = slash == std::string::npos ? "/" : url.substr(slash);
  size_t colon = host.find(':');
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(colon == std::string::npos ? 80 : atoi(host.c_str() + colon + 1)));
  // inet_pton takes only numeric IPv4 addresses, so a host name fails here without a lookup.
  if (inet_pton(AF_INET, host.substr(0, colon).c_str(), &to.sin_addr) != 1) return -1;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof(to)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The transfer: its result, the header filled from the response.
int _transfer(Job *job, MINI_HTTP_HEADER *header) {
  std::string target;
  int fd = _connect(job->url, &target);
  if (fd < 0) return -1;
  std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  // MSG_NOSIGNAL turns a connection closed by the peer into an error return instead of a SIGPIPE
  // that would end the test process.
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    close(fd);
    return -1;
  }
  std::string head;
  // Doubles as the state: below 0 the response head is still being collected, afterwards the bytes
  // read go to the file.
  int out = -1;
  long long expected = -1, received = 0;
  int result = -1;
  char buf[4096];
  for (;;) {
    if (job->cancel.load()) {
      result = -2;
      break;
    }
    ssize_t n = _read_some(fd, buf, sizeof(buf));
    if (n == -2) continue;
    if (n <= 0) {
      // End of stream is a success only after a complete head and, when a length was given, with
      // all of it received: 600 bytes of an announced 1000 give -1.
      result = n == 0 && out >= 0 && (expected < 0 || received == expected) ? 0 : -1;
      break;
    }
    if (out < 0) {
      head.append(buf, static_cast<size_t>(n));
      // The head may arrive in pieces, so the search covers everything collected so far.
      size_t end = head.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      // Takes the number after the first space, 404 from "HTTP/1.0 404 Not Found". The status does
      // not affect the result: an error page is written to the file like any body.
      header->_status_code = static_cast<uint32>(atoi(head.c_str() + head.find(' ') + 1));
      size_t cl = head.find("Content-Length:");
      // The position check ignores a match inside the body; 15 is the length of "Content-Length:".
      if (cl != std::string::npos && cl < end) expected = atoll(head.c_str() + cl + 15);
      header->_content_length = expected < 0 ? 0 : static_cast<uint64>(expected);
      unlink(job->path.c_str());
      out = open(job->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (out < 0) break;
      size_t start = end + 4;
      // The read that completed the head may already hold the start of the body, which would
      // otherwise be lost.
      std::string rest = head.substr(start);
      if (!rest.empty() && write(out, rest.data(), rest.size()) != static_cast<ssize_t>(rest.size())) break;
      received += static_cast<long long>(rest.size());
    } else {
      if (write(out, buf, static_cast<size_t>(n)) != n) break;
      received += n;
    }
    // Ends on the announced length without waiting for the server to close, at once when the
    // length is 0.
    if (expected >= 0 && received >= expected) {
      result = 0;
      break;
    }
  }
  if (out >= 0) close(out);
  close(fd);
  return result;
}

void _run(Job *job) {
  MINI_HTTP_HEADER header = {};
  int result = _transfer(job, &header);
  MINI_HTTP_CALLBACK_PARAM p = {};
  p._id = job->id;
  p._user_data = job->user;
  // Both events are sent after the transfer has ended, so the header event comes with the body
  // already handled. A failed connection, or a cancel before the head was complete, yields only
  // the finish event.
  if (header._status_code != 0) {
    p._type = MINI_HTTP_EVENT_HEADER;
    p._header = &header;
    job->callback(&p);
  }
  p._type = MINI_HTTP_EVENT_FINISHED;
  p._header = &header;
  p._result = result;
  job->callback(&p);
  // Set after the last callback, so a job still inside it counts as running.
  job->done.store(1);
}

}  // namespace

int32 ecm_http_get_file(ECM_HTTP_GET_FILE_PARAM *param, uint32 *request_id) {
  if (!param || !request_id || !param->_url || !param->_callback || param->_file_path_len == 0) return -1;
  std::lock_guard<std::mutex> hold(g_lock);
  Job &job = g_jobs.emplace_back();
  job.id = ++g_next_id;
  // The strings are copied by their given lengths, so the caller's need not be terminated or
  // outlive this call.
  job.url.assign(param->_url, param->_url_len);
  job.path = std::string(param->_file_path, param->_file_path_len);
  if (job.path.back() != '/') job.path += '/';
  job.path += std::string(param->_file_name, param->_file_name_len);
  job.callback = param->_callback;
  job.user = param->_user_data;
  *request_id = job.id;
  ++g_started;
  // Started last: the thread reads the job's fields without the lock, and a callback can come
  // before this function returns, when *request_id must already be set.
  job.thread = std::thread(_run, &job);
  return 0;
}

// Only raises the flag; the finish event follows from the download's thread. An unknown id also
// returns 0, and a transfer that has already ended keeps its result.
int32 ecm_http_cancel(uint32 request_id) {
  std::lock_guard<std::mutex> hold(g_lock);
  for (Job &job : g_jobs)
    if (job.id == request_id) job.cancel.store(1);
  return 0;
}

namespace lumeo_test {

size_t http_get_file_started() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_started;
}

size_t http_get_file_running() {
  std::lock_guard<std::mutex> hold(g_lock);
  size_t n = 0;
  for (const Job &job : g_jobs) n += job.done.load() ? 0 : 1;
  return n;
}

void http_get_file_join_all() {
  std::list<Job> finished;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    // splice moves the list nodes without moving the jobs, so the threads' pointers stay valid.
    // Joining happens outside g_lock, since a callback that starts or cancels a download needs it.
    // Cancel before this call: jobs taken off the list are no longer found.
    finished.splice(finished.end(), g_jobs);
  }
  for (Job &job : finished)
    if (job.thread.joinable()) job.thread.join();
}

}  // namespace lumeo_test
