// The cloud-storage client's local file references: which local file holds the content of a
// GCID, kept in "kestor_file_ref.txt" in the system folder and replaced whole on every save.
#pragma once

#include "platform/sd_types.h"

enum : uint32 { KS_REF_LINE_MAX = 1088 };

extern const char KS_REF_FILE_NAME[];

// Loads the file; an unreadable or damaged file counts as empty and is not written at load.
int32 init_ks_file_mgr(void);
// Saves the entries (when there are any) and empties the map.
int32 uninit_ks_file_mgr(void);

int32 ks_gcid_comp(void *a, void *b);
// A GCID already present keeps its first path; an empty path is refused.
int32 ks_add_file_to_map(const uint8 *gcid, const char *path);
// 0 and the path when the GCID has an entry with a non-empty path; else 103435.
int32 ks_get_file_from_map(const uint8 *gcid, char *path, uint32 size);
int32 ks_clear_file_map(void);
uint32 ks_file_map_size(void);
int32 ks_load_ref_from_file(void);
int32 ks_save_ref_to_file(void);
