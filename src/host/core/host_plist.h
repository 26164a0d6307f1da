// XML property lists: a value tree, a reader over expat and a writer whose bytes are those of the
// common reference serialiser (tab indent, sorted keys, UTC dates to the second). Files are
// replaced whole through a temporary beside them, so a reader never sees half a file.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/sd_types.h"

enum : int32 {
  HOST_PLIST_DICT = 0,
  HOST_PLIST_ARRAY,
  HOST_PLIST_STRING,
  HOST_PLIST_INTEGER,
  HOST_PLIST_REAL,
  HOST_PLIST_BOOLEAN,
  HOST_PLIST_DATE,
  HOST_PLIST_DATA,
};

enum : int32 {
  HOST_PLIST_BAD_FILE = 3700,   // not XML, not a property list, or a value that does not parse
  HOST_PLIST_BAD_STRING = 3701, // a text XML 1.0 cannot carry (control byte, broken UTF-8)
};

typedef struct tagHOST_PLIST_VALUE {
  int32 kind = HOST_PLIST_DICT;
  int64 integer = 0;      // integer; boolean 1/0; date as seconds since 1970 UTC
  double real = 0;
  std::string text;       // string (UTF-8) or data bytes
  std::vector<tagHOST_PLIST_VALUE> items;
  std::map<std::string, tagHOST_PLIST_VALUE> entries;
} HOST_PLIST_VALUE;

HOST_PLIST_VALUE host_plist_string(const std::string &text);
HOST_PLIST_VALUE host_plist_integer(int64 value);
HOST_PLIST_VALUE host_plist_real(double value);
HOST_PLIST_VALUE host_plist_boolean(BOOL value);
HOST_PLIST_VALUE host_plist_date(int64 seconds);
HOST_PLIST_VALUE host_plist_data(const std::string &bytes);

// The root value of an XML property list.
int32 host_plist_parse(const char *bytes, size_t length, HOST_PLIST_VALUE *out);
// Serialised bytes, or HOST_PLIST_BAD_STRING with out untouched.
int32 host_plist_serialize(const HOST_PLIST_VALUE &value, std::string *out);

// The file's root dictionary; a missing file, one that does not parse or one whose root is no
// dictionary gives an empty dictionary and a nonzero result.
int32 host_plist_read_dict(const char *path, HOST_PLIST_VALUE *out);
// Serialises, writes a temporary beside path and replaces path with it; any failure keeps the
// old file and answers nonzero.
int32 host_plist_write_file(const char *path, const HOST_PLIST_VALUE &value);
// Serialised bytes written the same way, for a writer that keeps its own serialised pieces.
int32 host_plist_write_bytes(const char *path, const std::string &bytes);
