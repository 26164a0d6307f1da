// The upload server's interface and life cycle: built-in settings, start-up with the port search,
// the server thread, and stopping that waits for the thread before anything it uses is freed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "upload/tarn.h"

// Settings and server state live in two process-wide objects, and the functions here start and
// stop the server around them. Starting formats the paths, searches for a port that is free on
// every address, listens, resets the counters, and then creates the wake descriptor and the
// thread. Stopping raises the stop flag, wakes and joins the thread, and only afterwards releases
// requests, sockets and tables. Address and port are read during start-up, so a change made while
// the server runs does not move its sockets.
TARN_CONFIG g_tarn_config = {
    .server_port = TARN_FIRST_PORT,
    .server_ip = "",
    .backlog = 250,
    .server_admin = nullptr,
    .server_root = "",
    .error_log_name = "",
    .access_log_name = "",
    .use_localtime = 0,
    .cgi_log_name = nullptr,
    .verbose_cgi_logs = 0,
    .server_name = "127.0.0.1",
    .virtualhost = 0,
    .document_root = "",
    .user_dir = nullptr,
    .directory_index = "index.html",
    .dirmaker = nullptr,
    .cachedir = nullptr,
    .ka_max = 1000,
    .ka_timeout = 1,
    .mime_types = "",
    .default_type = "text/plain",
    .single_post_limit = 4294967295u,
    .cgi_path = "/bin:/usr/bin:/usr/local/bin",
    .max_connections = 0,
    .tempdir = "",
    .sock_opt = 1,
    .sockbufsize = 8192,
};

TARN_SERVER g_tarn;

namespace {

const char kLoopback[] = "127.0.0.1";

// No separator is added, so folder must bring its own slash: "/data/" and "www" give "/data/www",
// but "/data" gives "/datawww".
int32 _concat(char *dest, const char *folder, const char *name) {
  int n = snprintf(dest, TARN_PATH_SIZE, "%s%s", folder, name);
  // snprintf returns the length it needed, so a value equal to TARN_PATH_SIZE already means the
  // text was cut. An empty string is left rather than a shortened path.
  if (n < 0 || n >= TARN_PATH_SIZE) {
    dest[0] = '\0';
    return -1;
  }
  return 0;
}

// Can be called again without harm, since the count is zero afterwards and no descriptor is closed
// twice.
void _close_listeners(void) {
  for (int32 i = 0; i < g_tarn.listen_count; ++i) {
    if (g_tarn.listen_fds[i] >= 0) close(g_tarn.listen_fds[i]);
    g_tarn.listen_fds[i] = -1;
  }
  g_tarn.listen_count = 0;
}

int32 _new_server_socket(void) {
  int32 sock = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (sock == -1) {
    log_error_mesg(__FILE__, __LINE__, "unable to create socket");
    return -1;
  }
  // A failure here is only logged; the socket is still usable, though a restart may then find the
  // port held by old connections.
  if (setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &g_tarn_config.sock_opt,
                 sizeof(g_tarn_config.sock_opt)) == -1) {
    log_error_mesg(__FILE__, __LINE__, "setsockopt");
  }
  return sock;
}

// Binds every address the server listens on at one port: the shown address (when there is one)
// and loopback. The port counts as free only when every bind succeeds. 1 bound, 0 taken, -1 no
// socket.
int32 _bind_all(int32 port) {
  const char *addresses[TARN_MAX_LISTEN];
  int32 count = 0;
  // Loopback is always added below, so it is left out here when it is also the shown address.
  // Binding it twice would fail and make each port look taken.
  if (g_tarn_config.server_ip[0] && strcmp(g_tarn_config.server_ip, kLoopback) != 0) {
    addresses[count++] = g_tarn_config.server_ip;
  }
  addresses[count++] = kLoopback;
  for (int32 i = 0; i < count; ++i) {
    int32 sock = _new_server_socket();
    if (sock == -1) {
      _close_listeners();
      return -1;
    }
    // The socket is recorded before the bind, so that _close_listeners also closes it when the
    // bind fails.
    g_tarn.listen_fds[g_tarn.listen_count++] = sock;
    if (bind_server(sock, addresses[i], port) == -1) {
      _close_listeners();
      return 0;
    }
  }
  return 1;
}

}  // namespace

int32 tarn_set_server_port(int32 port) {
  if (port <= 1024 || port > 65535) return -1;
  g_tarn_config.server_port = port;
  return 0;
}

int32 config_get_port(void) { return g_tarn_config.server_port; }

// The release store pairs with the acquire load in tarn_file_callback, as setter and server thread
// may differ.
void tarn_set_callback(http_upload_callback callback) {
  g_tarn.callback.store(callback, std::memory_order_release);
}

void tarn_set_post_handler(const TARN_POST_HANDLER *handler) {
  g_tarn.post_handler.store(handler, std::memory_order_release);
}

// Stops at the first path that does not fit and empties them all, so no half-formatted set
// remains.
int32 config_format_path(const char *home, const char *resource, const char *staging_home) {
  if (_concat(g_tarn_config.server_root, resource, "tarn") != 0 ||
      _concat(g_tarn_config.document_root, resource, "www") != 0 ||
      _concat(g_tarn_config.mime_types, resource, "mime.types") != 0 ||
      _concat(g_tarn_config.tempdir, staging_home, "ZRWifi") != 0 ||
      _concat(g_tarn_config.error_log_name, home, "WIFI_error_log") != 0 ||
      _concat(g_tarn_config.access_log_name, home, "WIFI_access_log") != 0) {
    config_free_path();
    return -1;
  }
  return 0;
}

void config_free_path(void) {
  g_tarn_config.server_root[0] = '\0';
  g_tarn_config.document_root[0] = '\0';
  g_tarn_config.mime_types[0] = '\0';
  g_tarn_config.tempdir[0] = '\0';
  g_tarn_config.error_log_name[0] = '\0';
  g_tarn_config.access_log_name[0] = '\0';
}

void timestamp(void) {
  tarn_log("tarn: server version %s\n", TARN_SERVER_VERSION);
  tarn_log("tarn: server built " __DATE__ " at " __TIME__ ".\n");
  tarn_log("tarn: starting server pid=%d, port %d\n", int(getpid()), g_tarn_config.server_port);
}

int32 tarn_server_init(const char *home, const char *resource, const char *staging_home) {
  g_tarn.current_time = tarn_now();
  if (home == nullptr || resource == nullptr || staging_home == nullptr) return -1;
  if (config_format_path(home, resource, staging_home) != 0) {
    tarn_log("tarn: folder texts longer than %d bytes\n", TARN_PATH_SIZE - 1);
    return -1;
  }
  snprintf(g_tarn_config.server_name, sizeof(g_tarn_config.server_name), "%s",
           g_tarn_config.server_ip[0] ? g_tarn_config.server_ip : kLoopback);

  int32 port = g_tarn_config.server_port;
  // A taken port moves the search one up, until TARN_LAST_PORT has been tried. A configured port
  // above that gets a single attempt, and a socket that cannot be created ends the search at once.
  for (;;) {
    int32 bound = _bind_all(port);
    if (bound == 1) break;
    if (bound == -1 || port >= TARN_LAST_PORT) {
      if (bound == 0) log_error_mesg(__FILE__, __LINE__, "unable to bind");
      config_free_path();
      return -1;
    }
    ++port;
  }
  // The port found replaces the configured one, so config_get_port reports the real port and a
  // later start begins its search there.
  g_tarn_config.server_port = port;
  g_tarn.bound_port = port;

  for (int32 i = 0; i < g_tarn.listen_count; ++i) {
    if (listen(g_tarn.listen_fds[i], g_tarn_config.backlog) == -1) {
      log_error_mesg(__FILE__, __LINE__, "unable to listen");
      _close_listeners();
      config_free_path();
      return -1;
    }
  }

  build_needs_escape();
  g_tarn.stop.store(0, std::memory_order_release);

  // Zero or less means "take the process's descriptor limit". The limit may be unlimited or exceed
  // int32, hence the clamp. The result is stored, so later starts reuse it.
  if (g_tarn_config.max_connections <= 0) {
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) == -1) {
      log_error_mesg(__FILE__, __LINE__, "getrlimit");
    } else {
      g_tarn_config.max_connections =
          rl.rlim_cur > rlim_t(0x7FFFFFFF) ? 0x7FFFFFFF : int32(rl.rlim_cur);
    }
  }
  if (create_common_env() != 0) {
    _close_listeners();
    config_free_path();
    return -1;
  }

  timestamp();
  g_tarn.status.requests = 0;
  g_tarn.status.errors = 0;
  g_tarn.total_connections = 0;
  g_tarn.pending_requests = 0;
  g_tarn.peer_connections.clear();
  g_tarn.accept_resume_ms = 0;
  g_tarn.accept_table_full = 0;
  g_tarn.start_time = g_tarn.current_time;
  return g_tarn.listen_fds[0];
}

// Returns 0 or a positive error number, unlike tarn_server_init's -1. The descriptor exists before
// the thread does, so a stop has something to write to.
int32 tarn_select_start(void) {
  g_tarn.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (g_tarn.wake_fd == -1) return errno;
  int32 r = pthread_create(&g_tarn.thread, nullptr, select_loop, nullptr);
  if (r != 0) {
    close(g_tarn.wake_fd);
    g_tarn.wake_fd = -1;
    return r;
  }
  g_tarn.thread_running = 1;
  return 0;
}

void select_set_stop_signal(void) {
  // The flag is stored before the write, so a thread woken by it can already see the stop.
  g_tarn.stop.store(1, std::memory_order_release);
  uint64 one = 1;
  ssize_t ignored = write(g_tarn.wake_fd, &one, sizeof(one));
  (void)ignored;
}

int32 tarn_select_stop(void) {
  if (!g_tarn.thread_running) return -1;
  select_set_stop_signal();
  pthread_join(g_tarn.thread, nullptr);
  g_tarn.thread_running = 0;
  return 0;
}

void tarn_server_close(void) {
  free_requests();
  free_request_ready();
  free_requests();
}

int32 http_set_server_port(int32 port) { return tarn_set_server_port(port); }

int32 http_set_server_ip(const char *addr) {
  if (addr == nullptr) {
    g_tarn_config.server_ip[0] = '\0';
    return 0;
  }
  in_addr parsed;
  if (inet_pton(AF_INET, addr, &parsed) != 1 || parsed.s_addr == htonl(INADDR_ANY)) return -1;
  snprintf(g_tarn_config.server_ip, sizeof(g_tarn_config.server_ip), "%s", addr);
  return 0;
}

int32 http_start_server(const char *home, const char *resource, const char *staging_home) {
  // A second start would orphan the running thread and its sockets.
  if (g_tarn.thread_running) return -1;
  if (tarn_server_init(home, resource, staging_home) < 0) return -1;
  int32 r = tarn_select_start();
  // The thread did not start, so what tarn_server_init set up is undone here; http_stop_server
  // would refuse because thread_running is still 0.
  if (r != 0) {
    _close_listeners();
    clear_common_env();
    config_free_path();
  }
  return r;
}

int32 http_stop_server(void) {
  // The join comes first because the thread uses all that is released below. When no thread runs,
  // nothing is touched and -1 is returned.
  if (tarn_select_stop() != 0) return -1;
  tarn_server_close();
  config_free_path();
  _close_listeners();
  close(g_tarn.wake_fd);
  g_tarn.wake_fd = -1;
  clear_common_env();
  tarn_clear_mime_types();
  return 0;
}

int32 http_get_server_port(void) { return config_get_port(); }

void http_set_server_callback(http_upload_callback callback) { tarn_set_callback(callback); }
