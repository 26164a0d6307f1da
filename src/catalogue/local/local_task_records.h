// The local-videos list's entries and their node records in "local_task_info.dat", and the
// user-data block every part task carries. Records are little-endian, read field by field.
#pragma once

#include <string>
#include <vector>

#include "platform/sd_types.h"

enum LOCAL_TASK_KIND : int32 { LOCAL_TASK_KIND_DOWNLOAD = 1, LOCAL_TASK_KIND_WIFI = 2 };

constexpr char LOCAL_DOWNLOAD_NODE_NAME[] = "local_download_task";
constexpr char LOCAL_WIFI_NODE_NAME[] = "local_wifi_task";

// The part tasks' user-data block: title (UTF-8 or GBK, NUL after) at 2052, movie id at 2312,
// episode index at 2316.
constexpr uint32 LOCAL_TASK_USER_DATA_SIZE = 2324;
constexpr uint32 LOCAL_TASK_USER_DATA_TITLE = 2052;
constexpr uint32 LOCAL_TASK_USER_DATA_MOVIE_ID = 2312;
constexpr uint32 LOCAL_TASK_USER_DATA_EPISODE = 2316;

typedef struct tagLOCAL_DOWNLOAD_TASK_INFO {
  uint32 key;  // the first part's task id
  std::string title;
  int32 movie_id;
  int32 episode_index;
  int32 state;  // cached ECM task state 0-4
  std::vector<uint32> parts;
} LOCAL_DOWNLOAD_TASK_INFO;

typedef struct tagLOCAL_WIFI_TASK_INFO {
  uint64 size;
  std::string name;  // a plain name inside the staging folder
} LOCAL_WIFI_TASK_INFO;

typedef struct tagLOCAL_TASK_NODE {
  int32 kind;
  uint32 node_id;  // 0 while the entry has no node in the file
  LOCAL_DOWNLOAD_TASK_INFO *download;  // kind 1; null when the node's data is unusable
  LOCAL_WIFI_TASK_INFO *wifi;          // kind 2; null when unusable
} LOCAL_TASK_NODE;

// The "local_download_task" record: 24 + N + 4P bytes.
std::vector<uint8> local_download_record(const LOCAL_DOWNLOAD_TASK_INFO &info);
// NULL when the data is short, N or P negative, P zero, or a length the data cannot hold.
LOCAL_DOWNLOAD_TASK_INFO *local_parse_download_record(const uint8 *data, uint32 length);
// The "local_wifi_task" record: 12 + N bytes.
std::vector<uint8> local_wifi_record(const LOCAL_WIFI_TASK_INFO &info);
// NULL when short, N negative, or the name is not one a staged file may carry.
LOCAL_WIFI_TASK_INFO *local_parse_wifi_record(const uint8 *data, uint32 length);

// Fills a zeroed block: the title cut at a character start to 259 bytes.
void local_fill_user_data(uint8 *block, const char *title, int32 movie_id, int32 episode_index);
// Reads a block back; the title stops at its NUL or at the movie id, converted to UTF-8.
void local_read_user_data(const uint8 *block, std::string *title, int32 *movie_id, int32 *episode_index);

void local_free_task_node(LOCAL_TASK_NODE *node);
