// Status codes of the platform layer: 0 is success, anything else a failure.
#pragma once

#include "platform/sd_types.h"

enum : int32 {
  SUCCESS = 0,
  SD_WOULD_BLOCK = -2,           // non-blocking operation would block / still in progress
  SD_ERR_CATCH_ALL = 0x0FFFFFFF, // reported upwards as -1

  OUT_OF_MEMORY = 1025,
  INVALID_MEMORY = 1026,         // block past the pool's region; normalised path too long
  MPOOL_PREALLOC_TOO_SMALL = 1027,
  MPOOL_TOO_FEW_PAGES = 1028,
  MSG_NO_CALLBACK = 1029,
  QUEUE_FULL = 1124,
  SHAREBRD_READER_IN = 1174,
  MAP_DUPLICATE_KEY = 1274,
  MAP_KEY_NOT_FOUND = 1324,
  INVALID_ITERATOR = 1374,
  BUFFER_TOO_SHORT = 1424,
  INVALID_ARGUMENT = 1624,
  NO_MAC_ADDRESS = 1724,
  SOCKET_CREATE_FAILED = 1734,
  INVALID_IP_TEXT = 1924,
  PEERID_WITHOUT_MAC = 1925,
  BAD_MSG = 2049,
  BAD_MSG_PARAM = 2050,
  BAD_MSG_PARAM2 = 2058,
  REACTOR_BAD_REGISTER_STATE = 2148,
  REACTOR_BAD_UNREGISTER_STATE = 2149,
  SOCKET_REACTOR_ERR_1 = 2150,
  SOCKET_REACTOR_ERR_2 = 2151,
  SOCKET_REACTOR_ERR_3 = 2152,
  SOCKET_CLOSED_BY_PEER = 2249,
  FILE_READ_AT_END = 2298,
  SELECTOR_NO_FREE_CHANNEL = 2349,
  SELECTOR_NO_SUCH_CHANNEL = 2350,
  SELECTOR_NO_NEXT_CHANNEL = 2351,
  TIMER_BAD_SLOT = 2548,
  DNS_LOOKUP_FAILED = 2750,
  PATH_WITHOUT_SLASH = 3082,
  FILE_TOO_LARGE_TO_RESERVE = 3172,
  INSUFFICIENT_DISK_SPACE = 3173,
  ASYN_FRAME_RUNNING = 3672,
  HOST_LOOP_NOT_UP = 3680,       // the host's main loop is not initialised
  HOST_NOT_MAIN_THREAD = 3681,   // a main-thread-only host call made from another thread
  HOST_NO_FIRST_RESPONDER = 3682, // keyboard input while no view takes it
  HOST_TEXT_REFUSED = 3683,      // a text control's delegate refused to begin editing
  HOST_GL_NO_DISPLAY = 3690,     // no EGL display could be opened and initialised
  HOST_GL_NO_CONFIG = 3691,      // the display offers no GLES2 configuration
  HOST_GL_CONTEXT_FAILED = 3692, // eglCreateContext or the pbuffer failed
  HOST_GL_CURRENT_FAILED = 3693, // eglMakeCurrent refused (the EGL error says why)
  HOST_GL_CONTEXT_BUSY = 3694,   // the context is current on another thread
  HOST_SCREEN_CONNECTED = 3695,  // the external screen is connected already
  HOST_SCREEN_NOT_CONNECTED = 3696,
  DIR_PATH_INVALID = 6163,
  SETTINGS_NULL_NAME = 14340,
  SETTINGS_NULL_VALUE = 14341,
};

// The engine's task-side codes, returned through the ec_* calls.
enum : int32 {
  NET_DOWN = 1726,
  NOT_SUPPORTED = 2058,
  ENGINE_ALREADY_STARTED = 3672,
  TASK_NOT_P2SP = 4096,
  TASK_MANAGER_EXISTS = 4097,
  TASK_LIMIT_REACHED = 4103,
  TASK_NOT_FOUND = 4107,
  TASK_BUSY = 4109,
  TASK_NOT_STARTED = 4110,
  EC_INVALID_ARGUMENT = 4112,
  NO_TASK = 4113,
  TASK_IDS_TOO_FEW = 4115,
  TASK_NOT_ALLOWED = 4116,
  TASK_ALREADY_STARTED = 4117,
  TASK_CALL_PENDING = 4119,
  TASK_DELETED = 4120,
  NO_RESUME_RECORD = 4199,
  INVALID_URL = 4200,
  INVALID_PATH = 4201,
  INVALID_FILE_NAME = 4202,
  INVALID_TCID = 4205,
  INVALID_CREATE_TYPE = 4208,
  TASK_NOT_RUNNING = 4210,
  FILE_NAME_BUFFER_TOO_SMALL = 4215,
  TASK_EXISTS = 4216,
  RESUME_RECORD_WITHOUT_ORIGIN = 4218,
  RESUME_RECORD_CID_MISMATCH = 4219,
  TASK_ALREADY_RUNNING = 4220,
  URL_NOT_CONVERTIBLE = 4221,
  FINISHED_FILE_EXISTS = 4222,
};

// A lower layer's catch-all failure reaches callers as -1; every other code passes unchanged.
inline int32 sd_pass_err(int32 code) { return code == SD_ERR_CATCH_ALL ? -1 : code; }

#define SD_CHECK(expr)                             \
  do {                                             \
    int32 _sd_ret = (expr);                        \
    if (_sd_ret != SUCCESS) return sd_pass_err(_sd_ret); \
  } while (0)
