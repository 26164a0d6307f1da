// The cloud-storage client's records and codes, shared by its files: the client state, the action
// record every request lives in, the parsed node records and the mirror tree's node data.
#pragma once

#include "platform/sd_types.h"

// Codes as int32 constants, so they mix with other modules' codes in one expression.
inline constexpr int32 KS_ERR_STATE = 106497;
inline constexpr int32 KS_ERR_NO_ACTION = 106498;
inline constexpr int32 KS_ERR_PATH_TOO_LONG = 106499;
inline constexpr int32 KS_ERR_DIR_NODE = 106500;
inline constexpr int32 KS_ERR_BAD_REPLY = 106502;
inline constexpr int32 KS_ERR_NO_STATUS = 106503;
inline constexpr int32 KS_ERR_BAD_ATTR = 106504;
inline constexpr int32 KS_ERR_GZIP = 106509;
inline constexpr int32 KS_ERR_GUNZIP = 106510;
inline constexpr int32 KS_ERR_ENCRYPT_ROOM = 106517;
inline constexpr int32 KS_ERR_BAD_PAD = 106518;
inline constexpr int32 KS_ERR_NO_UPLOAD_TASK = 102433;
inline constexpr int32 KS_ERR_EMPTY_PATH = 102438;
inline constexpr int32 KS_ERR_LIST_START = 1624;

typedef int32 KS_ACTION_KIND;
enum : int32 {
  KS_FILE_LIST = 1,
  KS_ADD_FILE = 2,
  KS_DELETE = 4,
  KS_COPY = 5,
  KS_MOVE = 6,
  KS_MAKE_DIR = 7,
  KS_DOWNLOAD = 8,
  KS_UPLOAD = 9,
  KS_LOGIN = 10,
  KS_LOGOUT = 11,
  KS_ACCOUNT = 12,
  KS_UPLOAD_QUERY = 13,
  KS_STAT = 14,
  KS_THUMBNAIL = 15,
  KS_PLAY_VOD = 16,
};

enum : int32 {
  KS_ACTION_SENT = 1,
  KS_ACTION_FINISHED = 3,
  KS_ACTION_FAILED = 4,
};

enum : int32 {
  KS_LOGGED_OUT = 0,
  KS_LOGGING_IN = 1,
  KS_LOGGED_IN = 2,
  KS_LOGGING_OUT = 3,
};

enum : uint32 {
  KS_REQ_BUFFER_SIZE = 16384,
  KS_REPLY_BUFFER_SIZE = 32768,
  KS_PATH_SIZE = 1024,
  KS_ID_SIZE = 64,
  KS_COOKIE_SIZE = 512,
  // Room for "Cookie: sessionid=" and a whole 63-character key.
  KS_COOKIE_TEXT_SIZE = 96,
  KS_NAME_SIZE = 512,
  KS_SECTION_SIZE = 32,
  KS_THUMB_URL_SIZE = 256,
  KS_EXPIRE_SIZE = 32,
  KS_ID20 = 20,
  // A file-list reply, packed or not, never grows past this on disk.
  KS_LIST_REPLY_CAP = 64u * 1024u * 1024u,
};

// What a listing shows of any cloud node, whether the server's reply or the tree gave it.
typedef struct tagKS_NODE_FACTS {
  int32 is_dir;
  char name[KS_NAME_SIZE];
  int32 file_kind;
  int32 revision;
  uint64 size;
  int32 last_modified;
  int32 num_files;
  int32 num_dirs;
} KS_NODE_FACTS;

// One `node` element of a file-list or stat reply.
typedef struct tagKS_NODE_RECORD : KS_NODE_FACTS {
  int32 has_thumbnail;
  char dcid[KS_ID_SIZE];
  uint8 cid[KS_ID20];
  uint8 gcid[KS_ID20];
  char url[KS_PATH_SIZE];
  char section[KS_SECTION_SIZE];
  char thumbnail_url[KS_THUMB_URL_SIZE];
} KS_NODE_RECORD;

// What an upload query, stat or play-as-video reply says of its node.
typedef struct tagKS_QUERY_NODE {
  char path[KS_PATH_SIZE];
  int32 progress;
  int32 speed;
  uint8 gcid[KS_ID20];
  uint8 cid[KS_ID20];
  uint64 size;
  int32 revision;
  char url[KS_PATH_SIZE];
  char section[KS_SECTION_SIZE];
  char thumbnail_url[KS_THUMB_URL_SIZE];
} KS_QUERY_NODE;

typedef struct tagKS_VOD_INFO {
  char vod_url[KS_PATH_SIZE];
  int32 video_time;
  int32 remain_time;
  int32 trans_state;
  int32 bit_rate;
  int32 frame_rate;
} KS_VOD_INFO;

typedef struct tagKS_ACCOUNT_INFO {
  int32 open_tree;
  char cookie[KS_COOKIE_SIZE];
  int32 total_kb;
  int32 used_kb;
  char ref_page[KS_PATH_SIZE];
  int32 is_vip;
  int32 is_year;
  int32 level;
  char expire[KS_EXPIRE_SIZE];
} KS_ACCOUNT_INFO;

typedef struct tagKS_COMMIT_INFO {
  char path[KS_PATH_SIZE];
  int32 need_upload;
  char node_id[KS_ID_SIZE];
  char transaction_id[KS_ID_SIZE];
  char url[KS_PATH_SIZE];
} KS_COMMIT_INFO;

typedef struct tagKS_LIST_INFO {
  int32 start;
  int32 max_count;
  int32 sort_type;
  int32 reverse;
  char reply_path[KS_PATH_SIZE];
  int32 total;
  int32 claimed;  // num_nodes as the reply gave it; -1 until read
  int32 count;
  int32 capacity;
  KS_NODE_RECORD *nodes;
  char dcid[KS_ID_SIZE];
} KS_LIST_INFO;

typedef struct tagKS_PROGRESS {
  uint64 total_size;
  uint64 done_size;
  int32 speed;
  int32 percent;  // hundredths
} KS_PROGRESS;

// The local copy an add-file action names.
typedef struct tagKS_LOCAL_FILE {
  int32 revision;
  uint64 size;
  int32 mtime;
  uint8 cid[KS_ID20];
  uint8 gcid[KS_ID20];
} KS_LOCAL_FILE;

typedef struct tagKS_ACTION {
  KS_ACTION_KIND kind;
  uint32 serial;  // names the action to the engine's events, never reused while the process runs
  int32 state;
  uint32 node;
  uint32 request_id;
  int32 is_dir;
  int32 gzip;
  int32 encrypt;
  char cookie[KS_COOKIE_TEXT_SIZE];
  void *user_data;
  void *callback;
  char remote_path[KS_PATH_SIZE];
  char target_path[KS_PATH_SIZE];  // copy and move
  char local_path[KS_PATH_SIZE];
  char transaction_id[KS_ID_SIZE];
  int32 error;
  int32 status;
  char request[KS_REQ_BUFFER_SIZE];
  uint32 request_len;
  char reply[KS_REPLY_BUFFER_SIZE];
  uint32 reply_len;
  int32 reply_fd;  // file lists and thumbnails receive into a file; -1 while none is open
  uint64 reply_offset;
  // Parsed replies, by kind.
  char session_id[KS_ID_SIZE];
  KS_ACCOUNT_INFO account;
  KS_LIST_INFO list;
  KS_COMMIT_INFO commit;
  KS_QUERY_NODE query;
  KS_NODE_RECORD stat;
  int32 file_kind;  // added file or made directory
  KS_LOCAL_FILE local;
  KS_VOD_INFO vod;
  KS_PROGRESS progress;
} KS_ACTION;

// The client state; ks_get_base hands out this part.
typedef struct tagKS_BASE {
  uint64 user_id;
  char session_id[KS_ID_SIZE];
  char device[KS_ID_SIZE];
  char peer_id[17];
  char device_name[KS_ID_SIZE];
  char jump_key[KS_ID_SIZE];
  int32 login_time;
  int32 total_kb;
  int32 used_kb;
  char cookie[KS_COOKIE_SIZE];
  char ref_page[KS_PATH_SIZE];
} KS_BASE;

KS_BASE *ks_get_base(void);

// The kind and state of the first listed action on the path; 106498 when none.
int32 ks_get_action_by_remote_path(const char *path, int32 *kind, int32 *state);
