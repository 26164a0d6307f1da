// Static file serving: URI to path, GET and HEAD replies, the directory index, small files from
// shared read-only mappings, large files (and compressed twins) through the 8192-byte buffer.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/mem/mempool.h"
#include "upload/tarn.h"

namespace {

// Shared between requests: a slot with use_count above zero holds one live mapping, and
// g_mmap_list_entries_used counts those slots. Only find_mmap and release_mmap change either, so
// the two stay in step.
TARN_MMAP_ENTRY g_mmap_list[TARN_MMAP_LIST_SIZE];
int32 g_mmap_list_entries_used = 0;

void _reply_for_errno(TARN_REQUEST *req, int saved) {
  if (saved == EACCES) {
    send_r_forbidden(req);
  } else if (saved == ENOENT) {
    send_r_not_found(req);
  } else {
    send_r_bad_request(req);
  }
}

// A path that is missing but has a ".gz" twin: the twin's header, then its decompressed bytes
// through the buffer states. 1 when the twin answers, 0 when there is none.
int32 _try_gunzip_twin(TARN_REQUEST *req, const char *path, int32 *result) {
  char gz_path[TARN_PATH_SIZE + 8];
  int n = snprintf(gz_path, sizeof(gz_path), "%s.gz", path);
  if (n < 0 || size_t(n) >= sizeof(gz_path)) return 0;
  // O_NONBLOCK keeps the open from waiting when the name is a FIFO; the S_ISREG test below then
  // turns such a file away.
  int fd = open(gz_path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd == -1) return 0;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return 0;
  }
  req->response_status = R_REQUEST_OK;
  req->last_modified = st.st_mtime;
  if (!req->simple) {
    req_write(req, "HTTP/1.0 200 OK-GUNZIP\r\n");
    print_http_headers(req);
    print_content_type(req);
    print_last_modified(req);
    req_write(req, "\r\n");
  }
  if (req->method == M_HEAD) {
    close(fd);
    *result = 0;
    return 1;
  }
  // Once gzdopen succeeds the descriptor belongs to req->gz and gzclose closes it, so it is not
  // also stored in data_fd, which _free_request would close a second time.
  req->gz = gzdopen(fd, "rb");
  if (req->gz == nullptr) {
    close(fd);
    tarn_perror(req, "gzdopen");
    *result = 0;
    return 1;
  }
  req->status = PIPE_READ;
  *result = 1;
  return 1;
}

void _send_redirect_to_dir(TARN_REQUEST *req) {
  char location[TARN_MAX_HEADER_LENGTH + 128];
  if (g_tarn_config.server_port == 80) {
    snprintf(location, sizeof(location), "http://%s%s/", g_tarn_config.server_name,
             req->request_uri);
  } else {
    snprintf(location, sizeof(location), "http://%s:%d%s/", g_tarn_config.server_name,
             g_tarn_config.server_port, req->request_uri);
  }
  send_r_moved_perm(req, location);
}

}  // namespace

int32 translate_uri(TARN_REQUEST *req) {
  size_t root_len = strlen(g_tarn_config.document_root);
  size_t uri_len = strlen(req->request_uri);
  if (root_len + uri_len + 1 > size_t(TARN_PATH_SIZE)) {
    log_error_doc(req, "uri too long!");
    send_r_bad_request(req);
    return 0;
  }
  void *p = nullptr;
  if (sd_malloc(uint32(root_len + uri_len + 1), &p) != 0 || p == nullptr) {
    tarn_perror(req, "malloc");
    return 0;
  }
  req->pathname = static_cast<char *>(p);
  memcpy(req->pathname, g_tarn_config.document_root, root_len);
  memcpy(req->pathname + root_len, req->request_uri, uri_len + 1);
  return 1;
}

// Raises the count of a live mapping of the same file, or maps the file into the first free slot
// met. The walk starts from the inode's low byte (0x34 for inode 0x1234) and goes round the whole
// table, since slots empty in any order and a match may lie beyond a free one. On failure errno is
// ENFILE for a full table, or what mmap left. The size must not be zero, which mmap refuses;
// init_get answers empty files earlier.
TARN_MMAP_ENTRY *find_mmap(int32 data_fd, struct stat *s) {
  size_t len = size_t(s->st_size);
  uint32 start = uint32(s->st_ino) & 0xFF;
  TARN_MMAP_ENTRY *empty = nullptr;
  for (uint32 i = 0; i < TARN_MMAP_LIST_SIZE; ++i) {
    TARN_MMAP_ENTRY *e = &g_mmap_list[(start + i) % TARN_MMAP_LIST_SIZE];
    if (e->use_count > 0) {
      // The size is part of the key, so a file that has grown or shrunk gets a mapping of its own
      // while older replies keep theirs.
      if (e->dev == s->st_dev && e->ino == s->st_ino && e->len == len) {
        ++e->use_count;
        return e;
      }
    } else if (empty == nullptr) {
      empty = e;
    }
  }
  if (empty == nullptr || g_mmap_list_entries_used >= TARN_MMAP_MAX_IN_USE) {
    errno = ENFILE;
    return nullptr;
  }
  void *m = mmap(nullptr, len, PROT_READ, MAP_PRIVATE, data_fd, 0);
  if (m == MAP_FAILED) return nullptr;
  empty->dev = s->st_dev;
  empty->ino = s->st_ino;
  empty->len = len;
  empty->mmap = static_cast<char *>(m);
  empty->use_count = 1;
  ++g_mmap_list_entries_used;
  return empty;
}

// Every successful find_mmap must be paired with one call here: the last user unmaps the file and
// frees the slot.
void release_mmap(TARN_MMAP_ENTRY *e) {
  if (e == nullptr) return;
  if (e->use_count <= 0) {
    tarn_log("mmap_list(%p)->use_count already zero!\n", static_cast<void *>(e));
    return;
  }
  if (--e->use_count == 0) {
    munmap(e->mmap, e->len);
    e->mmap = nullptr;
    --g_mmap_list_entries_used;
  }
}

int32 tarn_mmap_entries_used(void) { return g_mmap_list_entries_used; }

// The index's descriptor; -1 when a reply ended the request; -2 when its compressed twin is
// being sent (descriptor 0 is a real one when standard input is closed).
int32 get_dir(TARN_REQUEST *req, struct stat *statbuf) {
  char index_path[TARN_PATH_SIZE];
  int n = snprintf(index_path, sizeof(index_path), "%s%s", req->pathname,
                   g_tarn_config.directory_index);
  if (n < 0 || size_t(n) >= sizeof(index_path)) {
    send_r_bad_request(req);
    return -1;
  }
  int fd = open(index_path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd != -1) {
    if (fstat(fd, statbuf) != 0) {
      close(fd);
      tarn_perror(req, "fstat");
      return -1;
    }
    snprintf(req->request_uri, sizeof(req->request_uri), "%s", g_tarn_config.directory_index);
    return fd;
  }
  int saved = errno;
  if (saved == ENOENT) {
    snprintf(req->request_uri, sizeof(req->request_uri), "%s", g_tarn_config.directory_index);
    int32 result = 0;
    if (_try_gunzip_twin(req, index_path, &result)) return result ? -2 : -1;
    // No listing is ever made: a folder without its index is forbidden.
    send_r_forbidden(req);
  } else if (saved == EACCES) {
    send_r_forbidden(req);
  } else {
    send_r_not_found(req);
  }
  return -1;
}

// Returns 1 while the request has more to do in the state left in req->status, and 0 when it is
// over; a reply still in the buffer then goes out because _free_request moves the request to DONE.
int32 init_get(TARN_REQUEST *req) {
  int data_fd = open(req->pathname, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (data_fd == -1) {
    int saved = errno;
    int32 result = 0;
    if (saved == ENOENT && _try_gunzip_twin(req, req->pathname, &result)) return result;
    // Restores the reason of the first open, since the attempt at a twin may have overwritten
    // errno.
    errno = saved;
    log_error_doc(req, "document open");
    _reply_for_errno(req, saved);
    return 0;
  }
  struct stat statbuf;
  if (fstat(data_fd, &statbuf) != 0) {
    close(data_fd);
    tarn_perror(req, "fstat");
    return 0;
  }
  if (S_ISDIR(statbuf.st_mode)) {
    close(data_fd);
    size_t len = strlen(req->pathname);
    if (len == 0 || req->pathname[len - 1] != '/') {
      _send_redirect_to_dir(req);
      return 0;
    }
    data_fd = get_dir(req, &statbuf);
    if (data_fd == -2) return 1;
    if (data_fd < 0) return 0;
  }

  req->filesize = statbuf.st_size;
  req->last_modified = statbuf.st_mtime;

  if (req->method == M_HEAD || req->filesize == 0) {
    send_r_request_ok(req);
    close(data_fd);
    return 0;
  }

  if (req->filesize > TARN_MAX_FILE_MMAP) {
    send_r_request_ok(req);
    req->data_fd = data_fd;
    req->status = PIPE_READ;
    return 1;
  }

  req->mmap_entry = find_mmap(data_fd, &statbuf);
  // Saved at once, as close may change errno. The mapping stays valid after the descriptor is
  // closed.
  int saved = errno;
  close(data_fd);
  if (req->mmap_entry == nullptr) {
    if (saved == ENFILE) {
      log_error_doc(req, "mmap cache full");
      send_r_bad_request(req);
    } else {
      errno = saved;
      tarn_perror(req, "mmap");
    }
    return 0;
  }
  req->data_mem = req->mmap_entry->mmap;

  send_r_request_ok(req);
  if (req->status == DEAD) return 0;
  // Fills what the header left of the buffer with the start of the file, so both can leave
  // together. With 8192 bytes and a header of 200, a 10000-byte file has 7992 bytes copied and
  // filepos set to 7992; process_get sends the other 2008 from the mapping.
  uint32 room = TARN_BUFFER_SIZE - req->buffer_end;
  uint64 copy = uint64(req->filesize) < room ? uint64(req->filesize) : room;
  memcpy(req->buffer + req->buffer_end, req->data_mem, copy);
  req->buffer_end += uint32(copy);
  req->filepos = off_t(copy);
  if (req->filepos == req->filesize) {
    req_flush(req);
    req->status = DONE;
  } else {
    req->status = WRITE;
  }
  return 1;
}

// Sends at most one buffer's worth per call, so that a long file does not hold up the other ready
// requests. After a short send filepos marks where the next call resumes.
int32 process_get(TARN_REQUEST *req) {
  uint64 remaining = uint64(req->filesize - req->filepos);
  size_t chunk = remaining < uint64(TARN_BUFFER_SIZE) ? size_t(remaining) : size_t(TARN_BUFFER_SIZE);
  ssize_t n = send(req->fd, req->data_mem + req->filepos, chunk, MSG_NOSIGNAL);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
    if (errno == EINTR) return 1;
    // EPIPE only means that the client has gone, so it is not logged; MSG_NOSIGNAL makes that case
    // an error code instead of a SIGPIPE.
    if (errno != EPIPE) log_error_doc(req, "write");
    req->status = DEAD;
    return 0;
  }
  req->filepos += n;
  return req->filepos < req->filesize ? 1 : 0;
}

int32 read_from_pipe(TARN_REQUEST *req) {
  uint32 room = TARN_BUFFER_SIZE - req->buffer_end;
  if (room == 0) {
    req->status = PIPE_WRITE;
    return 1;
  }
  ssize_t n;
  if (req->gz) {
    n = gzread(req->gz, req->buffer + req->buffer_end, room);
    // gzread does not promise a fitting errno; a leftover EAGAIN would otherwise block the request
    // as if it could be retried.
    if (n < 0) errno = EIO;
  } else {
    n = read(req->data_fd, req->buffer + req->buffer_end, room);
  }
  if (n < 0) {
    if (errno == EINTR) return 1;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
    log_error_doc(req, "pipe read");
    req->status = DEAD;
    return 0;
  }
  if (n == 0) {
    // End of input is not the end of the reply: the write state sends what is pending and, seeing
    // this flag, returns 0.
    req->pipe_at_end = 1;
    req->status = PIPE_WRITE;
    return 1;
  }
  req->buffer_end += uint32(n);
  return 1;
}

// Can be entered with nothing pending, as after the end of input when process_requests has already
// flushed the buffer; it then resets the buffer and either finishes or goes back to reading.
int32 write_from_pipe(TARN_REQUEST *req) {
  uint32 pending = req->buffer_end - req->buffer_start;
  if (pending) {
    ssize_t n = send(req->fd, req->buffer + req->buffer_start, pending, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
      if (errno == EINTR) return 1;
      log_error_doc(req, "pipe write");
      reset_output_buffer(req);
      req->status = DEAD;
      return 0;
    }
    req->buffer_start += uint32(n);
    if (req->buffer_start < req->buffer_end) return 1;
  }
  reset_output_buffer(req);
  if (req->pipe_at_end) return 0;
  req->status = PIPE_READ;
  return 1;
}

int32 init_cgi(TARN_REQUEST *req) {
  send_r_request_ok(req);
  return 0;
}
