// Plain controls over host views.
#include "host/ui/views/host_controls.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>

#include "graphics/pixels/drawing.h"
#include "graphics/pixels/image_loader.h"
#include "graphics/text/qv_text.h"
#include "host/core/host_screen.h"
#include "platform/text/sd_encoding.h"
#include "host/ui/window/host_input_map.h"
#include "host/ui/window/host_touch.h"
#include "host/ui/window/host_transition.h"

namespace {

// Views made here answer their control through the widget pointer with this mark.
constexpr int32 kControlMark = 0x48435452;  // "HCTR"

// Pixels per point: a store 640 wide for a view of 320 points gives 2. A view without width gives
// 1 instead of dividing by zero.
float _store_scale(HOST_VIEW *view, const SD_BITMAP *store) {
  HOST_RECTF f{};
  host_view_frame_f(view, &f);
  return f.width > 0 ? static_cast<float>(store->width) / f.width : 1.0f;
}

// Only regular files count; a folder of that name is answered with FALSE.
BOOL _file_exists(const std::string &path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? TRUE : FALSE;
}

// Nearest-neighbour scale of src over the whole of dst, source-over on premultiplied pixels.
void _fill_scaled(SD_BITMAP *dst, const SD_BITMAP *src) {
  // An empty source draws nothing; the row and column mapping below would otherwise read pixels
  // that do not exist.
  if (src->width <= 0 || src->height <= 0) return;
  for (int32 y = 0; y < dst->height; ++y) {
    // Scaling 2 rows to 4 picks 0, 0, 1, 1. The product is taken in 64 bits so that large bitmaps
    // do not overflow, and the result stays below src->height.
    const int32 sy = static_cast<int32>(static_cast<int64>(y) * src->height / dst->height);
    const uint8 *srow = src->pixels + static_cast<int64>(sy) * src->pitch;
    uint8 *drow = dst->pixels + static_cast<int64>(y) * dst->pitch;
    for (int32 x = 0; x < dst->width; ++x) {
      const int32 sx = static_cast<int32>(static_cast<int64>(x) * src->width / dst->width);
      const uint8 *s = srow + sx * 4;
      uint8 *d = drow + x * 4;
      // Without alpha the fourth byte is ignored and the pixel simply covers what is there.
      const uint32 a = src->has_alpha ? s[3] : 255u;
      for (int32 c = 0; c < 3; ++c) {
        const uint32 sc = src->has_alpha ? s[c] : s[c];
        // With premultiplied colour the sum stays within a byte, as sc is at most a. For sc = 64,
        // a = 128 and d = 200: 64 + 200 * 127 / 255 = 64 + 99 = 163.
        d[c] = static_cast<uint8>(sc + d[c] * (255u - a) / 255u);
      }
      d[3] = static_cast<uint8>(a + d[3] * (255u - a) / 255u);
    }
  }
}

// Gives a bitmap of its own, which the caller must destroy, or null when the allocation fails.
SD_BITMAP *_copy_bitmap(const SD_BITMAP *src) {
  SD_BITMAP *b = bitmap_alloc_owning(src->width, src->height, src->has_alpha);
  if (b == nullptr) return nullptr;
  // Copied row by row because the two pitches may differ; only the 4 bytes per pixel are taken,
  // not the padding.
  for (int32 y = 0; y < src->height; ++y)
    std::memcpy(b->pixels + static_cast<int64>(y) * b->pitch, src->pixels + static_cast<int64>(y) * src->pitch,
                static_cast<size_t>(src->width) * 4);
  b->color_type = src->color_type;
  return b;
}

// The text environment of a font at a scale, with the given alignment flags; null on failure.
QV_TEXTENV *_env_of(const HOST_FONT &font, float scale, uint32 color, int32 align) {
  SD_LOGFONT *lf = create_logfont(static_cast<int32>(std::lround(font.points * scale)),
                                  font.weight >= HOST_FONT_WEIGHT_BOLD ? 1 : 0, "");
  if (lf == nullptr) return nullptr;
  // Italic is no argument of create_logfont, so it is set before the environment is made from the
  // font.
  if (font.italic) lf->italic = 1;
  QV_TEXTENV *env = create_textenv_ex(lf, color, 0, 0, align);
  // The font description is needed only to make the environment and is freed here even when that
  // failed.
  destroy_logfont(lf);
  return env;
}

}  // namespace

HOST_FONT host_system_font(float points) { return HOST_FONT{points, HOST_FONT_WEIGHT_REGULAR, FALSE}; }
HOST_FONT host_bold_system_font(float points) { return HOST_FONT{points, HOST_FONT_WEIGHT_BOLD, FALSE}; }

// Gives 0 for an empty text or a size that is not positive, and also when no text environment can
// be made.
float host_font_text_width(const HOST_FONT &font, const std::string &text) {
  if (text.empty() || font.points <= 0) return 0;
  // Measured at the screen's pixels, as labels draw; the engine answers in points.
  QV_TEXTENV *env = _env_of(font, static_cast<float>(std::max<int32>(1, host_screen_scale())), 0xFF000000u, 0);
  if (env == nullptr) return 0;
  int32 size[2] = {0, 0};
  get_single_line_text_extent(env, text.c_str(), static_cast<int32>(text.size()), size);
  destroy_textenv(env);
  return static_cast<float>(size[0]);
}

// Ties the view to the control in two ways: the owner with its callbacks serves drawing and
// touches, the widget pointer with its mark serves ofView.
HostControl::HostControl(const HOST_RECTF &frame) {
  host_view_create_f(&frame, &view_);
  // Alpha 0, so a control shows what lies behind it until it sets a background.
  host_view_set_background_color(view_, 0);
  HOST_VIEW_CALLBACKS cb{};
  cb.draw = &HostControl::drawThunk;
  cb.touches = &HostControl::touchesThunk;
  host_view_set_owner(view_, this, &cb);
  host_view_set_widget(view_, this, kControlMark);
}

HostControl::~HostControl() {
  // The view may outlive us in a caller's hands: it must not call back.
  host_view_set_owner(view_, nullptr, nullptr);
  // With the mark gone, ofView answers null for a view that lives on.
  host_view_set_widget(view_, nullptr, 0);
  host_view_destroy(view_);
}

// The mark is checked before the cast, because a view made elsewhere may keep something else in
// its widget pointer.
HostControl *HostControl::ofView(const HOST_VIEW *view) {
  if (view == nullptr || host_view_attributes(view) != kControlMark) return nullptr;
  return static_cast<HostControl *>(host_view_widget_pointer(view));
}

// The dirty rectangle is ignored: each control redraws its whole store, at the scale found from
// the store's width.
void HostControl::drawThunk(HOST_VIEW *view, void *owner, const HOST_RECTF *) {
  SD_BITMAP *store = host_view_backing_store(view);
  if (owner == nullptr || store == nullptr) return;
  static_cast<HostControl *>(owner)->draw(store, _store_scale(view, store));
}

void HostControl::touchesThunk(HOST_VIEW *view, void *owner, int32 phase, const struct tagHOST_TOUCH_EVENT *event) {
  // Keeps the read of changed[0] below within the array.
  if (owner == nullptr || event == nullptr || event->changed_count < 1) return;
  float x = 0, y = 0;
  // Only the first changed touch is followed, turned into the view's own points; further fingers
  // in the same event are ignored.
  host_touch_location(&event->changed[0], view, &x, &y);
  static_cast<HostControl *>(owner)->touches(phase, x, y);
}

// Searches depth first, the root itself before its subviews and those from first to last, so the
// first match wins when a tag is used twice. Views without a control are passed through, not
// skipped with their children.
HostControl *host_control_with_tag(HOST_VIEW *root, int32 tag) {
  if (root == nullptr) return nullptr;
  HostControl *c = HostControl::ofView(root);
  if (c != nullptr && c->tag() == tag) return c;
  for (int32 i = 0; i < host_view_subview_count(root); ++i)
    if (HostControl *found = host_control_with_tag(host_view_subview_at(root, i), tag)) return found;
  return nullptr;
}

// Label.

HostLabel::HostLabel(const HOST_RECTF &frame) : HostControl(frame), font_(host_system_font(17)) {
  // The hit test passes over views without interaction, so a touch on a label reaches what is
  // behind it, such as the button whose title it is.
  host_view_set_user_interaction(view(), FALSE);
  keepInk();
}

void HostLabel::setText(const std::string &text) {
  text_ = text;
  setNeedsDisplay();
}
// Frames are often as tall as the font's size while its lines are taller: the descenders (and
// accents above) draw outside the bounds rather than being cut.
void HostLabel::keepInk() { host_view_set_ink_overflow(view(), std::ceil(font_.points * 0.6f)); }

void HostLabel::setFont(const HOST_FONT &font) {
  font_ = font;
  // The overflow depends on the font size, so it must follow each change of font: 17 points give
  // ceil(10.2) = 11.
  keepInk();
  setNeedsDisplay();
}

void HostLabel::setTextColor(uint32 argb) {
  textColor_ = argb;
  setNeedsDisplay();
}
void HostLabel::setTextAlignment(int32 alignment) {
  alignment_ = alignment;
  setNeedsDisplay();
}
namespace {

// The width of a UTF-8 piece on one line in the text environment's pixels; INT32_MAX when it
// cannot be measured.
int32 _piece_width(QV_TEXTENV *env, const std::string &piece) {
  if (piece.empty()) return 0;
  int32 units = 0;
  // The first call has no buffer and only asks for the number of UTF-16 units; the second one
  // converts.
  if (sd_utf8_2_unicode(reinterpret_cast<const uint8 *>(piece.data()), uint32(piece.size()), nullptr, &units) != 0)
    return INT32_MAX;
  // One unit more than the text, which stays zero as an end mark.
  std::u16string wide(static_cast<size_t>(units) + 1, u'\0');
  int32 cap = units + 1;
  if (sd_utf8_2_unicode(reinterpret_cast<const uint8 *>(piece.data()), uint32(piece.size()),
                        reinterpret_cast<uint16 *>(wide.data()), &cap) != 0)
    return INT32_MAX;
  int32 size[2] = {0, 0};
  // Measures units, not the buffer's size, so the end mark is not counted.
  return QV_GetSinglelineTextExtent(env, wide.data(), units, size) ? size[0] : INT32_MAX;
}

}  // namespace

// Measured at scale 1 with the label's own font, while host_font_text_width measures at the
// screen's scale; rounding of glyphs can make the two differ.
float HostLabel::textWidth() const {
  if (text_.empty() || font_.points <= 0) return 0;
  QV_TEXTENV *env = _env_of(font_, 1.0f, textColor_, 0);
  if (env == nullptr) return 0;
  const int32 w = _piece_width(env, text_);
  destroy_textenv(env);
  // A text that cannot be measured answers 0 here, rather than the huge width that the wrapping
  // code wants.
  return w == INT32_MAX ? 0 : static_cast<float>(w);
}

// Negative counts become 0, which takes the wrapping path in draw, as the alert's message does.
void HostLabel::setNumberOfLines(int32 lines) {
  lines_ = lines < 0 ? 0 : lines;
  setNeedsDisplay();
}

void HostLabel::draw(SD_BITMAP *store, float scale) {
  if (text_.empty() || font_.points <= 0) return;
  // Anything but centre and right is drawn from the left.
  const int32 align = alignment_ == HOST_ALIGN_CENTER ? TEXT_ALIGN_CENTER
                      : alignment_ == HOST_ALIGN_RIGHT ? TEXT_ALIGN_RIGHT : 0;
  QV_TEXTENV *env = _env_of(font_, scale, textColor_, align);
  if (env == nullptr) return;
  // The engine breaks on "\n"; a "\r" before it is no glyph.
  std::string shown;
  shown.reserve(text_.size());
  for (size_t i = 0; i < text_.size(); ++i)
    if (!(text_[i] == '\r' && i + 1 < text_.size() && text_[i + 1] == '\n')) shown += text_[i];
  // One line is centred on the bounds as the phone's label centres it, in the whole store, so that
  // a line taller than the bounds keeps its ink; lines of a wrapped text stay within the bounds.
  const int32 above = static_cast<int32>(std::ceil(host_view_ink_overflow(view()) * scale));
  const SD_RECT whole{0, 0, store->width, store->height};
  // Leaves the ink overflow free at top and bottom: 11 points at scale 2 keep 22 pixels clear on
  // each side.
  const SD_RECT bounds{0, above, store->width, store->height - above};
  // A line feed in the text sends even a one-line label down the multi-line path.
  if (lines_ == 1 && shown.find('\n') == std::string::npos)
    draw_text_single_line(store, env, shown.c_str(), static_cast<int32>(shown.size()), &whole);
  else
    draw_text_multi_line(store, env, shown.c_str(), static_cast<int32>(shown.size()), &bounds);
  destroy_textenv(env);
}

// Text view.

std::string host_wrap_words(const std::string &text, int32 width,
                            const std::function<int32(const std::string &)> &measure) {
  // out holds the finished lines, line the one being filled, and gap the spaces seen since its
  // last word. With one unit per byte and a width of 5, "ab cd ef" fills "ab cd" (5 fits), finds
  // "ab cd ef" (8) too wide and gives "ab cd\nef".
  std::string out, line, gap;
  // The pending gap is dropped, so spaces at the end of a line do not disturb centred or
  // right-aligned text.
  auto end_line = [&] {
    out += line;
    line.clear();
    gap.clear();
  };
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // A line feed in the text always ends the line, so empty lines between paragraphs are kept.
    if (c == '\n') {
      end_line();
      out += '\n';
      ++i;
      continue;
    }
    // Spaces are only collected here; they join the line once the next word is known to fit.
    if (c == ' ') {
      gap += ' ';
      ++i;
      continue;
    }
    // A word of ASCII letters, or one character of any other script.
    size_t n = 1;
    // Any byte below 0x80 counts as part of a word, so digits and punctuation stay with their
    // letters.
    if (c < 0x80) {
      while (i + n < text.size() && static_cast<unsigned char>(text[i + n]) < 0x80 && text[i + n] != ' ' &&
             text[i + n] != '\n')
        ++n;
    } else {
      while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
    }
    const std::string unit = text.substr(i, n);
    // At least one byte is taken each round, so the loop ends even on malformed UTF-8.
    i += n;
    // A word that starts a line is taken unmeasured: one wider than the whole width stands alone
    // on its line and is not split.
    if (line.empty()) {
      line = unit;  // the spaces that ended the line before go with it
      gap.clear();
    } else if (measure(line + gap + unit) <= width) {
      // The joined line was measured as a whole, spaces included, rather than as a sum of pieces.
      // A piece that cannot be measured counts as INT32_MAX and so starts a new line.
      line += gap + unit;
      gap.clear();
    } else {
      end_line();
      out += '\n';
      line = unit;
    }
  }
  // Brings out the last line, which no line feed follows.
  end_line();
  return out;
}

void HostTextView::draw(SD_BITMAP *store, float scale) {
  if (text().empty() || font().points <= 0) return;
  const int32 align = textAlignment() == HOST_ALIGN_CENTER  ? TEXT_ALIGN_CENTER
                      : textAlignment() == HOST_ALIGN_RIGHT ? TEXT_ALIGN_RIGHT : 0;
  // Text starts at the top of the view, whatever its horizontal alignment.
  QV_TEXTENV *env = _env_of(font(), scale, textColor(), align | TEXT_ALIGN_TOP);
  if (env == nullptr) return;
  std::string plain;  // a "\r" before a line feed is no glyph
  plain.reserve(text().size());
  for (size_t i = 0; i < text().size(); ++i)
    if (!(text()[i] == '\r' && i + 1 < text().size() && text()[i + 1] == '\n')) plain += text()[i];
  const int32 inset = static_cast<int32>(std::lround(HOST_TEXT_VIEW_INSET * scale));
  // The inset is taken off both sides: with 16 pixels in a store of 600, lines wrap at 568. The
  // measuring uses the same environment as the drawing, so the widths agree.
  const std::string laid = host_wrap_words(plain, store->width - 2 * inset,
                                           [env](const std::string &piece) { return _piece_width(env, piece); });
  const SD_RECT bounds{inset, inset, store->width - inset, store->height};
  draw_text_multi_line(store, env, laid.c_str(), static_cast<int32>(laid.size()), &bounds);
  destroy_textenv(env);
}

// Image view.

std::string host_image_file_for_scale(const std::string &path, int32 scale) {
  // Every scale from 2 up looks for the same double-size picture; there is no separate lookup for
  // 3.
  if (scale >= 2) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
      const std::string twice = path.substr(0, dot) + "@2x" + path.substr(dot);
      if (_file_exists(twice)) return twice;
    }
  }
  return path;
}

namespace {

// Takes over the bitmap: the last holder to let go destroys it. The const_cast is needed because
// the shared pointer is const while destroy_bitmap takes a plain one.
std::shared_ptr<const SD_BITMAP> _own_bitmap(SD_BITMAP *bitmap) {
  if (bitmap == nullptr) return nullptr;
  return std::shared_ptr<const SD_BITMAP>(bitmap, [](const SD_BITMAP *b) { destroy_bitmap(const_cast<SD_BITMAP *>(b)); });
}

// Pictures read from files, while some view shows them: a list of a thousand rows with the same
// icon holds it once. A file changed since (size or time) is read again.
std::shared_ptr<const SD_BITMAP> _picture_of_file(const std::string &file) {
  struct stat st{};
  if (stat(file.c_str(), &st) != 0) return nullptr;
  // Size and time are part of the key, so a changed file misses the old entry. Line feeds keep the
  // parts from running together.
  const std::string key = file + '\n' + std::to_string(st.st_size) + '\n' + std::to_string(st.st_mtim.tv_sec) + '.' +
                          std::to_string(st.st_mtim.tv_nsec);
  static std::mutex lock;
  // Weak pointers: the map itself keeps no picture alive, only the views do.
  static std::map<std::string, std::weak_ptr<const SD_BITMAP>> shown;
  // Held through the loading too, so two callers asking for the same file at once decode it once.
  std::lock_guard<std::mutex> guard(lock);
  auto it = shown.find(key);
  if (it != shown.end()) {
    if (auto picture = it->second.lock()) return picture;
  }
  // Entries whose picture is gone are cleared before each load, which keeps the map from growing
  // with every file ever shown.
  std::erase_if(shown, [](const auto &e) { return e.second.expired(); });
  auto picture = _own_bitmap(create_bitmap_from_file(file.c_str()));
  // A failed load is not remembered, so the next request tries again.
  if (picture != nullptr) shown[key] = picture;
  return picture;
}

}  // namespace

HostImageView::HostImageView(const HOST_RECTF &frame) : HostControl(frame) {
  // Pictures let touches through to the view behind, as labels do.
  host_view_set_user_interaction(view(), FALSE);
}

HostImageView::~HostImageView() = default;

BOOL HostImageView::setImagePath(const std::string &path) {
  // The old picture goes before the new one is looked for, so an empty path or a failed load
  // leaves the view without a picture.
  image_.reset();
  loadedPath_.clear();
  setNeedsDisplay();
  if (path.empty()) return FALSE;
  const std::string file = host_image_file_for_scale(path, host_screen_scale());
  image_ = _picture_of_file(file);
  if (image_ == nullptr) return FALSE;
  // Holds the file really read, which may be the double-size one rather than the path asked for.
  loadedPath_ = file;
  return TRUE;
}

BOOL HostImageView::setImageBitmap(const SD_BITMAP *bitmap) {
  // The view keeps a copy, so the caller may change or destroy its own bitmap afterwards.
  image_ = bitmap != nullptr ? _own_bitmap(_copy_bitmap(bitmap)) : nullptr;
  loadedPath_.clear();
  setNeedsDisplay();
  return image_ != nullptr ? TRUE : FALSE;
}

// Stretches the picture over the whole store; its proportions are not kept.
void HostImageView::draw(SD_BITMAP *store, float) {
  if (image_ != nullptr) _fill_scaled(store, image_.get());
}

// Switch.

HostSwitch::HostSwitch(const HOST_RECTF &frame) : HostControl(frame) {}

// Setting from code does not call onValueChanged; only a touch does.
void HostSwitch::setOn(BOOL on) {
  on_ = on ? TRUE : FALSE;
  setNeedsDisplay();
}

void HostSwitch::touches(int32 phase, float x, float y) {
  // Only the release counts, so a finger can slide off the switch to leave it unchanged.
  if (phase != HOST_TOUCH_ENDED) return;
  HOST_RECTF f{};
  host_view_frame_f(view(), &f);
  if (x < 0 || y < 0 || x >= f.width || y >= f.height) return;
  setOn(!on_);
  // Called after the change, so the callback reads the new state.
  if (onValueChanged) onValueChanged(this);
}

void HostSwitch::draw(SD_BITMAP *store, float) {
  // A flat track, blue when on and grey when off, with the knob at its end.
  const uint32 track = on_ ? 0xFF3478F6u : 0xFFB0B0B0u;
  const SD_RECT all{0, 0, store->width, store->height};
  graphic_fill_bitmap(store, track, &all);
  // The knob is a square as wide as the store is high: in a store of 80 x 40 it covers x from 40
  // to 80 when on and from 0 to 40 when off.
  const int32 knob = store->height;
  const SD_RECT k = on_ ? SD_RECT{store->width - knob, 0, store->width, store->height} : SD_RECT{0, 0, knob, store->height};
  graphic_fill_bitmap(store, 0xFFFFFFFFu, &k);
}

// Button.

HostButton::HostButton(const HOST_RECTF &frame)
    : HostControl(frame), image_(HOST_RECTF{0, 0, frame.width, frame.height}),
      title_(HOST_RECTF{0, 0, frame.width, frame.height}) {
  title_.setTextAlignment(HOST_ALIGN_CENTER);
  title_.setTextColor(0xFFFFFFFFu);
  // The picture goes in first and the title second, so the title lies on top. Neither takes
  // touches, so the button gets them all.
  host_view_add_subview(view(), image_.view());
  host_view_add_subview(view(), title_.view());
}

HostButton::~HostButton() {
  // The handler was registered with this as its argument and must not outlive the button.
  if (escape_) host_input_remove_key_handler(_escape, this);
  // Picture and title are members that destroy their own views after this body, so they are
  // detached first.
  host_view_remove_from_superview(image_.view());
  host_view_remove_from_superview(title_.view());
}

void HostButton::setImagePath(const std::string &path, int32 state) {
  // The state indexes paths_, so anything outside its range is ignored.
  if (state < 0 || state > HOST_CONTROL_STATE_SELECTED) return;
  paths_[state] = path;
  refresh();
}

void HostButton::setTitle(const std::string &title) { title_.setText(title); }

void HostButton::setPressedByEscape() {
  // Registers once however often it is called; the flag also tells the destructor to remove the
  // handler.
  if (escape_) return;
  escape_ = TRUE;
  host_input_add_key_handler(_escape, this);
}

BOOL HostButton::_escape(int32 key, void *self) {
  auto *button = static_cast<HostButton *>(self);
  // Answers FALSE for other keys, for a button without an action and for one that is not shown,
  // leaving the key unused.
  if (key != HOST_KEY_ESCAPE || !button->onTouchUpInside || !host_input_view_shown(button->view())) return FALSE;
  // Nothing of the button is read after the callback.
  button->onTouchUpInside(button);
  return TRUE;
}

void HostButton::setSelected(BOOL selected) {
  selected_ = selected ? TRUE : FALSE;
  refresh();
}

// Highlighted goes before selected, and a state without a picture falls through to the next: a
// selected button with only a normal picture keeps showing that one.
int32 HostButton::shownState() const {
  if (highlighted_ && !paths_[HOST_CONTROL_STATE_HIGHLIGHTED].empty()) return HOST_CONTROL_STATE_HIGHLIGHTED;
  if (selected_ && !paths_[HOST_CONTROL_STATE_SELECTED].empty()) return HOST_CONTROL_STATE_SELECTED;
  return HOST_CONTROL_STATE_NORMAL;
}

void HostButton::refresh() { image_.setImagePath(paths_[shownState()]); }

void HostButton::touches(int32 phase, float x, float y) {
  HOST_RECTF f{};
  host_view_frame_f(view(), &f);
  const BOOL inside = x >= 0 && y >= 0 && x < f.width && y < f.height ? TRUE : FALSE;
  const BOOL was = highlighted_;
  // The highlight goes when the finger slides out and comes back when it returns, as each move is
  // judged afresh. Ending or cancelling always clears it.
  highlighted_ = (phase == HOST_TOUCH_BEGAN || phase == HOST_TOUCH_MOVED) && inside ? TRUE : FALSE;
  // The picture is set again only when the highlight changes, not on every move.
  if (was != highlighted_) refresh();
  // Runs last, with the button's state already settled, because the action may change or release
  // what the button belongs to.
  if (phase == HOST_TOUCH_ENDED && inside && onTouchUpInside) onTouchUpInside(this);
}

// Slider.

HostSlider::HostSlider(const HOST_RECTF &frame) : HostControl(frame) {}

// A running glide holds this as its user pointer, so it must stop before the slider goes.
HostSlider::~HostSlider() { host_transition_cancel(view()); }

// Stops any glide and shows the value at once, so shown_ and value_ agree afterwards.
void HostSlider::settle() {
  host_transition_cancel(view());
  shown_ = value_;
  setNeedsDisplay();
}

// One step of the glide, a straight line from from_ to value_: from 2 to 6 at progress 0.25 it
// shows 3. Only shown_ moves; value_ holds the target from the start.
void HostSlider::glide(HOST_VIEW *, float progress, void *user) {
  auto *s = static_cast<HostSlider *>(user);
  s->shown_ = s->from_ + (s->value_ - s->from_) * progress;
  s->setNeedsDisplay();
}

float HostSlider::clamp(float v) const {
  // Written as a negated comparison because every comparison with NaN is false, so NaN ends at the
  // minimum.
  if (!(v >= min_)) return min_;  // NaN too
  return v > max_ ? max_ : v;
}

void HostSlider::setMinimumValue(float v) {
  min_ = v;
  // A minimum above the maximum pushes it along: with a maximum of 1, setting a minimum of 5 makes
  // both 5. This keeps min_ <= max_ for clamp.
  if (max_ < min_) max_ = min_;
  value_ = clamp(value_);
  settle();
}

void HostSlider::setMaximumValue(float v) {
  max_ = v;
  // The mirror of the rule above: a maximum below the minimum pulls the minimum down with it.
  if (min_ > max_) min_ = max_;
  value_ = clamp(value_);
  settle();
}

// Setting from code does not call onValueChanged.
void HostSlider::setValue(float value, BOOL animated) {
  settle();  // a glide under way ends at its value first
  value_ = clamp(value);
  // With nothing to travel no transition is started.
  if (!animated || value_ == shown_) {
    settle();
    return;
  }
  // Start and target must both be in place before the transition runs, since glide reads them at
  // each step.
  from_ = shown_;
  host_transition_run(view(), HOST_SLIDER_MOVE_MS, &HostSlider::glide, this);
}

// Began, moved and ended all set the value, so a plain tap jumps there. A cancelled touch keeps
// the value reached so far.
void HostSlider::touches(int32 phase, float x, float) {
  if (phase == HOST_TOUCH_CANCELLED) return;
  HOST_RECTF f{};
  host_view_frame_f(view(), &f);
  if (f.width <= 0) return;
  // With a range of 0 to 10 and a width of 200, x = 50 gives 2.5. A finger beyond either end is
  // held at that end by clamp.
  value_ = clamp(min_ + (x / f.width) * (max_ - min_));
  settle();
  if (onValueChanged) onValueChanged(this);
}

void HostSlider::draw(SD_BITMAP *store, float) {
  // A track across the middle, blue up to the value, and a white thumb.
  const int32 mid = store->height / 2;
  // An empty range draws the thumb at the left end instead of dividing by zero.
  const float at = max_ > min_ ? (shown_ - min_) / (max_ - min_) : 0.0f;
  const int32 x = static_cast<int32>(at * static_cast<float>(store->width));
  const SD_RECT done{0, mid - 2, x, mid + 2};
  const SD_RECT rest{x, mid - 2, store->width, mid + 2};
  graphic_fill_bitmap(store, 0xFF3478F6u, &done);
  graphic_fill_bitmap(store, 0xFFB0B0B0u, &rest);
  const int32 r = std::min(store->height / 2, 20);
  // Cut at the store's sides, so at either end only the inner half of the thumb shows.
  const SD_RECT thumb{std::max(0, x - r), mid - r, std::min(store->width, x + r), mid + r};
  graphic_fill_bitmap(store, 0xFFFFFFFFu, &thumb);
}

// Picker.

HostPickerView::HostPickerView(const HOST_RECTF &frame) : HostControl(frame) {
  host_view_set_background_color(view(), 0xFFFFFFFFu);
  // No height until rows arrive; place gives the strip its real frame.
  const HOST_RECTF strip{0, 0, frame.width, 0};
  host_view_create_f(&strip, &strip_);
  // Touches on the rows reach the picker itself, which does the scrolling.
  host_view_set_user_interaction(strip_, FALSE);
  host_view_add_subview(view(), strip_);
}

HostPickerView::~HostPickerView() {
  // The scroll is stopped first, then the rows leave the strip, and only then is the strip
  // destroyed.
  host_transition_cancel(strip_);
  rows_.clear();
  host_view_destroy(strip_);
}

void HostPickerView::setDataSource(HostPickerViewDataSource *source) {
  // Only the pointer is kept, so the source must outlive its use here or be replaced with null.
  source_ = source;
  reloadAllComponents();
}

float HostPickerView::centreY() const {
  HOST_RECTF f{};
  host_view_frame_f(view(), &f);
  return f.height / 2;
}

void HostPickerView::reloadAllComponents() {
  rows_.clear();
  if (source_ == nullptr) return;
  HOST_RECTF f{};
  host_view_frame_f(view(), &f);
  const float h = source_->rowHeightForComponent(this, 0);
  // A height that is not positive falls back to 44, which also keeps the division in touches
  // valid.
  rowHeight_ = h > 0 ? h : 44.0f;
  float w = source_->widthForComponent(this, 0);
  if (w <= 0) w = f.width;
  // A negative count is treated as no rows.
  const int32 n = std::max(0, source_->numberOfRowsInComponent(this, 0));
  for (int32 r = 0; r < n; ++r) {
    std::unique_ptr<HostControl> v = source_->viewForRow(this, r, 0);
    if (v != nullptr) {
      const HOST_RECTF rf{(f.width - w) / 2, r * rowHeight_, w, rowHeight_};
      host_view_set_frame_f(v->view(), &rf);
      host_view_set_user_interaction(v->view(), FALSE);
      host_view_add_subview(strip_, v->view());
    }
    // A row without a view is stored as null all the same, so that the index stays the row number.
    rows_.push_back(std::move(v));
  }
  // The selection survives a reload where it can: row 5 with 3 rows left becomes row 2, and with
  // none left it becomes 0.
  selected_ = std::clamp(selected_, 0, std::max(0, n - 1));
  offset_ = selected_ * rowHeight_;
  place();
}

// Moves the strip so that offset_ lies on the centre line. Any scroll under way is cancelled
// first, so two never move the strip at once.
void HostPickerView::place(BOOL animated) {
  host_transition_cancel(strip_);
  HOST_RECTF f{};
  host_view_frame_f(view(), &f);
  // With the centre at 100, rows of 40 and row 2 chosen, offset_ is 80 and the strip goes to 100 -
  // 20 - 80 = 0; row 2 then covers 80 to 120, around the centre.
  const HOST_RECTF strip{0, centreY() - rowHeight_ / 2 - offset_, f.width, rowHeight_ * static_cast<float>(rows_.size())};
  if (animated) host_transition_move(strip_, &strip, HOST_PICKER_SCROLL_MS, nullptr, nullptr);
  else host_view_set_frame_f(strip_, &strip);
  if (indicator_) host_view_bring_subview_to_front(view(), strip_);
  setNeedsDisplay();
}

// Ignores rows out of range and the component number. The source is not told; only touches report
// a selection.
void HostPickerView::selectRow(int32 row, int32, BOOL animated) {
  if (row < 0 || row >= numberOfRows()) return;
  selected_ = row;
  offset_ = row * rowHeight_;
  place(animated);
}

int32 HostPickerView::selectedRowInComponent(int32 component) const { return component == 0 ? selected_ : -1; }

void HostPickerView::setShowsSelectionIndicator(BOOL on) {
  indicator_ = on ? TRUE : FALSE;
  setNeedsDisplay();
}

// May also be null for a valid row, when the source gave no view for it.
HostControl *HostPickerView::viewForRow(int32 row) const {
  if (row < 0 || row >= numberOfRows()) return nullptr;
  return rows_[static_cast<size_t>(row)].get();
}

void HostPickerView::touches(int32 phase, float, float y) {
  if (rows_.empty()) return;
  if (phase == HOST_TOUCH_BEGAN) {
    place();  // a scroll under way ends where it was going
    dragY_ = y;
    // The drag is measured from where it began, not from move to move, so rounding does not add
    // up.
    dragOffset_ = offset_;
    return;
  }
  const float last = (static_cast<float>(rows_.size()) - 1) * rowHeight_;
  // Dragging up raises the offset: begun at y = 150 with offset 40, a move to 120 gives 40 + 30 =
  // 70. The clamp stops the strip at the first and last rows.
  offset_ = std::clamp(dragOffset_ - (y - dragY_), 0.0f, last);
  if (phase == HOST_TOUCH_MOVED) {
    place();
    return;
  }
  // Ended or cancelled: to the nearest row, then one did-select.
  const int32 row = std::clamp(static_cast<int32>(std::lround(offset_ / rowHeight_)), 0, numberOfRows() - 1);
  // Rounds to the nearest row: an offset of 70 with rows of 40 is 1.75, so row 2. The selection is
  // set at once and only the strip still moves.
  selectRow(row, 0, TRUE);
  // Told even when the drag ends on the row already selected, and without waiting for the scroll
  // to finish.
  if (source_ != nullptr) source_->didSelectRow(this, row, 0);
}

void HostPickerView::draw(SD_BITMAP *store, float scale) {
  if (!indicator_) return;
  // The selection band's edges across the centre row.
  const int32 top = static_cast<int32>((centreY() - rowHeight_ / 2) * scale);
  const int32 bottom = static_cast<int32>((centreY() + rowHeight_ / 2) * scale);
  // Each edge is 2 pixels thick at any scale and lies inside the band.
  const SD_RECT a{0, top, store->width, top + 2};
  const SD_RECT b{0, bottom - 2, store->width, bottom};
  graphic_fill_bitmap(store, 0xFF8090A0u, &a);
  graphic_fill_bitmap(store, 0xFF8090A0u, &b);
}

// Alert.

HostAlertView::HostAlertView(const std::string &title, const std::string &message, HostAlertViewDelegate *delegate,
                             const std::string &cancelButtonTitle, const std::vector<std::string> &otherButtonTitles)
    : HostControl(HOST_RECTF{0, 0, 320, 480}), box_(HOST_RECTF{20, 160, 280, 150}),
      titleLabel_(HOST_RECTF{10, 10, 260, 24}), messageLabel_(HOST_RECTF{10, 40, 260, 50}), delegate_(delegate) {
  // Half-transparent black dims what is behind. The frames of the cover and the box are only
  // starting values that show replaces; the parts inside the box keep theirs.
  host_view_set_background_color(view(), 0x80000000u);
  host_view_set_background_color(box_.view(), 0xF0202A40u);
  host_view_set_user_interaction(box_.view(), TRUE);
  titleLabel_.setText(title);
  titleLabel_.setFont(host_bold_system_font(18));
  titleLabel_.setTextColor(0xFFFFFFFFu);
  titleLabel_.setTextAlignment(HOST_ALIGN_CENTER);
  messageLabel_.setText(message);
  messageLabel_.setFont(host_system_font(16));
  messageLabel_.setTextColor(0xFFFFFFFFu);
  messageLabel_.setTextAlignment(HOST_ALIGN_CENTER);
  // Lets the message wrap instead of running out of the box.
  messageLabel_.setNumberOfLines(0);
  host_view_add_subview(view(), box_.view());
  host_view_add_subview(box_.view(), titleLabel_.view());
  host_view_add_subview(box_.view(), messageLabel_.view());
  std::vector<std::string> titles;
  // The cancel button, when there is one, takes index 0 and the others follow; with an empty
  // cancel title the first other button is 0.
  if (!cancelButtonTitle.empty()) titles.push_back(cancelButtonTitle);
  titles.insert(titles.end(), otherButtonTitles.begin(), otherButtonTitles.end());
  // At least 1, so that an alert without buttons does not divide by zero.
  const float n = static_cast<float>(titles.empty() ? 1 : titles.size());
  // The buttons share 260 points with gaps of 10: two are (260 - 10) / 2 = 125 wide, at x = 10 and
  // 145, ending at 270 in the box of 280.
  const float w = (260.0f - 10.0f * (n - 1)) / n;
  for (size_t i = 0; i < titles.size(); ++i) {
    auto b = std::make_unique<HostButton>(HOST_RECTF{10 + static_cast<float>(i) * (w + 10), 100, w, 40});
    b->setTitle(titles[i]);
    host_view_set_background_color(b->view(), 0xFF3A4A6Au);
    const int32 index = static_cast<int32>(i);
    // The index captured here is the one the delegate receives.
    b->onTouchUpInside = [this, index](HostButton *) { clicked(index); };
    host_view_add_subview(box_.view(), b->view());
    buttons_.push_back(std::move(b));
  }
}

// Labels, box and buttons destroy their own views after this body, so all are detached first; the
// key handler goes before anything else.
HostAlertView::~HostAlertView() {
  host_input_remove_key_handler(_key, this);
  for (auto &b : buttons_) host_view_remove_from_superview(b->view());
  host_view_remove_from_superview(titleLabel_.view());
  host_view_remove_from_superview(messageLabel_.view());
  host_view_remove_from_superview(box_.view());
}

void HostAlertView::show() {
  HOST_VIEW *key = host_view_key_window();
  // Without a key window there is nothing to show in, and the alert stays invisible.
  if (key == nullptr) return;
  HOST_RECTF f{};
  host_view_frame_f(key, &f);
  // Covers the whole window, so touches beside the box land on the alert and not on the views
  // below.
  const HOST_RECTF cover{0, 0, f.width, f.height};
  host_view_set_frame_f(view(), &cover);
  const HOST_RECTF box{(f.width - 280) / 2, (f.height - 150) / 2, 280, 150};
  host_view_set_frame_f(box_.view(), &box);
  host_view_add_subview(key, view());
  // Removed before it is added, so showing twice leaves a single registration.
  host_input_remove_key_handler(_key, this);
  host_input_add_key_handler(_key, this);
}

// While the alert is visible every key is answered as used, so none goes on to what lies below;
// Return presses the first button.
BOOL HostAlertView::_key(int32 key, void *self) {
  auto *alert = static_cast<HostAlertView *>(self);
  if (!alert->isVisible()) return FALSE;
  if (key == HOST_KEY_RETURN && !alert->buttons_.empty()) alert->clicked(0);
  // The alert may be gone by now if the delegate released it, so nothing of it is read here.
  return TRUE;
}

// Being in a superview is the whole test: show adds the view and clicked removes it, so no
// separate flag can fall out of step.
BOOL HostAlertView::isVisible() const { return host_view_superview(view()) != nullptr ? TRUE : FALSE; }

HostButton *HostAlertView::buttonAt(int32 index) const {
  if (index < 0 || index >= numberOfButtons()) return nullptr;
  return buttons_[static_cast<size_t>(index)].get();
}

void HostAlertView::clicked(int32 index) {
  // The view and the key handler go before the delegate is told, so a delegate that shows the
  // alert again does not have that undone here.
  host_view_remove_from_superview(view());
  host_input_remove_key_handler(_key, this);
  // The delegate may release the alert: nothing of ours after it.
  if (delegate_ != nullptr) delegate_->alertViewClickedButtonAtIndex(this, index);
}
