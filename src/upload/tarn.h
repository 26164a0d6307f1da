// Inner records and calls of the upload server ("Tarn"): settings, the request record, the loop's
// lists and the helpers shared by its units. Everything here belongs to the server thread except
// the stop flag and the upload callback.
#pragma once

#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <zlib.h>

#include <atomic>
#include <cstddef>
#include <ctime>
#include <unordered_map>

#include "platform/sd_types.h"
#include "upload/http_service.h"

#define TARN_SERVER_VERSION "Tarn/1.0.3"

enum : int32 {
  TARN_PATH_SIZE = 1024,
  TARN_MAX_HEADER_LENGTH = 1024,
  TARN_CLIENT_STREAM_SIZE = 8192,
  TARN_BUFFER_SIZE = 8192,
  TARN_CGI_ENV_MAX = 50,
  TARN_COMMON_CGI_COUNT = 6,
  TARN_MMAP_LIST_SIZE = 256,
  TARN_MAX_FILE_MMAP = 102400,
  TARN_MMAP_MAX_IN_USE = 128,
  TARN_REQUEST_TIMEOUT = 60,
  TARN_HEAD_TIMEOUT = 60,           // seconds from accept for the whole request head
  TARN_PEER_MAX_CONNECTIONS = 32,   // open connections of one peer address
  TARN_ACCEPT_BACKOFF_MS = 100,     // accepting rests this long after a full descriptor table
  TARN_ACCEPT_BATCH = 64,           // connections taken at the start of a pass, per listening socket
  TARN_FIRST_PORT = 15642,
  TARN_LAST_PORT = 15676,
  TARN_MAX_LISTEN = 2,
  TARN_POST_DISCARD = 32768,
  TARN_DELIMITER_SIZE = 256,
};

// Where a multipart body stands: at its first boundary line, just past a delimiter (the closing
// "--" or a part's header next), in the file's bytes, in a part that is not a file, or past the
// closing boundary.
enum TARN_PART_STATE : int32 {
  PART_START = 0,
  PART_NEXT = 1,
  PART_FILE = 2,
  PART_FIELD = 3,
  PART_CLOSED = 4,
};

// Request status: what the request waits for is in the comment.
enum TARN_STATUS : int32 {
  READ_HEADER = 0,  // socket readable
  ONE_CR = 1,
  ONE_LF = 2,
  TWO_CR = 3,
  BODY_READ = 4,    // socket readable
  BODY_WRITE = 5,   // body sink writable
  WRITE = 6,        // socket writable
  PIPE_READ = 7,    // data file readable
  PIPE_WRITE = 8,   // socket writable
  DONE = 9,         // socket writable
  DEAD = 10,
};

enum TARN_METHOD : int32 { M_GET = 1, M_HEAD = 2, M_POST = 4 };
enum TARN_KEEPALIVE : int32 { KA_INACTIVE = 0, KA_STOPPED = 1, KA_ACTIVE = 2 };

enum TARN_RESPONSE : int32 {
  R_REQUEST_OK = 200,
  R_MOVED_PERM = 301,
  R_MOVED_TEMP = 302,
  R_BAD_REQUEST = 400,
  R_FORBIDDEN = 403,
  R_NOT_FOUND = 404,
  R_ERROR = 500,
  R_NOT_IMP = 501,
  R_BAD_GATEWAY = 502,
  R_SERVICE_UNAV = 503,
};

// Process-wide settings with their built-in defaults; no configuration file is read.
typedef struct tagTARN_CONFIG {
  int32 server_port;
  char server_ip[32];  // empty: loopback only
  int32 backlog;
  const char *server_admin;
  char server_root[TARN_PATH_SIZE];
  char error_log_name[TARN_PATH_SIZE];
  char access_log_name[TARN_PATH_SIZE];
  int32 use_localtime;
  const char *cgi_log_name;
  int32 verbose_cgi_logs;
  char server_name[32];
  int32 virtualhost;
  char document_root[TARN_PATH_SIZE];
  const char *user_dir;
  const char *directory_index;
  const char *dirmaker;
  const char *cachedir;
  int32 ka_max;
  int32 ka_timeout;
  char mime_types[TARN_PATH_SIZE];
  const char *default_type;
  uint32 single_post_limit;
  const char *cgi_path;
  int32 max_connections;
  char tempdir[TARN_PATH_SIZE];
  int32 sock_opt;
  int32 sockbufsize;
} TARN_CONFIG;

extern TARN_CONFIG g_tarn_config;

typedef struct tagTARN_MMAP_ENTRY {
  dev_t dev;
  ino_t ino;
  char *mmap;
  int32 use_count;
  size_t len;
} TARN_MMAP_ENTRY;

typedef struct tagTARN_REQUEST TARN_REQUEST;

typedef struct tagTARN_REQUEST_LIST {
  TARN_REQUEST *head;
} TARN_REQUEST_LIST;

struct tagTARN_REQUEST {
  // connection
  int32 fd;
  int32 status;
  time_t time_last;
  time_t time_accepted;  // the head must be whole within TARN_HEAD_TIMEOUT of this
  uint32 peer_addr;      // the remote IPv4 address, network order
  int32 peer_counted;    // counted in the server's connections per peer
  char local_ip_addr[32];
  char remote_ip_addr[32];
  int32 remote_port;
  // request line
  int32 method;
  char request_uri[TARN_MAX_HEADER_LENGTH + 1];
  const char *http_version;
  int32 simple;
  char *query_string;
  char *logline;
  // header values (pointers into client_stream)
  char *if_modified_since;
  char *content_type;
  char *content_length;
  char *header_user_agent;
  char *header_referer;
  char *cookie_key;     // the method 1 marker: a Cookie value beginning with "KEY="
  char *content_range;  // the resume marker: the Content-Range value
  int32 keepalive;
  int32 kacount;
  int32 is_cgi;
  // parsing
  uint32 client_stream_pos;
  uint32 parse_pos;
  char *header_line;
  char *header_end;
  // reply
  int32 response_status;
  uint32 buffer_start;
  uint32 buffer_end;
  // file
  char *pathname;
  int32 data_fd;
  off_t filesize;
  off_t filepos;
  char *data_mem;
  TARN_MMAP_ENTRY *mmap_entry;
  time_t last_modified;
  gzFile gz;  // the compressed twin being sent, decompressed
  int32 pipe_at_end;
  // upload: counts are 64-bit; the event record narrows them once they are known to fit
  int32 post_data_fd;  // the body sink: the temporary file, then the staged file
  char upload_name[TARN_PATH_SIZE];
  uint32 file_id;
  int32 has_file_id;  // a staged file is open and its upload has not ended
  uint64 file_size;   // the expected total
  uint64 recved_size;
  uint64 last_progress_size;
  uint64 body_read;  // body bytes taken from the client: consumed plus waiting in the buffer
  uint64 free_kb;
  int32 upload_method;
  int32 part_state;  // multipart: TARN_PART_STATE, where the body's bytes stand
  uint32 body_start;  // body bytes waiting in `buffer` until they are written
  uint32 body_end;
  uint32 delimiter_len;
  char delimiter[TARN_DELIMITER_SIZE];  // CRLF and the body's first line (the boundary line)
  // environment: entries from TARN_COMMON_CGI_COUNT on are this request's own
  char *cgi_env[TARN_CGI_ENV_MAX + 1];
  int32 cgi_env_index;
  // loop bookkeeping
  TARN_REQUEST_LIST *list;
  int32 poll_revents;  // what the last wait reported for the awaited descriptor
  TARN_REQUEST *next;
  TARN_REQUEST *prev;
  // large buffers last: a reused record is zeroed up to here
  char client_stream[TARN_CLIENT_STREAM_SIZE + 1];
  char buffer[TARN_BUFFER_SIZE + 1];
};

// The body road of a POST: set up at the header's end, then states 4 and 5. Each call answers
// 1 (keep going), 0 (request ended) or -1 (wait for the descriptor). The server starts with the
// upload reception; with none set (a test's choice), a POST gets 501.
typedef struct tagTARN_POST_HANDLER {
  int32 (*init_post)(TARN_REQUEST *req);
  int32 (*read_body)(TARN_REQUEST *req);
  int32 (*write_body)(TARN_REQUEST *req);
  // An upload connection silent past the idle limit, before it ends without reply.
  void (*timed_out)(TARN_REQUEST *req);
  // A POST still open when the server stops, before it is freed (on the server thread).
  void (*stopped)(TARN_REQUEST *req);
} TARN_POST_HANDLER;

// The upload reception (tarn_upload.cpp), every server's POST road unless a test replaces it.
extern const TARN_POST_HANDLER g_tarn_reception;

typedef struct tagTARN_STATUS_COUNTS {
  uint32 requests;
  uint32 errors;
} TARN_STATUS_COUNTS;

typedef struct tagTARN_SERVER {
  int32 listen_fds[TARN_MAX_LISTEN] = {-1, -1};
  int32 listen_count = 0;
  int32 wake_fd = -1;
  int32 thread_running = 0;
  pthread_t thread{};
  int32 bound_port = 0;  // the port the running server holds: its redirects name it
  std::atomic<int32> stop{0};
  std::atomic<http_upload_callback> callback{nullptr};
  std::atomic<const TARN_POST_HANDLER *> post_handler{&g_tarn_reception};
  time_t current_time = 0;
  time_t start_time = 0;
  TARN_STATUS_COUNTS status{};
  int32 total_connections = 0;
  uint32 pending_requests = 0;  // one bit per listening socket that is readable
  // Open connections per peer address (network order).
  std::unordered_map<uint32, int32> peer_connections;
  // A full descriptor table rests accepting until this monotonic time (ms) or a request ends; the
  // flag keeps the spell to one console line.
  int64 accept_resume_ms = 0;
  int32 accept_table_full = 0;
  TARN_REQUEST_LIST request_ready{};
  TARN_REQUEST_LIST request_block{};
  TARN_REQUEST_LIST request_free{};
} TARN_SERVER;

extern TARN_SERVER g_tarn;

// Seconds of the platform clock (virtual in tests).
time_t tarn_now(void);

// life cycle
int32 tarn_set_server_port(int32 port);
void tarn_set_callback(http_upload_callback callback);
// Null leaves POST without a road (501); tarn_upload_handler() restores the default.
void tarn_set_post_handler(const TARN_POST_HANDLER *handler);
int32 tarn_server_init(const char *home, const char *resource, const char *staging_home);
int32 config_format_path(const char *home, const char *resource, const char *staging_home);
void config_free_path(void);
int32 config_get_port(void);
int32 tarn_select_start(void);
int32 tarn_select_stop(void);
void tarn_server_close(void);
void select_set_stop_signal(void);
void timestamp(void);

// loop and lists
void *select_loop(void *arg);
void process_requests(void);
void get_request(int32 listen_index);
TARN_REQUEST *new_request(void);
void free_request(TARN_REQUEST *req);
void free_requests(void);
void free_request_ready(void);
void enqueue(TARN_REQUEST_LIST *list, TARN_REQUEST *req);
void dequeue(TARN_REQUEST_LIST *list, TARN_REQUEST *req);
void block_request(TARN_REQUEST *req);
void ready_request(TARN_REQUEST *req);

// parsing
int32 read_header(TARN_REQUEST *req);
int32 process_logline(TARN_REQUEST *req);
int32 process_option_line(TARN_REQUEST *req);
int32 process_header_end(TARN_REQUEST *req);
int32 add_cgi_env(TARN_REQUEST *req, const char *key, const char *value, int32 http_prefix);
// Scans received bytes from the parse position without reading the socket: what read_header
// does with bytes already in the client stream (1 more wanted, 0 ended, 4.. header done).
int32 tarn_scan_header(TARN_REQUEST *req);
void tarn_reset_request(TARN_REQUEST *req);

// output
void req_write(TARN_REQUEST *req, const char *text);
void req_write_len(TARN_REQUEST *req, const char *text, uint32 len);
void req_write_escape_http(TARN_REQUEST *req, const char *text);
void req_write_escape_html(TARN_REQUEST *req, const char *text);
int32 req_flush(TARN_REQUEST *req);
void reset_output_buffer(TARN_REQUEST *req);

// replies
void send_r_request_ok(TARN_REQUEST *req);
void send_r_moved_perm(TARN_REQUEST *req, const char *url);
void send_r_moved_temp(TARN_REQUEST *req, const char *url, const char *more_headers);
void send_r_bad_request(TARN_REQUEST *req);
// received: the existing size for "25607", else ignored.
void send_r_bad_request_code(TARN_REQUEST *req, const char *code, uint32 received);
void send_r_forbidden(TARN_REQUEST *req);
void send_r_not_found(TARN_REQUEST *req);
void send_r_error(TARN_REQUEST *req);
void send_r_not_implemented(TARN_REQUEST *req);
void send_r_bad_gateway(TARN_REQUEST *req);
void send_r_service_unavailable(TARN_REQUEST *req);
void print_http_headers(TARN_REQUEST *req);
void print_ka_phrase(TARN_REQUEST *req);
void print_content_type(TARN_REQUEST *req);
void print_content_length(TARN_REQUEST *req);
void print_last_modified(TARN_REQUEST *req);
void print_cookie(TARN_REQUEST *req);

// file serving
int32 translate_uri(TARN_REQUEST *req);
int32 init_get(TARN_REQUEST *req);
int32 get_dir(TARN_REQUEST *req, struct stat *statbuf);
int32 process_get(TARN_REQUEST *req);
int32 read_from_pipe(TARN_REQUEST *req);
int32 write_from_pipe(TARN_REQUEST *req);
int32 init_cgi(TARN_REQUEST *req);
TARN_MMAP_ENTRY *find_mmap(int32 data_fd, struct stat *s);
void release_mmap(TARN_MMAP_ENTRY *e);
// Mappings in use (entries with users); the cache is the server thread's.
int32 tarn_mmap_entries_used(void);

// utilities
// 0 for an escape that is not two hex digits or that makes a NUL.
int32 unescape_uri(char *uri, char **query_string);
void clean_pathname(char *pathname);
void to_upper(char *text);
void build_needs_escape(void);
int32 needs_escape(uint32 c);
// A percent-encoded copy in buf (3 x strlen + 1 bytes), or sd_malloc'd when buf is null.
char *escape_string(const char *text, char *buf);
const char *get_mime_type(const char *filename);
uint32 get_mime_hash_value(const char *extension);
uint32 djb2_hash(const char *text);
void add_mime_type(const char *extension, const char *type);
const char *tarn_content_type(const char *uri);
// buf holds at least 32 bytes; t of 0 is the current time.
void rfc822_time_buf(char *buf, time_t t);
const char *get_commonlog_time(void);
const char *simple_itoa(uint64 value);
int32 create_temporary_file(int32 want_unlink, char *name_buf, uint32 size);
int32 bind_server(int32 sock, const char *ip, int32 port);
void ascii_sockaddr(const void *addr, char *dest, uint32 len);
int32 net_port(const void *addr);

// console
void log_error_time(void);
void log_error_mesg(const char *file, int32 line, const char *mesg);
void log_error_doc(TARN_REQUEST *req, const char *mesg);
void tarn_perror(TARN_REQUEST *req, const char *message);
void log_access(TARN_REQUEST *req);
void tarn_log(const char *format, ...) __attribute__((format(printf, 1, 2)));

// environment
int32 create_common_env(void);
char *env_gen_extra(const char *key, const char *value, int32 extra);
void clear_common_env(void);
void tarn_clear_mime_types(void);
// The common entries built at start-up ("PATH=...", "SERVER_SOFTWARE=Tarn/1.0.3", ...).
const char *tarn_common_env(int32 index);
