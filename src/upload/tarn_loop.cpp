// The server thread's loop: one poll per pass over the listening sockets, the wake-up descriptor
// and whatever each blocked request waits for; ready requests are driven through their states.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "platform/mem/mempool.h"
#include "upload/tarn.h"

namespace {

// The poll array, kept and reused between passes. Slots below count are in use and capacity is how
// many fit; select_loop sets count back to zero each pass and frees fds at its end.
struct PollSet {
  pollfd *fds = nullptr;
  uint32 capacity = 0;
  uint32 count = 0;
};

// Grows by doubling from 64, so 100 wanted slots give a capacity of 128, and copies the slots in
// use into the new block. On failure the old block, count and capacity are left as they were, so
// the set stays usable.
bool _poll_reserve(PollSet *set, uint32 want) {
  if (want <= set->capacity) return true;
  uint32 cap = set->capacity ? set->capacity : 64;
  while (cap < want) cap *= 2;
  void *p = nullptr;
  if (sd_malloc(uint32(cap * sizeof(pollfd)), &p) != 0 || p == nullptr) return false;
  if (set->count) memcpy(p, set->fds, set->count * sizeof(pollfd));
  if (set->fds) sd_free(set->fds);
  set->fds = static_cast<pollfd *>(p);
  set->capacity = cap;
  return true;
}

bool _poll_add(PollSet *set, int32 fd, int16 events) {
  if (!_poll_reserve(set, set->count + 1)) return false;
  set->fds[set->count++] = pollfd{fd, events, 0};
  return true;
}

// The descriptor a blocked request waits for, and how.
int32 _awaited(TARN_REQUEST *req, int16 *events) {
  // Unsent output comes first whatever the state is, because process_requests flushes it before
  // running the state. A DEAD request is exempt, since its output is dropped.
  if (req->buffer_end > req->buffer_start && req->status != DEAD) {
    *events = POLLOUT;
    return req->fd;
  }
  switch (req->status) {
    case BODY_WRITE:
      *events = POLLOUT;
      return req->post_data_fd;
    case PIPE_READ:
      *events = POLLIN;
      // For a compressed twin this is -1, which poll ignores; select_loop readies such a request
      // itself while it is in this state.
      return req->data_fd;
    case WRITE:
    case PIPE_WRITE:
    case DONE:
      *events = POLLOUT;
      return req->fd;
    default:
      *events = POLLIN;
      return req->fd;
  }
}

// The real monotonic clock: the accept rest is about processor time, not protocol time.
int64 _monotonic_ms(void) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void _forget_peer(TARN_REQUEST *req) {
  // Refused connections were never counted, so they must not lower the count. An address that
  // reaches zero is erased, which keeps the map from growing with every peer ever seen.
  if (!req->peer_counted) return;
  req->peer_counted = 0;
  auto it = g_tarn.peer_connections.find(req->peer_addr);
  if (it != g_tarn.peer_connections.end() && --it->second <= 0) g_tarn.peer_connections.erase(it);
}

// A descriptor table that runs full (or a kernel short of buffers): the listening sockets stay
// readable, so accepting rests instead of failing in a spin, and says so once per spell.
bool _table_full(int32 err) {
  if (err != EMFILE && err != ENFILE && err != ENOBUFS && err != ENOMEM) return false;
  if (!g_tarn.accept_table_full) log_error_mesg(__FILE__, __LINE__, "accept");
  g_tarn.accept_table_full = 1;
  g_tarn.accept_resume_ms = _monotonic_ms() + TARN_ACCEPT_BACKOFF_MS;
  return true;
}

// Releases what a finished request holds and moves the record to the free list. Without force, a
// request with unsent output only becomes DONE and stays in its list, so the loop can still flush
// it; a DEAD one is released at once. The peer's count and the descriptors must be dealt with
// before tarn_reset_request, which wipes the fields they are found by.
void _free_request(TARN_REQUEST *req, bool force) {
  if (!force && req->buffer_end > req->buffer_start && req->status != DEAD) {
    req->status = DONE;
    return;
  }
  if (req->list) dequeue(req->list, req);
  if (req->mmap_entry) {
    release_mmap(req->mmap_entry);
  }
  if (req->data_fd >= 0) close(req->data_fd);
  if (req->post_data_fd >= 0) close(req->post_data_fd);
  if (req->gz) gzclose(req->gz);
  if (req->response_status >= 400) g_tarn.status.errors++;
  // Entries from TARN_COMMON_CGI_COUNT on are those add_cgi_env allocated. A request that ended
  // before process_logline set the index has 0 there and skips the loop.
  for (int32 i = TARN_COMMON_CGI_COUNT; i < req->cgi_env_index; ++i) {
    if (req->cgi_env[i]) {
      sd_free(req->cgi_env[i]);
      req->cgi_env[i] = nullptr;
    } else {
      tarn_log("Warning: CGI Environment contains NULL value(index %d of %d).\n", i,
               req->cgi_env_index);
    }
  }
  if (req->pathname) sd_free(req->pathname);
  req->upload_name[0] = '\0';
  req->has_file_id = 0;
  if (req->fd >= 0) {
    if (req->method == M_POST) {
      // Unread body bytes would turn the close into a reset that can overtake the reply.
      char discard[TARN_POST_DISCARD];
      ssize_t ignored = read(req->fd, discard, sizeof(discard));
      (void)ignored;
    }
    close(req->fd);
    // A descriptor came back: accepting need not rest any longer.
    g_tarn.accept_resume_ms = 0;
  }
  _forget_peer(req);
  g_tarn.total_connections--;
  tarn_reset_request(req);
  enqueue(&g_tarn.request_free, req);
}

}  // namespace

// Inserts at the head, so a connection accepted while process_requests walks the ready list lands
// behind the walk and gets its turn in the next pass. The record must not be in a list already, as
// its links are overwritten.
void enqueue(TARN_REQUEST_LIST *list, TARN_REQUEST *req) {
  req->prev = nullptr;
  req->next = list->head;
  if (list->head) list->head->prev = req;
  list->head = req;
  req->list = list;
}

void dequeue(TARN_REQUEST_LIST *list, TARN_REQUEST *req) {
  if (req->prev) {
    req->prev->next = req->next;
  } else {
    list->head = req->next;
  }
  if (req->next) req->next->prev = req->prev;
  req->next = req->prev = nullptr;
  req->list = nullptr;
}

// The record must be in the ready list: dequeue changes the head of the list it is given without
// checking req->list. Clearing poll_revents keeps an old event from readying the request before
// poll has run again.
void block_request(TARN_REQUEST *req) {
  dequeue(&g_tarn.request_ready, req);
  req->poll_revents = 0;
  enqueue(&g_tarn.request_block, req);
}

void ready_request(TARN_REQUEST *req) {
  dequeue(&g_tarn.request_block, req);
  req->poll_revents = 0;
  enqueue(&g_tarn.request_ready, req);
}

TARN_REQUEST *new_request(void) {
  TARN_REQUEST *req = g_tarn.request_free.head;
  if (req) {
    dequeue(&g_tarn.request_free, req);
  } else {
    void *p = nullptr;
    if (sd_malloc(sizeof(TARN_REQUEST), &p) != 0 || p == nullptr) {
      log_error_mesg(__FILE__, __LINE__, "malloc for new request");
      return nullptr;
    }
    req = static_cast<TARN_REQUEST *>(p);
  }
  tarn_reset_request(req);
  return req;
}

void free_request(TARN_REQUEST *req) { _free_request(req, false); }

// Frees only idle records; those still in the ready or blocked list must go through
// free_request_ready first, or they stay allocated.
void free_requests(void) {
  while (TARN_REQUEST *req = g_tarn.request_free.head) {
    dequeue(&g_tarn.request_free, req);
    sd_free(req);
  }
}

// Forced, because an unforced release leaves a request with unsent output in its list, and these
// loops would never reach an empty head.
void free_request_ready(void) {
  while (TARN_REQUEST *req = g_tarn.request_ready.head) _free_request(req, true);
  while (TARN_REQUEST *req = g_tarn.request_block.head) _free_request(req, true);
}

void get_request(int32 listen_index) {
  sockaddr_in remote{};
  socklen_t remote_len = sizeof(remote);
  int32 fd = accept4(g_tarn.listen_fds[listen_index], reinterpret_cast<sockaddr *>(&remote),
                     &remote_len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd == -1) {
    if (_table_full(errno)) {
      g_tarn.pending_requests = 0;
      return;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Every waiting connection was taken: a later full table is a new spell.
      g_tarn.accept_table_full = 0;
    } else if (errno != EINTR && errno != ECONNABORTED) {
      log_error_mesg(__FILE__, __LINE__, "accept");
    }
    g_tarn.pending_requests &= ~(1u << listen_index);
    return;
  }
  sockaddr_in local{};
  socklen_t local_len = sizeof(local);
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &local_len) == -1) {
    log_error_mesg(__FILE__, __LINE__, "getsockname");
    close(fd);
    return;
  }
  TARN_REQUEST *conn = new_request();
  if (conn == nullptr) {
    close(fd);
    return;
  }
  conn->fd = fd;
  conn->time_last = g_tarn.current_time;
  conn->time_accepted = g_tarn.current_time;
  conn->peer_addr = remote.sin_addr.s_addr;
  conn->kacount = g_tarn_config.ka_max;
  ascii_sockaddr(&local, conn->local_ip_addr, sizeof(conn->local_ip_addr));
  ascii_sockaddr(&remote, conn->remote_ip_addr, sizeof(conn->remote_ip_addr));
  conn->remote_port = net_port(&remote);

  int32 sndbuf = 0;
  socklen_t optlen = sizeof(sndbuf);
  if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, &optlen) == 0 &&
      sndbuf < g_tarn_config.sockbufsize) {
    sndbuf = g_tarn_config.sockbufsize;
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof(sndbuf)) == -1) {
      log_error_mesg(__FILE__, __LINE__, "setsockopt: unable to set socket buffer size");
    }
  }
  g_tarn.status.requests++;
  // The lookup creates a zero entry for a new address; if the connection is refused, the erase
  // below takes that entry out again.
  int32 &from_peer = g_tarn.peer_connections[conn->peer_addr];
  if (fd > g_tarn_config.max_connections) {
    send_r_service_unavailable(conn);
    conn->status = DONE;
    g_tarn.pending_requests = 0;
  } else if (from_peer >= TARN_PEER_MAX_CONNECTIONS) {
    // One address cannot hold the table: others keep their share.
    send_r_service_unavailable(conn);
    conn->status = DONE;
  }
  if (conn->status != DONE) {
    ++from_peer;
    conn->peer_counted = 1;
  } else if (from_peer == 0) {
    g_tarn.peer_connections.erase(conn->peer_addr);
  }
  // Refused connections are counted and queued too: the DONE state sends their reply, and
  // _free_request lowers the total for each record it releases.
  g_tarn.total_connections++;
  enqueue(&g_tarn.request_ready, conn);
}

// Up to `batch` connections per listening socket while it has some waiting.
static void _accept_pending(int32 batch) {
  for (int32 i = 0; i < g_tarn.listen_count; ++i) {
    for (int32 n = 0; n < batch && (g_tarn.pending_requests & (1u << i)); ++n) get_request(i);
  }
}

// Gives each ready request one step per pass. A step returns 1 to stay ready, 0 when finished and
// -1 to wait in the blocked list; time_last moves only on 1 and 0, so a request that cannot
// progress grows idle.
void process_requests(void) {
  // A pass costs a walk of every open connection: with thousands held, taking one waiting
  // connection per pass would keep a newcomer in the queue for thousands of passes.
  _accept_pending(TARN_ACCEPT_BATCH);
  TARN_REQUEST *current = g_tarn.request_ready.head;
  while (current) {
    g_tarn.current_time = tarn_now();
    int32 retval;
    const TARN_POST_HANDLER *post = g_tarn.post_handler.load(std::memory_order_acquire);
    if (current->buffer_end > current->buffer_start && current->status != DONE &&
        current->status != DEAD) {
      retval = req_flush(current);
      if (retval == -2) {
        current->status = DEAD;
        retval = 0;
      } else if (retval >= 0) {
        // Flushing the buffer does not end the request, so even a result of 0 becomes 1 and the
        // request's own state runs on a later pass.
        retval = 1;
      }
    } else {
      switch (current->status) {
        case READ_HEADER:
        case ONE_CR:
        case ONE_LF:
        case TWO_CR:
          retval = read_header(current);
          break;
        case BODY_READ:
          retval = (post && post->read_body) ? post->read_body(current) : 0;
          break;
        case BODY_WRITE:
          retval = (post && post->write_body) ? post->write_body(current) : 0;
          break;
        case WRITE:
          retval = process_get(current);
          break;
        case PIPE_READ:
          retval = read_from_pipe(current);
          break;
        case PIPE_WRITE:
          retval = write_from_pipe(current);
          break;
        case DONE:
          retval = req_flush(current);
          if (retval == -2) {
            current->status = DEAD;
            retval = 0;
          } else if (retval > 0) {
            retval = 1;
          }
          break;
        case DEAD:
          reset_output_buffer(current);
          current->keepalive = KA_STOPPED;
          retval = 0;
          break;
        default:
          tarn_log("Unknown status (%d), closing!\n", current->status);
          current->status = DEAD;
          retval = 0;
          break;
      }
    }
    _accept_pending(1);
    // Read before the switch, because blocking or freeing relinks current into another list.
    TARN_REQUEST *next = current->next;
    switch (retval) {
      case -1:
        block_request(current);
        break;
      case 0:
        current->time_last = g_tarn.current_time;
        free_request(current);
        break;
      case 1:
        current->time_last = g_tarn.current_time;
        break;
      default:
        tarn_log("Unknown retval in process.c - Status: %d, retval: %d\n", current->status,
                 retval);
        // The record stays in the ready list, and the DEAD state releases it in the next pass.
        current->status = DEAD;
        break;
    }
    current = next;
  }
}

void *select_loop(void *) {
  PollSet set;
  g_tarn.current_time = tarn_now();
  // Room for the wake-up descriptor and the listening sockets is taken once here, so adding them
  // later needs no allocation, provided listen_count stays within TARN_MAX_LISTEN.
  if (!_poll_reserve(&set, 1 + TARN_MAX_LISTEN)) {
    log_error_mesg(__FILE__, __LINE__, "malloc for the descriptor set");
    g_tarn.stop.store(1, std::memory_order_release);
  }
  while (!g_tarn.stop.load(std::memory_order_acquire)) {
    for (TARN_REQUEST *req = g_tarn.request_block.head, *next; req; req = next) {
      next = req->next;
      time_t idle = g_tarn.current_time - req->time_last;
      // A head that trickles in keeps the connection busy but not beyond its own limit.
      bool head_late = req->status <= TWO_CR &&
                       g_tarn.current_time - req->time_accepted > TARN_HEAD_TIMEOUT;
      if (idle > TARN_REQUEST_TIMEOUT || head_late) {
        const TARN_POST_HANDLER *post = g_tarn.post_handler.load(std::memory_order_acquire);
        if (req->method == M_POST && post && post->timed_out) post->timed_out(req);
        log_error_doc(req, "connection timed out");
        reset_output_buffer(req);
        req->status = DEAD;
        ready_request(req);
      } else if (req->status == DEAD || req->poll_revents || (req->gz && req->status == PIPE_READ)) {
        ready_request(req);
      }
    }

    process_requests();

    set.count = 0;
    _poll_add(&set, g_tarn.wake_fd, POLLIN);
    int64 rest_ms = g_tarn.accept_resume_ms - _monotonic_ms();
    // The listening sockets are left out of the poll set near the limit: with max_connections 100
    // they are watched up to 89 open connections.
    bool accepting = g_tarn.total_connections < g_tarn_config.max_connections - 10 && rest_ms <= 0;
    uint32 first_listen = set.count;
    if (accepting) {
      for (int32 i = 0; i < g_tarn.listen_count; ++i) _poll_add(&set, g_tarn.listen_fds[i], POLLIN);
    }
    uint32 first_request = set.count;
    uint32 blocked = 0;
    // Counted first so that room for the whole blocked list is reserved at once: each request then
    // has the slot matching its position in the list, which the walk after poll relies on.
    for (TARN_REQUEST *req = g_tarn.request_block.head; req; req = req->next) ++blocked;
    bool polled_all = _poll_reserve(&set, set.count + blocked);
    if (polled_all) {
      for (TARN_REQUEST *req = g_tarn.request_block.head; req; req = req->next) {
        int16 events = 0;
        int32 fd = _awaited(req, &events);
        _poll_add(&set, fd, events);
      }
    }

    // Chooses how long poll may sleep: not at all with ready requests, ka_timeout seconds (60 when
    // it is zero, so 60000 ms) with only blocked ones, and without limit otherwise. An accept rest
    // shortens this, so a rest of 200 ms replaces both 60000 and -1.
    int timeout = -1;
    if (g_tarn.request_ready.head) {
      timeout = 0;
    } else if (g_tarn.request_block.head) {
      timeout = (g_tarn_config.ka_timeout ? g_tarn_config.ka_timeout : 60) * 1000;
    }
    if (rest_ms > 0 && (timeout < 0 || rest_ms < timeout)) timeout = int(rest_ms);
    // If the blocked requests could not be added, poll only looks and returns, because nothing
    // would wake it for them.
    int r = poll(set.fds, set.count, polled_all ? timeout : 0);
    g_tarn.current_time = tarn_now();
    if (r < 0) {
      if (errno != EINTR) log_error_mesg(__FILE__, __LINE__, "select");
      continue;
    }
    if (set.fds[0].revents & POLLIN) {
      uint64 drained = 0;
      ssize_t ignored = read(g_tarn.wake_fd, &drained, sizeof(drained));
      (void)ignored;
    }
    if (accepting) {
      for (int32 i = 0; i < g_tarn.listen_count; ++i) {
        if (set.fds[first_listen + i].revents & POLLIN) g_tarn.pending_requests |= 1u << i;
      }
    }
    uint32 k = first_request;
    // The blocked list has not changed since the set was filled, so the slots are handed out in
    // the same order. When the requests were not added, k equals count and the loop does not run.
    for (TARN_REQUEST *req = g_tarn.request_block.head; req && k < set.count; req = req->next) {
      req->poll_revents = set.fds[k++].revents;
    }
  }
  if (set.fds) sd_free(set.fds);
  // Unfinished uploads end here, on the thread their callback belongs to.
  const TARN_POST_HANDLER *post = g_tarn.post_handler.load(std::memory_order_acquire);
  if (post && post->stopped) {
    for (TARN_REQUEST_LIST *list : {&g_tarn.request_ready, &g_tarn.request_block}) {
      // This walk frees nothing; free_request_ready is what takes the records out of their lists
      // and releases them.
      for (TARN_REQUEST *req = list->head; req; req = req->next) {
        if (req->method == M_POST) post->stopped(req);
      }
    }
  }
  tarn_log("=====stoped\n");
  return nullptr;
}
