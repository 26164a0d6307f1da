// Each load owns its worker; cancelling closes the socket under the load's lock and joins the
// worker, so no fetch outlives its view. The worker's end reaches the main loop as a closure
// carrying only the load's id, which a cancelled or released load no longer answers to.
#include "host/ui/views/host_web_view.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host/core/host_loop.h"
#include "host/ui/views/host_view_internal.h"
#include "platform/loop/dns_reactor.h"
#include "platform/sd_errcode.h"

namespace {

// Tested before each read, so a head may end up to 4095 bytes above it: 65535 bytes held still
// allow one more read of 4096.
constexpr size_t kMaxHead = 64 * 1024;

// One fetch. The main thread fills in the id and the parsed URL before the worker starts; lock
// covers fd, cancelled, status and location while both threads run. The worker must be joined
// before the record is destroyed, since destroying a joinable std::thread ends the process.
struct Load {
  uint64 id = 0;
  bool http = false;
  std::string host, authority, path;
  uint16 port = 80;
  std::thread worker;
  std::mutex lock;
  // The open socket, or -1. Only the worker closes it; _cancel merely shuts it down.
  int fd = -1;
  bool cancelled = false;
  int32 status = 0;  // the response's status; 0 when the fetch failed
  std::string location;
};

}  // namespace

struct HostWebState {
  HOST_WEB_DELEGATE delegate{};
  void *user = nullptr;
  std::string url;
  std::unique_ptr<Load> load;
  // Redirects followed in a row; a navigation that is not a redirect sets it back to 0.
  int32 redirects = 0;
  uint64 navigations = 0;  // a navigation begun inside a delegate call supersedes the caller's
};

namespace {

// Holds an entry only while that load is its view's current one, which is how _finished tells a
// live id from a stale one.
std::map<uint64, HOST_VIEW *> g_loads;  // main thread
// Ids are not reused, so a late closure cannot be taken for a newer load's.
uint64 g_next_id = 1;
// Atomic because workers read it while the main thread may replace it.
std::atomic<HOST_WEB_RESOLVER> g_resolver{nullptr};

HostWebState *_state(const HOST_VIEW *v) { return v != nullptr ? v->web : nullptr; }

bool _hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

std::string _escape(const char *in) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; in[i] != '\0'; ++i) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    // The && stops at the terminator: for a "%" that ends the string, in[i + 1] is the NUL and
    // in[i + 2] is not read. Valid escapes stay, so escaping twice changes nothing: "a b%zz%41"
    // becomes "a%20b%25zz%41" and then stays so.
    const bool lone_percent = c == '%' && !(_hex(in[i + 1]) && _hex(in[i + 2]));
    if (c >= 0x80 || c < 0x20 || c == 0x7F || std::strchr(" \"<>\\^`{|}", c) != nullptr || lone_percent) {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 0x0F];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Only s is lowered, so the prefix must be given in lower case.
bool _starts_no_case(const std::string &s, const char *prefix) {
  const size_t n = std::strlen(prefix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

// http://authority/path: the host, the port (80 by default) and the path without a fragment.
bool _parse_http(const std::string &url, Load *load) {
  if (!_starts_no_case(url, "http://")) return false;
  const size_t from = 7, end = url.find_first_of("/?#", from);
  load->authority = url.substr(from, end == std::string::npos ? std::string::npos : end - from);
  std::string path = end == std::string::npos ? "/" : url.substr(end);
  path = path.substr(0, path.find('#'));
  if (path.empty() || path[0] != '/') path = "/" + path;
  load->path = path;
  const size_t colon = load->authority.rfind(':');
  load->host = load->authority.substr(0, colon);
  if (colon != std::string::npos) {
    const std::string port = load->authority.substr(colon + 1);
    // At most five digits keeps std::stol from overflowing or throwing; the range is checked after
    // it.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
    const long p = std::stol(port);
    if (p < 1 || p > 65535) return false;
    load->port = static_cast<uint16>(p);
  }
  return !load->host.empty();
}

// A Location against the URL it came from.
std::string _resolve(const std::string &base, const std::string &location) {
  if (location.find("://") != std::string::npos) return location;
  const size_t scheme_end = base.find("://");
  if (scheme_end == std::string::npos) return location;
  if (location.compare(0, 2, "//") == 0) return base.substr(0, scheme_end + 1) + location;
  const size_t path_at = base.find('/', scheme_end + 3);
  const std::string origin = path_at == std::string::npos ? base : base.substr(0, path_at);
  if (!location.empty() && location[0] == '/') return origin + location;
  std::string dir = path_at == std::string::npos ? "/" : base.substr(path_at);
  dir = dir.substr(0, dir.find_first_of("?#"));
  dir = dir.substr(0, dir.rfind('/') + 1);
  return origin + dir + location;
}

void _finished(void *arg);

// Runs on the worker and touches only its Load and the resolver, not the view. Failures along the
// way leave head empty or partial, which reads as status 0, and still reach the common end below.
void _fetch(Load *load) {
  uint32 address = 0;
  in_addr a{};
  bool found = inet_pton(AF_INET, load->host.c_str(), &a) == 1;
  if (found) {
    address = a.s_addr;
  } else {
    HOST_WEB_RESOLVER resolve = g_resolver.load();
    found = (resolve != nullptr ? resolve(load->host.c_str(), &address)
                                : dns_resolve_getaddrinfo(load->host.c_str(), &address)) == SUCCESS;
  }
  int fd = found ? socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
  {
    // Publishing the socket under the lock lets _cancel find it. A cancel that came during the
    // look-up is seen here instead, and the worker leaves without connecting or posting.
    std::lock_guard<std::mutex> hold(load->lock);
    if (load->cancelled) {
      if (fd >= 0) close(fd);
      return;
    }
    load->fd = fd;
  }
  std::string head;
  if (fd >= 0) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(load->port);
    to.sin_addr.s_addr = address;
    const std::string request = "GET " + load->path + " HTTP/1.1\r\nHost: " + load->authority +
                                "\r\nConnection: close\r\nAccept: */*\r\n\r\n";
    // A short send counts as a failure. MSG_NOSIGNAL turns a peer's early close into an error
    // instead of a SIGPIPE for the process.
    if (connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof(to)) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      // Searches the whole head each time, so a blank line split between two reads is still found.
      while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxHead) {
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<size_t>(n));
      }
    }
  }
  std::string location;
  const int32 status = host_web_read_reply_head(head, &location);
  std::lock_guard<std::mutex> hold(load->lock);
  // Cleared under the lock along with the close, so _cancel cannot shut down a descriptor number
  // that has since been given to something else.
  load->fd = -1;
  if (fd >= 0) close(fd);
  load->status = status;
  load->location = location;
  // Passes the id and not the pointer, because the Load may be gone when the closure runs.
  if (!load->cancelled) host_post_closure(_finished, reinterpret_cast<void *>(static_cast<uintptr_t>(load->id)));
}

// Ends the current load, if there is one, without telling the delegate. On return the worker has
// ended and the Load is freed.
void _cancel(HostWebState *s) {
  if (s == nullptr || s->load == nullptr) return;
  Load *load = s->load.get();
  {
    // The lock must be let go before the join: the worker takes it to finish, so holding it here
    // would deadlock.
    std::lock_guard<std::mutex> hold(load->lock);
    load->cancelled = true;
    // Wakes a worker blocked in recv; the worker then closes the socket itself.
    if (load->fd >= 0) shutdown(load->fd, SHUT_RDWR);
  }
  if (load->worker.joinable()) load->worker.join();
  g_loads.erase(load->id);
  s->load.reset();
}

template <typename F>
bool _held(HOST_VIEW *v, F fn) {
  host_view_retain(v);
  fn();
  const bool alive = !v->destroyed && v->web != nullptr;
  host_view_release(v);
  return alive;
}

void _navigate(HOST_VIEW *v, const std::string &url, bool redirect) {
  HostWebState *s = v->web;
  // Comes before the delegate is asked, so a refused navigation has still ended the previous load.
  _cancel(s);
  if (!redirect) s->redirects = 0;
  // If this is 5 and the delegate starts another load inside its call, the count becomes 6; the
  // outer call then sees the difference and leaves the newer load alone.
  const uint64 mine = ++s->navigations;
  BOOL allowed = TRUE;
  if (s->delegate.should_start != nullptr) {
    // Copied first, since the delegate may replace itself during the call.
    auto ask = s->delegate.should_start;
    void *user = s->user;
    if (!_held(v, [&] { allowed = ask(v, user, url.c_str()); }) || s->navigations != mine) return;
  }
  if (!allowed) return;
  // Set only once allowed; a refusal keeps the previous URL.
  s->url = url;
  if (s->delegate.did_start != nullptr) {
    auto tell = s->delegate.did_start;
    void *user = s->user;
    if (!_held(v, [&] { tell(v, user); }) || s->navigations != mine) return;
  }
  auto load = std::make_unique<Load>();
  load->id = g_next_id++;
  load->http = _parse_http(url, load.get());
  g_loads[load->id] = v;
  Load *raw = load.get();
  s->load = std::move(load);
  if (raw->http) {
    raw->worker = std::thread(_fetch, raw);
  } else {
    // A URL that cannot be fetched ends through the same closure, with status still 0, and so is
    // reported as a failure.
    host_post_closure(_finished, reinterpret_cast<void *>(static_cast<uintptr_t>(raw->id)));
  }
}

void _finished(void *arg) {
  const uint64 id = static_cast<uint64>(reinterpret_cast<uintptr_t>(arg));
  auto it = g_loads.find(id);
  if (it == g_loads.end()) return;
  HOST_VIEW *v = it->second;
  HostWebState *s = v->web;
  if (s == nullptr || s->load == nullptr || s->load->id != id) return;
  // The worker posts while still holding the load's lock, so it may not have returned yet. After
  // the join its results can be read without the lock and the Load can be freed.
  if (s->load->worker.joinable()) s->load->worker.join();
  const int32 status = s->load->status;
  const std::string location = s->load->location;
  g_loads.erase(id);
  // Released before the delegate hears of the end, so the view no longer counts as loading and the
  // call may start a new load.
  s->load.reset();
  if (status >= 300 && status <= 399 && !location.empty()) {
    // Counts 0 to 19 are followed; the 21st redirect in a row falls through and is reported as a
    // failure.
    if (s->redirects < HOST_WEB_MAX_REDIRECTS) {
      ++s->redirects;
      _navigate(v, host_web_redirect_url(s->url, location), true);
      return;
    }
  }
  // A 404, or a 304 without Location, finishes; status 0 and a redirect over the limit fail.
  auto tell = status > 0 && !(status >= 300 && status <= 399 && !location.empty()) ? s->delegate.did_finish
                                                                                    : s->delegate.did_fail;
  void *user = s->user;
  if (tell != nullptr) _held(v, [&] { tell(v, user); });
}

}  // namespace

int32 host_web_read_reply_head(const std::string &head, std::string *location) {
  int32 status = 0;
  location->clear();
  const size_t head_end = head.find("\r\n\r\n");
  if (head_end != std::string::npos && head.compare(0, 7, "HTTP/1.") == 0 && head.size() > 12) {
    // The status starts at index 9, after "HTTP/1.1 ".
    status = std::atoi(head.c_str() + 9);
    if (status < 100 || status > 999) status = 0;
    // at stands on the line break before each field. Since at is below head_end, another break
    // always follows, so next is never npos.
    for (size_t at = head.find("\r\n"); at != std::string::npos && at < head_end;) {
      const size_t next = head.find("\r\n", at + 2);
      const std::string line = head.substr(at + 2, next - at - 2);
      if (_starts_no_case(line, "location:")) {
        *location = line.substr(9);
        // For a value of blanks only, npos erases everything, and the next line then wraps to
        // erase(0) on an empty string.
        location->erase(0, location->find_first_not_of(" \t"));
        location->erase(location->find_last_not_of(" \t") + 1);
      }
      at = next;
    }
  }
  return status;
}

std::string host_web_redirect_url(const std::string &base, const std::string &location) {
  return _escape(_resolve(base, location).c_str());
}

void host_web_set_resolver(HOST_WEB_RESOLVER resolver) { g_resolver.store(resolver); }

int32 host_web_view_enable(HOST_VIEW *view) {
  if (view == nullptr || view->destroyed) return INVALID_ARGUMENT;
  // Enabling a web view again keeps its state and any load in progress.
  if (view->web == nullptr) view->web = new HostWebState();
  return SUCCESS;
}

int32 host_web_view_set_delegate(HOST_VIEW *view, const HOST_WEB_DELEGATE *delegate, void *user) {
  HostWebState *s = _state(view);
  if (s == nullptr) return INVALID_ARGUMENT;
  s->delegate = delegate != nullptr ? *delegate : HOST_WEB_DELEGATE{};
  // Removing the delegate also forgets user, so no stale pointer is kept.
  s->user = delegate != nullptr ? user : nullptr;
  return SUCCESS;
}

int32 host_web_view_load(HOST_VIEW *view, const char *url) {
  if (_state(view) == nullptr || view->destroyed || url == nullptr) return INVALID_ARGUMENT;
  _navigate(view, _escape(url), false);
  return SUCCESS;
}

int32 host_web_view_click_link(HOST_VIEW *view, const char *url) {
  if (_state(view) == nullptr || view->destroyed || url == nullptr) return INVALID_ARGUMENT;
  // A relative link is resolved against the last allowed URL. Before one exists the base is empty
  // and the link is taken as given.
  _navigate(view, _escape(_resolve(view->web->url, url).c_str()), false);
  return SUCCESS;
}

int32 host_web_view_stop(HOST_VIEW *view) {
  HostWebState *s = _state(view);
  if (s == nullptr) return INVALID_ARGUMENT;
  _cancel(s);
  return SUCCESS;
}

BOOL host_web_view_is_loading(const HOST_VIEW *view) {
  HostWebState *s = _state(view);
  return s != nullptr && s->load != nullptr ? TRUE : FALSE;
}

const char *host_web_view_url(const HOST_VIEW *view) {
  HostWebState *s = _state(view);
  return s != nullptr ? s->url.c_str() : nullptr;
}

int32 host_url_add_percent_escapes(const char *utf8, char *out, int32 size) {
  if (utf8 == nullptr) return 0;
  const std::string escaped = _escape(utf8);
  if (out != nullptr && size > 0) {
    // May cut an escape in half: "a b" with size 4 writes "a%2" and answers 5. Calling with a NULL
    // out first gives the length to allocate, plus one for the terminator.
    const size_t n = std::min(escaped.size(), static_cast<size_t>(size - 1));
    std::memcpy(out, escaped.data(), n);
    out[n] = '\0';
  }
  return static_cast<int32>(escaped.size());
}

// Keeps the record itself, because a delegate call that destroyed the view may still be running
// and its caller reads the state afterwards; host_web_free deletes it.
void host_web_view_drop(HOST_VIEW *view) {
  HostWebState *s = _state(view);
  if (s == nullptr) return;
  _cancel(s);
  s->delegate = HOST_WEB_DELEGATE{};
  s->user = nullptr;
}

void host_web_free(HOST_VIEW *view) {
  if (view == nullptr || view->web == nullptr) return;
  // The worker must be joined before the delete, as it uses the Load that the state owns.
  _cancel(view->web);
  delete view->web;
  view->web = nullptr;
}
