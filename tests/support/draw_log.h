// The draw log: what each painted widget drew, in order, taken from the framework's test seams
// in the canvas, the resource manager and the widget painter. Texts carry the resource path their
// text environment was looked up by; pictures the path looked up or the file loaded, and whether
// they were blended plain, tiled or as a stretched copy; look-ups that found nothing are kept too.
// A canvas loaded or stretched before the log began is named "?". Main thread only; one log at a
// time.
#pragma once

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "graphics/pixels/canvas.h"
#include "ui/base/eui_module.h"
#include "ui/view/draw_watch.h"
#include "ui/resource/resource_manager.h"
#include "ui/view/widget.h"

namespace lumeo_test {

enum class DrawKind { Widget, Text, Picture, Fill, Missing };
enum DrawHow : int32 { kPlain = 0, kTiled = 1, kStretched = 2, kOneLine = 0, kWrapped = 1 };

struct DrawEntry {
  DrawKind kind = DrawKind::Widget;
  int32 widget_id = -1;  // the widget whose painter drew it; -1 outside a widget's canvas
  const WIDGET *widget = nullptr;
  std::string name;      // font or picture path ("a/b/c"), the file loaded, or the missing path
  std::string text;
  SD_RECT rect{0, 0, 0, 0};
  int32 how = 0;
  uint32 colour = 0;
};

class DrawLog {
 public:
  DrawLog() {
    watch_ = CANVAS_DRAW_WATCH{this, &DrawLog::_fill, &DrawLog::_picture, &DrawLog::_text, &DrawLog::_made};
    ui_watch_ = UI_DRAW_WATCH{this, &DrawLog::_lookup, &DrawLog::_render};
    set_canvas_draw_watch(&watch_);
    set_ui_draw_watch(&ui_watch_);
  }
  ~DrawLog() {
    set_canvas_draw_watch(nullptr);
    set_ui_draw_watch(nullptr);
  }
  DrawLog(const DrawLog &) = delete;
  DrawLog &operator=(const DrawLog &) = delete;

  void clear() { entries_.clear(); }
  const std::vector<DrawEntry> &entries() const { return entries_; }

  // The entries of one kind, optionally only those drawn by widget `id`.
  std::vector<DrawEntry> of(DrawKind kind, int32 id = -2) const {
    std::vector<DrawEntry> out;
    for (const DrawEntry &e : entries_) {
      if (e.kind == kind && (id == -2 || e.widget_id == id)) out.push_back(e);
    }
    return out;
  }
  // The entries of one kind drawn by this widget (ids are not unique among siblings' children).
  std::vector<DrawEntry> of(DrawKind kind, const WIDGET *widget) const {
    std::vector<DrawEntry> out;
    for (const DrawEntry &e : entries_) {
      if (e.kind == kind && e.widget == widget) out.push_back(e);
    }
    return out;
  }
  // The last drawing of `text`, or nullptr.
  const DrawEntry *last_text(const std::string &text) const {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
      if (it->kind == DrawKind::Text && it->text == text) return &*it;
    }
    return nullptr;
  }
  // The last picture drawn from `path`, or nullptr.
  const DrawEntry *last_picture(const std::string &path) const {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
      if (it->kind == DrawKind::Picture && it->name == path) return &*it;
    }
    return nullptr;
  }
  size_t count_pictures(const std::string &path) const {
    size_t n = 0;
    for (const DrawEntry &e : entries_) n += e.kind == DrawKind::Picture && e.name == path;
    return n;
  }
  // One line per entry, for failure messages.
  std::string dump() const {
    static const char *const kKinds[] = {"widget", "text", "picture", "fill", "missing"};
    std::string out;
    char line[160];
    for (const DrawEntry &e : entries_) {
      std::snprintf(line, sizeof line, "%s w%d %s {%d,%d,%d,%d} how %d colour %08x ", kKinds[int(e.kind)], e.widget_id,
                    e.name.c_str(), e.rect.left, e.rect.top, e.rect.right, e.rect.bottom, e.how, e.colour);
      out += line + e.text + "\n";
    }
    return out;
  }

 private:
  DrawEntry &_add(DrawKind kind, const CANVAS *canvas) {
    entries_.emplace_back();
    DrawEntry &e = entries_.back();
    e.kind = kind;
    const bool inside = canvas != nullptr && canvas == widget_canvas_;
    e.widget_id = inside ? widget_id_ : -1;
    e.widget = inside ? widget_ : nullptr;
    return e;
  }
  static SD_RECT _rect_of(const CANVAS *canvas, const SD_RECT *rect) {
    if (rect != nullptr) return *rect;
    SD_SIZE size{0, 0};
    get_canvas_size(canvas, &size);
    const int32 sx = get_display_x_scale() > 0 ? get_display_x_scale() : 1;
    const int32 sy = get_display_y_scale() > 0 ? get_display_y_scale() : 1;
    return SD_RECT{0, 0, size.x / sx, size.y / sy};
  }
  std::string _name_of(const void *object) const {
    auto it = names_.find(object);
    return it != names_.end() ? it->second : std::string("?");
  }

  static void _render(void *self, WIDGET *widget) {
    auto *log = static_cast<DrawLog *>(self);
    log->widget_id_ = get_widget_id(widget);
    log->widget_ = widget;
    log->widget_canvas_ = widget->canvas;
    log->_add(DrawKind::Widget, widget->canvas);
  }
  static void _lookup(void *self, const char *const *names, int32 count, UI_RESOURCE *found) {
    auto *log = static_cast<DrawLog *>(self);
    std::string path;
    for (int32 i = 0; i < count; ++i) {
      if (i > 0) path += '/';
      path += names[i] != nullptr ? names[i] : "(null)";
    }
    int32 type = 0;
    void *object = found != nullptr ? get_resouece_data(found, &type) : nullptr;
    if (object == nullptr) {
      DrawEntry e;
      e.kind = DrawKind::Missing;
      e.name = path;
      log->entries_.push_back(e);
      return;
    }
    log->names_[object] = path;
    log->stretched_.erase(object);
  }
  static void _fill(void *self, const CANVAS *canvas, uint32 colour, const SD_RECT *rect) {
    auto *log = static_cast<DrawLog *>(self);
    DrawEntry &e = log->_add(DrawKind::Fill, canvas);
    e.colour = colour;
    e.rect = _rect_of(canvas, rect);
  }
  static void _picture(void *self, const CANVAS *canvas, const void *source, const SD_RECT *rect, int32 tiled) {
    auto *log = static_cast<DrawLog *>(self);
    DrawEntry &e = log->_add(DrawKind::Picture, canvas);
    e.name = log->_name_of(source);
    e.rect = _rect_of(canvas, rect);
    e.how = tiled ? kTiled : (log->stretched_.count(source) != 0 ? kStretched : kPlain);
  }
  static void _text(void *self, const CANVAS *canvas, const QV_TEXTENV *env, const char *text, int32 length,
                    const SD_RECT *rect, int32 wrapped) {
    auto *log = static_cast<DrawLog *>(self);
    DrawEntry &e = log->_add(DrawKind::Text, canvas);
    e.name = log->_name_of(env);
    e.text.assign(text != nullptr ? text : "", text != nullptr && length > 0 ? size_t(length) : 0);
    e.rect = _rect_of(canvas, rect);
    e.how = wrapped ? kWrapped : kOneLine;
  }
  static void _made(void *self, const CANVAS *made, const CANVAS *from, const char *file) {
    auto *log = static_cast<DrawLog *>(self);
    if (from != nullptr) {
      log->names_[made] = log->_name_of(from);
      log->stretched_.insert(made);
    } else {
      log->names_[made] = file != nullptr ? file : "?";
      log->stretched_.erase(made);
    }
  }

  CANVAS_DRAW_WATCH watch_{};
  UI_DRAW_WATCH ui_watch_{};
  std::vector<DrawEntry> entries_;
  std::map<const void *, std::string> names_;
  std::set<const void *> stretched_;
  int32 widget_id_ = -1;
  const WIDGET *widget_ = nullptr;
  const CANVAS *widget_canvas_ = nullptr;
};

}  // namespace lumeo_test
