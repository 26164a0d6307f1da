// Resource manager: the named tree on EUI_MTREE, shared-node counting and the resource files.
#include "ui/resource/resource_manager.h"

#include <cstring>

#include "graphics/pixels/canvas.h"
#include "graphics/pixels/drawing.h"
#include "graphics/pixels/image_loader.h"
#include "graphics/text/qv_text.h"
#include "graphics/pixels/texture.h"
#include "platform/mem/mempool.h"
#include "ui/view/draw_watch.h"
#include "platform/sd_errcode.h"
#include "platform/files/sd_file.h"
#include "platform/text/sd_utility.h"
#include "ui/base/eui_module.h"
#include "ui/resource/resource_path.h"
#include "platform/text/xml_service.h"

// Keeps a tree of named resources, fills it from XML files and finds entries by walking down the
// names from the root. While a file is read, res elements find or create nodes, entity and
// attribute elements collect their values in this global, and the end of an entity builds an
// object from it and hands that to the node. Because the callbacks and builders share the global,
// only one file can be read at a time. resourcemanager_init has to run before loading or lookup,
// and the manager's total covers only nodes that hang below its root.
ENTITY_INFO entity_info;

namespace {

// Lookups begin with the root's children, so this name is not part of any lookup path.
constexpr const char *kRootName = "*root*";

// element_end_proc acts on KIND_ENTITY alone, so the end of a nested attribute does not build the
// object before the entity is complete.
enum : int { KIND_RESOURCES = 1, KIND_RES = 2, KIND_ENTITY = 3, KIND_ATTRIBUTE = 4 };

// The user data of one file read: the base path and its buffer.
struct LoadState {
  // Heap buffer of size bytes, owned by load_resource_from_xmlfile and extended in place by
  // _append_base.
  char *base;
  int32 size;
  int32 broken;  // a rootpath did not fit: no file below it gets a path
};

RESOURCE_MANAGER *_manager() {
  return _module ? static_cast<RESOURCE_MANAGER *>(get_module_resource_manager(_module)) : nullptr;
}

UI_RESOURCE *_res(EUI_MTREE_NODE *node) { return static_cast<UI_RESOURCE *>(eui_mtree_get_data(node)); }

char *_copy(const char *text) {
  const size_t n = std::strlen(text);
  char *c = nullptr;
  if (sd_malloc(uint32(n + 1), reinterpret_cast<void **>(&c)) != 0) return nullptr;
  std::memcpy(c, text, n + 1);
  return c;
}

// The old string is freed before the new one is copied, so value must not point into *slot. A NULL
// value just clears the slot.
void _replace(char **slot, const char *value) {
  if (*slot != nullptr) sd_free(*slot);
  *slot = value ? _copy(value) : nullptr;
}

// Climbs to the top of the node's own tree, so a node inside a detached subtree answers false even
// though it has a parent.
bool _attached(const RESOURCE_MANAGER *m, const EUI_MTREE_NODE *node) {
  return m != nullptr && node != nullptr && eui_mtree_root(const_cast<EUI_MTREE_NODE *>(node)) == m->tree->root;
}

void _clear_entity_info() {
  if (entity_info.filename) sd_free(entity_info.filename);
  if (entity_info.face) sd_free(entity_info.face);
  for (char *&p : entity_info.part_file)
    if (p) sd_free(p);
  std::memset(&entity_info, 0, sizeof entity_info);
  // Part 0 is a real texture part, so "no part chosen" has to be -1 and the memset alone is not
  // enough.
  entity_info.part_pos = -1;
}

// Reads leading digits only: "12px" gives 12, while "-5" and "" give 0. Testing the limit after
// each digit caps the result at INT32_MAX and keeps the 64-bit sum from overflowing.
int32 _decimal(const char *v) {
  int64 n = 0;
  for (; *v >= '0' && *v <= '9'; ++v) {
    n = n * 10 + (*v - '0');
    if (n > INT32_MAX) return INT32_MAX;
  }
  return int32(n);
}

// The type picks the destructor, so it must still be the one the object was stored with. Callers
// release first and change the type afterwards.
void _release_object(UI_RESOURCE *r) {
  if (r->object == nullptr) return;
  switch (r->type) {
    case UI_RESOURCE_BITMAP: destroy_bitmap(static_cast<SD_BITMAP *>(r->object)); break;
    case UI_RESOURCE_CANVAS: destroy_canvas(static_cast<CANVAS *>(r->object)); break;
    case UI_RESOURCE_FONT: destroy_font(static_cast<QV_FONT *>(r->object)); break;
    case UI_RESOURCE_LOGFONT: destroy_logfont(static_cast<SD_LOGFONT *>(r->object)); break;
    case UI_RESOURCE_PEN: destroy_pen(static_cast<SD_PEN *>(r->object)); break;
    case UI_RESOURCE_BRUSH: destroy_brush(static_cast<SD_BRUSH *>(r->object)); break;
    case UI_RESOURCE_TEXTURE: destroy_texture(static_cast<TEXTURE *>(r->object)); break;
    case UI_RESOURCE_TEXTENV: destroy_textenv(static_cast<QV_TEXTENV *>(r->object)); break;
    case UI_RESOURCE_CUSTOM: break;  // its owner frees it
    // An object stored under a type not listed above must be a single block that sd_free can take.
    default: sd_free(r->object); break;
  }
  r->object = nullptr;
}

// Attribute table of entities and their attribute children.
void _apply_attribute(const char *name, const char *v) {
  // Attributes take effect in the order they arrive. The type has to come before filename and pos,
  // because both look at e.type to decide what to do.
  ENTITY_INFO &e = entity_info;
  if (std::strcmp(name, "type") == 0) {
    static const struct {
      const char *name;
      int32 type;
    } kTypes[] = {{"bitmap", 1}, {"canvas", 2}, {"font", 3}, {"logfont", 4}, {"pen", 5},
                  {"brush", 6},  {"texture", 7}, {"textenv", 9}, {"custom", 10}};
    for (const auto &t : kTypes) {
      if (std::strcmp(v, t.name) == 0) {
        e.type = t.type;
        if (t.type == UI_RESOURCE_TEXTURE) e.part_pos = -1;
      }
    }
  } else if (std::strcmp(name, "filename") == 0) {
    if (v[0] == '\0') return;
    // A texture's pos and filename may come in either order. With pos="2" first, the filename goes
    // straight into part_file[2] and part_pos returns to -1; with the filename first, it waits in
    // e.filename until a pos claims it.
    if (e.type == UI_RESOURCE_TEXTURE && e.part_pos >= 0) {
      _replace(&e.part_file[e.part_pos], v);
      _replace(&e.filename, nullptr);
      e.part_pos = -1;
    } else {
      _replace(&e.filename, v);
    }
  } else if (std::strcmp(name, "mode") == 0) {
    // Any other word gives 2, which _build_object treats like "multiple" since it only tests for
    // 0. An entity without a mode keeps the cleared value 0, "single".
    e.mode = std::strcmp(v, "single") == 0 ? 0 : std::strcmp(v, "multiple") == 0 ? 1 : 2;
  } else if (std::strcmp(name, "style") == 0 || std::strcmp(name, "hatch_style") == 0) {
    static const char *kStyles[] = {"3grid_h", "3grid_v", "5grid_h", "5grid_v", "9grid"};
    // Only "style" sets the grid number, which is the table index plus one, so "9grid" at index 4
    // becomes 5. The line style below is taken from either attribute name.
    if (name[0] == 's') {
      for (int32 i = 0; i < 5; ++i)
        if (std::strcmp(v, kStyles[i]) == 0) e.style = i + 1;
    }
    if (std::strcmp(v, "solid") == 0) e.line_style = RESOURCE_LINE_SOLID;
    if (std::strcmp(v, "dash") == 0) e.line_style = RESOURCE_LINE_DASH;
  } else if (std::strcmp(name, "pos") == 0) {
    if (e.type != UI_RESOURCE_TEXTURE) return;
    // Exactly one digit from 0 to 8 is accepted. Anything else, such as "10", also discards a
    // filename that was waiting for its part.
    if (v[0] >= '0' && v[0] <= '8' && v[1] == '\0') {
      e.part_pos = v[0] - '0';
      if (e.filename != nullptr) {
        if (e.part_file[e.part_pos]) sd_free(e.part_file[e.part_pos]);
        // The string changes owner here instead of being copied, so e.filename is set to NULL
        // without freeing it.
        e.part_file[e.part_pos] = e.filename;
        e.filename = nullptr;
        e.part_pos = -1;
      }
    } else {
      _replace(&e.filename, nullptr);
    }
  } else if (std::strcmp(name, "face") == 0) {
    _replace(&e.face, v);
  } else if (std::strcmp(name, "height") == 0) {
    e.height = _decimal(v);
  } else if (std::strcmp(name, "weight") == 0) {
    e.weight = _decimal(v);
  } else if (std::strcmp(name, "width") == 0) {
    e.width = _decimal(v);
  } else if (std::strcmp(name, "linespace") == 0) {
    e.linespace = _decimal(v);
  } else if (std::strcmp(name, "color") == 0 || std::strcmp(name, "bgcolor") == 0) {
    const uint32 c = sd_hexstr_2_int(v, int32(std::strlen(v)));
    (name[0] == 'c' ? e.color : e.bgcolor) = c;
  } else if (std::strcmp(name, "align") == 0) {
    // A value that is none of the three words is read as a number; text without leading digits
    // yields 0, the same as "left".
    e.align = std::strcmp(v, "left") == 0     ? 0
              : std::strcmp(v, "center") == 0 ? 1
              : std::strcmp(v, "right") == 0  ? 2
                                              : int32(std::strtol(v, nullptr, 10));
  } else if (std::strcmp(name, "zoom_mode") == 0) {
    if (std::strcmp(v, "stretch") == 0) e.zoom_mode = RESOURCE_ZOOM_STRETCH;
    if (std::strcmp(v, "spread") == 0) e.zoom_mode = RESOURCE_ZOOM_SPREAD;
  }
}

int32 _pixel_bytes(const SD_BITMAP *b) { return b ? b->pitch * b->height : 0; }

// The size an entity asks for, or false to keep the image as it is.
bool _wanted_size(int32 w, int32 h, SD_SIZE *size) {
  const ENTITY_INFO &e = entity_info;
  // The sum is taken in 64 bits because _decimal can return INT32_MAX for both sides. A side left
  // at 0 keeps the image's own: a 100 by 50 image with width 40 and no height becomes 40 by 50,
  // without keeping its proportions.
  if (int64(e.width) + e.height <= 0 || (e.width == w && e.height == h)) return false;
  size->x = e.width > 0 ? e.width : w;
  size->y = e.height > 0 ? e.height : h;
  return true;
}

// The caller owns the result and nothing else: once a zoom mode applies, the loaded bitmap is
// destroyed even if scaling failed and NULL is returned.
SD_BITMAP *_build_bitmap(const char *path) {
  SD_BITMAP *b = load_bitmap(path);
  SD_SIZE size;
  if (b == nullptr || !_wanted_size(b->width, b->height, &size)) return b;
  SD_BITMAP *out = nullptr;
  if (entity_info.zoom_mode == RESOURCE_ZOOM_STRETCH) {
    out = stretch_bitmap(b, size.x, size.y);
  } else if (entity_info.zoom_mode == RESOURCE_ZOOM_SPREAD) {
    // The blend fill draws into a canvas, so a temporary one takes the scaled picture, which is
    // then copied into a plain bitmap of the same depth.
    CANVAS *c = create_custom_canvas(&size, get_bitmap_depth(b), 3);
    if (c != nullptr && blend_fill_bitmap_to_canvas(c, b, nullptr, nullptr, 255, 7) == 0) {
      out = create_bitmap(size.x, size.y, get_bitmap_depth(b));
      if (out != nullptr) copy_bitmap(out, c->bitmap, nullptr, nullptr);
    }
    destroy_canvas(c);
  } else {
    // Without a zoom mode the requested size is ignored and the image keeps its own.
    return b;
  }
  destroy_bitmap(b);
  return out;
}

CANVAS *_build_canvas(const char *path) {
  CANVAS *c = create_canvas_from_file(path, 0, 3);
  SD_SIZE size;
  if (c == nullptr || !_wanted_size(c->bitmap->width, c->bitmap->height, &size)) return c;
  CANVAS *out = nullptr;
  if (entity_info.zoom_mode == RESOURCE_ZOOM_STRETCH) {
    out = stretch_canvas(c, size.x, size.y);
  } else if (entity_info.zoom_mode == RESOURCE_ZOOM_SPREAD) {
    out = create_custom_canvas(&size, get_canvas_depth(c), 3);
    if (out != nullptr && blend_fill_canvas(out, c, nullptr, nullptr, 255, 7) != 0) {
      // The blend target is itself the result here, unlike in _build_bitmap, so it is destroyed
      // only when the blend fails.
      destroy_canvas(out);
      out = nullptr;
    }
  } else {
    return c;
  }
  destroy_canvas(c);
  return out;
}

// Builds the object of entity_info's type; NULL when nothing is made.
void *_build_object(const LoadState *st, int32 *size) {
  // *size stays 0 for fonts, pens, brushes and text environments, so only bitmaps, canvases and
  // textures add to the manager's total.
  ENTITY_INFO &e = entity_info;
  *size = 0;
  // Each path returned is a new string that the case must free. NULL means the base path is broken
  // or the name does not fit.
  auto path_of = [&](const char *name) -> char * {
    return st->broken ? nullptr : get_file_path(st->base, st->size, name ? name : "");
  };
  switch (e.type) {
    case UI_RESOURCE_BITMAP:
    case UI_RESOURCE_CANVAS: {
      if (e.filename == nullptr) return nullptr;
      char *path = path_of(e.filename);
      if (path == nullptr) return nullptr;
      void *obj = nullptr;
      if (e.type == UI_RESOURCE_BITMAP) {
        SD_BITMAP *b = _build_bitmap(path);
        *size = _pixel_bytes(b);
        obj = b;
      } else {
        CANVAS *c = _build_canvas(path);
        *size = c ? _pixel_bytes(c->bitmap) : 0;
        obj = c;
      }
      sd_free(path);
      return obj;
    }
    case UI_RESOURCE_FONT: {
      SD_LOGFONT *lf = create_logfont(e.height, e.width != 0, "");
      if (lf == nullptr) return nullptr;
      QV_FONT *font = create_font(lf);
      // The logfont only serves to make the font and is destroyed whether or not that worked.
      destroy_logfont(lf);
      return font;
    }
    case UI_RESOURCE_LOGFONT:
      return create_logfont(e.height, e.width != 0, "");
    case UI_RESOURCE_PEN:
      return create_pen(int32(e.color), e.width, e.line_style);
    case UI_RESOURCE_BRUSH:
      return create_brush(int32(e.color), e.line_style, 0);
    case UI_RESOURCE_TEXTURE: {
      TEXTURE *t = nullptr;
      if (e.mode == 0) {
        // Single mode reads part 0 only, so the file has to be given together with pos="0". A
        // texture filename without a pos stays in e.filename, which is not read here.
        char *path = path_of(e.part_file[0]);
        if (path == nullptr) return nullptr;
        t = create_texture(path, e.style);
        sd_free(path);
      } else {
        t = create_texture_ex(e.style);
        // Styles 1 and 2 have three parts, 3 and 4 have five, and 5 has nine. Any other style
        // gives 0, so the loop adds no file.
        const int32 parts = e.style == 1 || e.style == 2 ? 3 : e.style == 3 || e.style == 4 ? 5 : e.style == 5 ? 9 : 0;
        for (int32 i = 0; t != nullptr && i < parts; ++i) {
          char *path = path_of(e.part_file[i]);
          // A path that cannot be built skips just this part; the others keep their own index.
          if (path == nullptr) continue;
          texture_add_grid_from_file(t, path, i);
          sd_free(path);
        }
      }
      *size = get_texture_size(t);
      return t;
    }
    case UI_RESOURCE_TEXTENV: {
      // The top byte is forced to FF, so 0x00336699 becomes 0xFF336699 and a top byte given in the
      // file has no effect.
      const uint32 text = e.color | 0xFF000000u, back = e.bgcolor | 0xFF000000u;
      QV_TEXTENV *env = nullptr;
      if (e.height <= 0) {
        env = create_textenv(nullptr, text, back, 0, e.align);
      } else {
        SD_LOGFONT *lf = create_logfont(e.height, e.weight != 0, "");
        if (lf == nullptr) return nullptr;
        env = create_textenv_ex(lf, text, back, 0, e.align);
        destroy_logfont(lf);
      }
      if (env != nullptr && e.linespace > 0) set_textenv_linespace(env, e.linespace);
      return env;
    }
    default:
      return nullptr;
  }
}

// Appends a rootpath value and a final "/" to the base path, or marks the path broken when the
// buffer would overflow.
void _append_base(LoadState *st, const char *value) {
  if (st->broken) return;
  const size_t have = std::strlen(st->base), add = value ? std::strlen(value) : 0;
  // The 2 is room for the added "/" and the terminator: a base of 10 characters and a value of 5
  // need a buffer of at least 17 bytes.
  if (have + add + 2 > size_t(st->size)) {
    st->broken = 1;
    return;
  }
  std::memcpy(st->base + have, value, add);
  size_t len = have + add;
  // A value that already ends in "/" gets no second one: both "img" and "img/" leave the base
  // ending in "img/". get_file_path relies on this because it adds no separator itself.
  if (len == 0 || st->base[len - 1] != '/') st->base[len++] = '/';
  st->base[len] = '\0';
}

// attrs holds name and value in turn, and count is the number of pairs, hence the 2 * i indexing.
UI_RESOURCE *_res_node(UI_RESOURCE *parent, const char **attrs, int32 count) {
  const char *id = nullptr, *loadmode = nullptr;
  for (int32 i = 0; i < count; ++i) {
    if (std::strcmp(attrs[2 * i], "id") == 0) id = attrs[2 * i + 1];
    if (std::strcmp(attrs[2 * i], "loadmode") == 0) loadmode = attrs[2 * i + 1];
  }
  if (parent == nullptr || id == nullptr) return nullptr;
  // An existing child of that name is reused, so several files can add to the same branch without
  // making duplicates.
  UI_RESOURCE *node = get_child_resource(parent, id);
  if (node == nullptr) {
    node = resourcemanager_create_resource(id);
    if (node == nullptr) return nullptr;
    if (resourcemanager_add_resource_child(parent, node) != 0) {
      resourcemanager_destroy_resource(node);
      return nullptr;
    }
  }
  // Below a shared parent a child is shared too, whatever its own loadmode says.
  if (parent->shared) {
    node->shared = 1;
    node->refcount += 1;
  } else {
    node->shared = loadmode != nullptr && std::strcmp(loadmode, "share") == 0;
    if (node->shared) node->refcount += 1;
  }
  return node;
}

void element_start_proc(void *user, void *parent_node, int, int32, const char *name, const char **attrs,
                        int32 count, void **node_out, int *type_out) {
  LoadState *st = static_cast<LoadState *>(user);
  UI_RESOURCE *parent = static_cast<UI_RESOURCE *>(parent_node);
  RESOURCE_MANAGER *m = _manager();
  if (std::strcmp(name, "resources") == 0) {
    // Only the first attribute is examined for rootpath. The extension then lasts to the end of
    // the file, since element_end_proc does nothing for this kind.
    if (count > 0 && std::strcmp(attrs[0], "rootpath") == 0) _append_base(st, attrs[1]);
    else _append_base(st, "");
    *node_out = m ? _res(m->tree->root) : nullptr;
    *type_out = KIND_RESOURCES;
  } else if (std::strcmp(name, "res") == 0) {
    *node_out = _res_node(parent, attrs, count);
    *type_out = KIND_RES;
  } else if (std::strcmp(name, "entity") == 0 || std::strcmp(name, "attribute") == 0) {
    *node_out = parent;
    *type_out = name[0] == 'e' ? KIND_ENTITY : KIND_ATTRIBUTE;
    // Attributes below a res that has no node, for example one without an id, are dropped.
    if (parent != nullptr)
      for (int32 i = 0; i < count; ++i) _apply_attribute(attrs[2 * i], attrs[2 * i + 1]);
  }
}

void element_end_proc(void *user, void *node, int type, int32, const char *) {
  if (type != KIND_ENTITY) return;
  UI_RESOURCE *res = static_cast<UI_RESOURCE *>(node);
  // A shared resource that already holds an object keeps it, so reading its entity again does not
  // replace what others may be using. An unshared one is rebuilt each time.
  if (res != nullptr && (res->object == nullptr || !res->shared)) {
    int32 size = 0;
    void *obj = _build_object(static_cast<LoadState *>(user), &size);
    // When nothing could be built, the node keeps the object it had.
    if (obj != nullptr) resourcemanager_set_resource_ex(res, obj, entity_info.type, size);
  }
  // Runs even when nothing was built; otherwise the next entity would inherit this one's values.
  _clear_entity_info();
}

// Element text carries nothing in resource files.
void element_value_proc(void *, void *, int, int32, const char *) {}

}  // namespace

int32 resourcemanager_init(int32 limit) {
  if (_module == nullptr) return 1;
  if (_manager() != nullptr) return ASYN_FRAME_RUNNING;
  if (eui_mtree_alloctor_init() != 0) return OUT_OF_MEMORY;
  RESOURCE_MANAGER *m = nullptr;
  if (sd_calloc(sizeof(RESOURCE_MANAGER), reinterpret_cast<void **>(&m)) != 0) return OUT_OF_MEMORY;
  m->limit = limit;
  if (sd_malloc(sizeof(EUI_MTREE), reinterpret_cast<void **>(&m->tree)) != 0) {
    sd_free(m);
    return OUT_OF_MEMORY;
  }
  eui_mtree_init(m->tree);
  UI_RESOURCE *root = resourcemanager_create_resource(kRootName);
  if (m->tree->root == nullptr || root == nullptr) {
    if (root != nullptr) resourcemanager_destroy_resource(root);
    eui_mtree_uninit(m->tree);
    sd_free(m->tree);
    sd_free(m);
    return OUT_OF_MEMORY;
  }
  // The link is needed both ways: the tree finds the resource through the node's data, and
  // get_child_resource starts from the resource's tree_node.
  eui_mtree_set_data(m->tree->root, root);
  root->tree_node = m->tree->root;
  // Published last, so _manager() does not return a manager that is only partly built.
  set_module_resource_manager(_module, m);
  return 0;
}

int32 resourcemanager_uninit(void) {
  RESOURCE_MANAGER *m = _manager();
  if (m == nullptr) return 0;
  EUI_MTREE_NODE *root = m->tree->root;
  UI_RESOURCE *root_res = _res(root);
  // mtree_destroy frees a node without unlinking it, so each child is removed first; that is also
  // what moves first_child on and ends the loop. Reference counts are not consulted, so shared
  // resources go as well.
  while (root->first_child != nullptr) {
    EUI_MTREE_NODE *child = root->first_child;
    eui_mtree_remove(m->tree, child);
    mtree_destroy(child);
  }
  if (root_res != nullptr) {
    // The root's resource is freed by hand because resourcemanager_destroy_resource refuses the
    // root.
    resource_uninit(root_res);
    sd_free(root_res);
  }
  eui_mtree_uninit(m->tree);
  sd_free(m->tree);
  sd_free(m);
  set_module_resource_manager(_module, nullptr);
  return 0;
}

// Returns 0 on every path, including a missing file, no manager or no memory, so the result tells
// a caller nothing about success.
int32 load_resource_from_xmlfile(const char *path) {
  if (path == nullptr || _manager() == nullptr || !sd_file_exist(path)) return 0;
  const char *folder = get_resource_path();
  if (folder == nullptr) folder = "";
  const size_t flen = std::strlen(folder);
  // The size is also the limit get_file_path checks against, so RESOURCE_PATH_SPARE has to cover
  // the slash, all rootpath values and the file name.
  LoadState st{nullptr, int32(flen + RESOURCE_PATH_SPARE), 0};
  if (sd_malloc(uint32(st.size), reinterpret_cast<void **>(&st.base)) != 0) return 0;
  std::memcpy(st.base, folder, flen + 1);
  _append_base(&st, "");
  _clear_entity_info();
  XML_SERVICE *svc = create_xml_service();
  if (svc != nullptr) {
    read_xml_file_ex(svc, path, 0, &st, element_start_proc, element_end_proc, element_value_proc);
    destroy_xml_service(svc);
  }
  _clear_entity_info();
  sd_free(st.base);
  return 0;
}

// Each name selects one level down. A count of 0 gives the root itself, and a NULL or unknown name
// ends the walk with NULL.
UI_RESOURCE *find_resource_by_list(const char *const *names, int32 count) {
  RESOURCE_MANAGER *m = _manager();
  UI_RESOURCE *at = m != nullptr ? _res(m->tree->root) : nullptr;
  for (int32 i = 0; i < count && at != nullptr; ++i) {
    at = names[i] != nullptr ? get_child_resource(at, names[i]) : nullptr;
  }
  // The watch is told about failed lookups too, with a NULL result.
  if (const UI_DRAW_WATCH *w = ui_draw_watch()) w->lookup(w->context, names, count, at);
  return at;
}

UI_RESOURCE *get_resource1(const char *n1) {
  const char *n[] = {n1};
  return find_resource_by_list(n, 1);
}
UI_RESOURCE *get_resource2(const char *n1, const char *n2) {
  const char *n[] = {n1, n2};
  return find_resource_by_list(n, 2);
}
UI_RESOURCE *get_resource3(const char *n1, const char *n2, const char *n3) {
  const char *n[] = {n1, n2, n3};
  return find_resource_by_list(n, 3);
}
UI_RESOURCE *get_resource4(const char *n1, const char *n2, const char *n3, const char *n4) {
  const char *n[] = {n1, n2, n3, n4};
  return find_resource_by_list(n, 4);
}
UI_RESOURCE *get_resource5(const char *n1, const char *n2, const char *n3, const char *n4, const char *n5) {
  const char *n[] = {n1, n2, n3, n4, n5};
  return find_resource_by_list(n, 5);
}

// Searches direct children only, in sibling order and with exact case; the first match wins.
UI_RESOURCE *get_child_resource(UI_RESOURCE *parent, const char *name) {
  if (parent == nullptr || parent->tree_node == nullptr || name == nullptr) return nullptr;
  for (EUI_MTREE_NODE *c = eui_mtree_firstsub(parent->tree_node); c != nullptr; c = eui_mtree_rightsibiling(c)) {
    UI_RESOURCE *r = _res(c);
    if (r != nullptr && r->name != nullptr && std::strcmp(r->name, name) == 0) return r;
  }
  return nullptr;
}

// The object stays owned by the resource. For a NULL resource *type is left unwritten, so a caller
// should set it beforehand.
void *get_resouece_data(UI_RESOURCE *res, int32 *type) {
  if (res == nullptr) return nullptr;
  if (type != nullptr) *type = res->type;
  return res->object;
}

// The new resource has no tree node yet; resourcemanager_add_resource_child gives it one. Until
// then resourcemanager_destroy_resource frees it directly.
UI_RESOURCE *resourcemanager_create_resource(const char *name) {
  if (name == nullptr || name[0] == '\0') return nullptr;
  UI_RESOURCE *r = nullptr;
  if (sd_calloc(sizeof(UI_RESOURCE), reinterpret_cast<void **>(&r)) != 0) return nullptr;
  r->name = _copy(name);
  if (r->name == nullptr) {
    sd_free(r);
    return nullptr;
  }
  return r;
}

int32 resourcemanager_set_resource_ex(UI_RESOURCE *res, void *object, int32 type, int32 size) {
  if (res == nullptr) return -1;
  RESOURCE_MANAGER *m = _manager();
  const int32 old_size = res->size;
  // The old object is released before the new one is stored, so passing the object already held
  // would leave the resource with a freed pointer.
  _release_object(res);
  res->object = object;
  res->type = type;
  res->size = size;
  res->refcount = 0;
  // Only the difference is added: replacing 400 bytes with 1000 raises the total by 600. A
  // detached resource is counted later, when it is added to the tree.
  if (_attached(m, res->tree_node)) m->total_size += size - old_size;
  return 0;
}

// A resource that was removed earlier still has its node, which is used again here; only one that
// was never added needs a new node.
int32 resourcemanager_add_resource_child(UI_RESOURCE *parent, UI_RESOURCE *child) {
  RESOURCE_MANAGER *m = _manager();
  if (m == nullptr || parent == nullptr || parent->tree_node == nullptr) return -1;
  if (child == nullptr) return 0;
  if (child->tree_node == nullptr) {
    child->tree_node = eui_mtree_create_node(child);
    if (child->tree_node == nullptr) return -1;
  } else if (child->tree_node->parent != nullptr) {
    // Moving an attached subtree: unlink it first so the tree and the total stay whole.
    resourcemanager_remove_resource(child);
  }
  eui_mtree_addchild(m->tree, parent->tree_node, child->tree_node);
  // Only resources that hang below the root count towards the total.
  if (_attached(m, parent->tree_node)) m->total_size += get_subtree_resource_size(child->tree_node);
  return 0;
}

// Unlinks without freeing: the resource keeps its node and its children, and can be added again or
// destroyed.
int32 resourcemanager_remove_resource(UI_RESOURCE *res) {
  RESOURCE_MANAGER *m = _manager();
  if (m == nullptr) return -1;
  if (res == nullptr || res->tree_node == nullptr || res->tree_node->parent == nullptr) return 0;
  // Must come before the unlink, because afterwards the node no longer reaches the root and
  // _attached would answer false.
  if (_attached(m, res->tree_node)) m->total_size -= get_subtree_resource_size(res->tree_node);
  eui_mtree_remove(m->tree, res->tree_node);
  return 0;
}

int32 resourcemanager_destroy_resource(UI_RESOURCE *res) {
  if (res == nullptr) return 0;
  if (res->shared) {
    // A shared resource with a count of 3 drops to 2 and stays; a count of 1 or 0 goes on to be
    // destroyed.
    if (res->refcount > 0) res->refcount -= 1;
    if (res->refcount > 0) return 0;
  }
  RESOURCE_MANAGER *m = _manager();
  // The root goes only with the manager.
  if (m != nullptr && res->tree_node == m->tree->root) return 0;
  if (res->tree_node == nullptr) {
    resource_uninit(res);
    sd_free(res);
    return 0;
  }
  if (res->tree_node->parent != nullptr) {
    if (m != nullptr) {
      resourcemanager_remove_resource(res);
    } else {
      // Unlinking needs a tree argument even when there is no manager, so an empty local one is
      // passed.
      EUI_MTREE scratch{nullptr, 0};
      eui_mtree_remove(&scratch, res->tree_node);
    }
  }
  // The whole subtree goes with the node, whatever counts its children hold.
  mtree_destroy(res->tree_node);
  return 0;
}

// Frees the object and the name but neither the struct nor its tree node, which remain the
// caller's to free.
int32 resource_uninit(UI_RESOURCE *res) {
  if (res == nullptr) return 0;
  _release_object(res);
  if (res->name != nullptr) sd_free(res->name);
  res->name = nullptr;
  return 0;
}

// Frees the subtree from the leaves up, with each resource before its node. The caller must have
// unlinked the node, or its former parent keeps a dangling pointer.
int32 mtree_destroy(EUI_MTREE_NODE *node) {
  if (node == nullptr) return 0;
  EUI_MTREE_NODE *child = node->first_child;
  while (child != nullptr) {
    // Read before the child is freed, since the link lives in the child's own node.
    EUI_MTREE_NODE *next = child->next;
    mtree_destroy(child);
    child = next;
  }
  UI_RESOURCE *r = _res(node);
  if (r != nullptr) {
    resource_uninit(r);
    sd_free(r);
  }
  eui_mtree_destroy_node(node);
  return 0;
}

int32 get_subtree_resource_size(EUI_MTREE_NODE *node) {
  if (node == nullptr) return 0;
  int64 total = _res(node) ? _res(node)->size : 0;
  for (EUI_MTREE_NODE *c = node->first_child; c != nullptr; c = c->next) total += get_subtree_resource_size(c);
  return int32(total);
}

char *get_file_path(const char *base, int32 buffer_size, const char *name) {
  if (base == nullptr || name == nullptr) return nullptr;
  const size_t b = std::strlen(base), n = std::strlen(name);
  // The limit is the load buffer's size although the path gets its own allocation: a base of 10
  // and a name of 5 need buffer_size to be at least 16, terminator included.
  if (n > size_t(RESOURCE_MAX_FILE_NAME) || b + n + 1 > size_t(buffer_size)) return nullptr;
  char *path = nullptr;
  if (sd_malloc(uint32(b + n + 1), reinterpret_cast<void **>(&path)) != 0) return nullptr;
  std::memcpy(path, base, b);
  std::memcpy(path + b, name, n + 1);
  return path;
}
