// The process-wide tree of named drawing resources (bitmaps, canvases, fonts, pens, brushes,
// textures, text environments) loaded from XML resource files and found by a path of names.
// Shared nodes are reference counted across loads; everything runs on the main thread.
#pragma once

#include "platform/sd_types.h"
#include "ui/base/eui_mtree.h"

enum : int32 {
  UI_RESOURCE_NONE = 0,
  UI_RESOURCE_BITMAP = 1,
  UI_RESOURCE_CANVAS = 2,
  UI_RESOURCE_FONT = 3,
  UI_RESOURCE_LOGFONT = 4,
  UI_RESOURCE_PEN = 5,
  UI_RESOURCE_BRUSH = 6,
  UI_RESOURCE_TEXTURE = 7,
  UI_RESOURCE_TEXTENV = 9,
  UI_RESOURCE_CUSTOM = 10,
};
typedef int32 UI_RESOURCE_TYPE;

enum : int32 {
  RESOURCE_LINE_SOLID = 0x101,
  RESOURCE_LINE_DASH = 0x102,
  RESOURCE_ZOOM_STRETCH = 1,
  RESOURCE_ZOOM_SPREAD = 2,
  RESOURCE_PATH_SPARE = 512,      // bytes of the base path beyond the resource folder
  RESOURCE_MAX_FILE_NAME = 255,
};

typedef struct tagUI_RESOURCE {
  void *object;
  int32 type;
  int32 size;      // pixel bytes the object holds
  int32 refcount;  // of a shared node
  int32 shared;
  char *name;
  EUI_MTREE_NODE *tree_node;
} UI_RESOURCE;

typedef struct tagRESOURCE_MANAGER {
  int32 total_size;  // of the resources attached below the root
  int32 limit;       // stored only: nothing is evicted or refused by size
  EUI_MTREE *tree;
} RESOURCE_MANAGER;

// The attributes of the entity being read; cleared before each file and after each entity.
typedef struct tagENTITY_INFO {
  int32 type;
  int32 mode;
  int32 style;
  char *filename;
  char *part_file[9];
  int32 part_pos;  // -1 none
  uint32 color;
  uint32 bgcolor;
  int32 align;
  int32 line_style;
  int32 linespace;
  int32 weight;
  int32 width;
  int32 height;
  char *face;
  int32 zoom_mode;
} ENTITY_INFO;

extern ENTITY_INFO entity_info;

// 0; ASYN_FRAME_RUNNING when a manager exists, OUT_OF_MEMORY, or 1 without a framework module.
int32 resourcemanager_init(int32 limit);
int32 resourcemanager_uninit(void);
// Always 0, also for a missing or malformed file.
int32 load_resource_from_xmlfile(const char *path);

UI_RESOURCE *get_resource1(const char *n1);
UI_RESOURCE *get_resource2(const char *n1, const char *n2);
UI_RESOURCE *get_resource3(const char *n1, const char *n2, const char *n3);
UI_RESOURCE *get_resource4(const char *n1, const char *n2, const char *n3, const char *n4);
UI_RESOURCE *get_resource5(const char *n1, const char *n2, const char *n3, const char *n4, const char *n5);
UI_RESOURCE *get_child_resource(UI_RESOURCE *parent, const char *name);
void *get_resouece_data(UI_RESOURCE *res, int32 *type);

UI_RESOURCE *resourcemanager_create_resource(const char *name);
int32 resourcemanager_set_resource_ex(UI_RESOURCE *res, void *object, int32 type, int32 size);
int32 resourcemanager_add_resource_child(UI_RESOURCE *parent, UI_RESOURCE *child);
int32 resourcemanager_remove_resource(UI_RESOURCE *res);
int32 resourcemanager_destroy_resource(UI_RESOURCE *res);

// Internals, named for tests and benchmarks.
int32 resource_uninit(UI_RESOURCE *res);
int32 mtree_destroy(EUI_MTREE_NODE *node);
UI_RESOURCE *find_resource_by_list(const char *const *names, int32 count);
int32 get_subtree_resource_size(EUI_MTREE_NODE *node);
// base + name in a new sd_malloc block, or NULL for a name over 255 characters or a path that
// would not fit a buffer of buffer_size bytes.
char *get_file_path(const char *base, int32 buffer_size, const char *name);
