// Torrent (seed) files: a bencode reader over a small window of the file that hashes the exact
// bytes of the "info" value, and the seed information built from it with names in the wanted
// encoding. Torrents are outside input: every length is bounded by the bytes the file holds and
// nesting is limited. Task-manager thread.
#pragma once

#include "platform/codec/sd_sha1.h"
#include "platform/sd_types.h"

enum : int32 {
  EM_TP_FOLDER_TOO_LONG = 1424,
  EM_TP_BAD_NUMBER = 1624,
  EM_TP_NO_FILE = 15361,
  EM_TP_BAD_TORRENT = 15362,
  EM_TP_FILE_TOO_LARGE = 15363,
  EM_TP_READ_FAILED = 15367,
  EM_TP_BAD_MODE = 15368,
  EM_TP_GBK_TO_UTF8_FAILED = 15369,
  EM_TP_GBK_TO_BIG5 = 15370,
  EM_TP_UTF8_TO_GBK_FAILED = 15371,
  EM_TP_UTF8_TO_BIG5_FAILED = 15372,
  EM_TP_BIG5_TO_GBK = 15373,
  EM_TP_BIG5_TO_UTF8_FAILED = 15374,
  EM_TP_NO_UTF8_NAME = 15375,
  EM_TP_NOT_STARTED = 15407,
};

constexpr uint32 EM_TP_TITLE_MAX = 504;
constexpr uint32 EM_TP_FOLDER_MAX = 512;
constexpr uint32 EM_BC_MAX_DEPTH = 64;
constexpr uint32 EM_TP_WINDOW = 1024;

enum : uint32 { EM_ENCODING_GBK = 0, EM_ENCODING_UTF8 = 1, EM_ENCODING_BIG5 = 2 };
enum : uint32 { EM_BC_INT = 0, EM_BC_STR = 1, EM_BC_LIST = 2, EM_BC_DICT = 3 };

typedef struct tagEM_TP_FILE_ITEM {
  uint32 _file_index;
  char *_file_name;
  uint32 _file_name_len;
  char *_file_path;
  uint32 _file_path_len;
  uint64 _file_offset;
  uint64 _file_size;
} EM_TP_FILE_ITEM;

typedef struct tagEM_TP_SEED_INFO {
  char _title_name[EM_TP_TITLE_MAX];
  uint32 _title_name_len;
  uint64 _file_total_size;
  uint32 _file_num;
  uint32 _encoding;
  uint8 _info_hash[20];
  EM_TP_FILE_ITEM *_file_item_array;
} EM_TP_SEED_INFO;

typedef struct tagEM_BC_VALUE EM_BC_VALUE;
typedef struct tagEM_BC_PARSER EM_BC_PARSER;
typedef int32 (*em_bc_file_dict_handler)(EM_BC_PARSER *parser, EM_BC_VALUE *dict, void *user_data, void *items);

struct tagEM_BC_VALUE {
  uint32 _type;
  uint64 _int;
  char *_str;  // zero-terminated; null when skipped
  uint32 _str_len;
  EM_BC_VALUE *_first;  // list items, or dictionary values in key order of arrival
  EM_BC_VALUE *_next;
  EM_BC_VALUE *_key;    // a dictionary entry's key
  uint32 _is_file;      // a dictionary with a "length" key
};

int32 em_init_tp_module(void);
int32 em_uninit_tp_module(void);
int32 em_tp_set_default_switch_mode(uint32 mode);
int32 em_tp_get_seed_info(const char *seed_path, uint32 mode, EM_TP_SEED_INFO **out);
int32 em_tp_release_seed_info(EM_TP_SEED_INFO *info);

// The bencode reader.
int32 em_bc_parser_create(char *window, uint32 window_size, uint64 start_offset, EM_BC_PARSER **out);
int32 em_bc_parser_init_file_para(EM_BC_PARSER *parser, const char *path);
int32 em_bc_parser_init_sha1_para(EM_BC_PARSER *parser);
int32 em_bc_parser_set_pre_parser(EM_BC_PARSER *parser, BOOL on);
int32 em_bc_parser_piece_hash_set(EM_BC_PARSER *parser, BOOL keep);
int32 em_bc_parser_set_file_dict_handler(EM_BC_PARSER *parser, em_bc_file_dict_handler handler, void *user_data, void *items);
int32 em_bc_parser_str(EM_BC_PARSER *parser, EM_BC_VALUE **out);
int32 em_bc_dict_get_value(EM_BC_VALUE *dict, const char *key, EM_BC_VALUE **out);
int32 em_bc_parser_get_info_hash(EM_BC_PARSER *parser, uint8 out[20]);
uint32 em_bc_parser_get_file_count(EM_BC_PARSER *parser);
int32 em_bc_parser_destory(EM_BC_PARSER *parser);
void em_bc_value_free(EM_BC_VALUE *value);
