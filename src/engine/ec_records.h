// The engine's public records: the task board, the task states, the proxy and the resources the
// ec_* calls take. Apart from the calls, so that the engine's own modules below the front door
// reach them; everyone else takes them through ec_interface.h.
#pragma once

#include "platform/sd_types.h"

enum : int32 {
  EC_TASK_INFO_WORDS = 21,
  EC_TASK_BOARD_SLOTS = 64,
};

typedef enum tagEC_TASK_STATE {
  EC_TASK_CREATED = 0,
  EC_TASK_RUNNING = 1,
  EC_TASK_VOD_DATA_COMPLETE = 2,
  EC_TASK_SUCCESS = 3,
  EC_TASK_FAILED = 4,
  EC_TASK_STOPPED = 5,
} EC_TASK_STATE;

// One task on the engine's task board; the u64 fields are two words, low word first.
typedef struct tagEC_TASK_INFO {
  uint32 _words[EC_TASK_INFO_WORDS];
} EC_TASK_INFO;
static_assert(sizeof(EC_TASK_INFO) == 84, "the task board record is 21 words");

enum : uint32 {
  EC_INFO_TASK_ID = 0,
  EC_INFO_SPEED = 1,
  EC_INFO_SERVER_SPEED = 2,
  EC_INFO_PEER_SPEED = 3,
  EC_INFO_UPLOAD_SPEED = 4,
  EC_INFO_PERCENT = 5,
  EC_INFO_WORKING_SERVER_PIPES = 6,
  EC_INFO_CONNECTING_SERVER_PIPES = 7,
  EC_INFO_WORKING_PEER_PIPES = 8,
  EC_INFO_CONNECTING_PEER_PIPES = 9,
  EC_INFO_FILE_SIZE = 10,  // u64
  EC_INFO_STATE = 12,
  EC_INFO_FAILURE_CODE = 13,
  EC_INFO_START_TIME = 14,
  EC_INFO_LAST_RUNNING_TIME = 15,
  EC_INFO_FILE_CREATION = 16,
  EC_INFO_DOWNLOADED = 17,  // u64
  EC_INFO_WRITTEN = 19,     // u64
};

inline uint64 ec_info_u64(const EC_TASK_INFO *info, uint32 word) {
  return uint64(info->_words[word]) | uint64(info->_words[word + 1]) << 32;
}

inline void ec_info_set_u64(EC_TASK_INFO *info, uint32 word, uint64 value) {
  info->_words[word] = uint32(value);
  info->_words[word + 1] = uint32(value >> 32);
}

// Given to ec_init; the task manager passes none.
// One file of a BT task: state 0 unknown, 1 downloading, 2 done, 3 failed with the code.
typedef struct tagEC_BT_FILE_INFO {
  uint64 _file_size;
  uint64 _downloaded_size;
  uint32 _state;
  uint32 _failed_code;
} EC_BT_FILE_INFO;

typedef struct tagEC_PROXY_INFO {
  char _host[128];
  char _user[64];
  char _password[64];
  uint32 _port;
  uint32 _proxy_type;
} EC_PROXY_INFO;

enum : uint32 {
  EC_RESOURCE_SERVER = 0,  // offline-cloud server copy
  EC_RESOURCE_PEER = 1,    // offline-cloud peer
};

// A resource the task manager adds to a task (ec_add_task_resource); the fields after the file
// index are the peer's or the server copy's, by kind.
typedef struct tagEC_RESOURCE_INFO {
  uint32 _kind;
  int32 _file_index;  // -1 for the whole task
  union {
    struct {
      char _peer_id[16];
      uint32 _capability;
      uint32 _level;
      uint32 _ip;
      uint16 _tcp_port;
      uint16 _udp_port;
    } _peer;
    struct {
      uint32 _unused;
      const char *_url;
      uint32 _url_len;
      const char *_ref_url;
      uint32 _ref_url_len;
      const char *_cookie;
      uint32 _cookie_len;
    } _server;
  };
} EC_RESOURCE_INFO;
