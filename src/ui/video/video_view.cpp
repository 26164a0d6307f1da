// The video view: the renderer's offscreen picture shown through the compositor, subtitle views
// on top, TV-out to the external screen.
#include "ui/video/video_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "graphics/pixels/drawing.h"
#include "graphics/text/qv_text.h"
#include "graphics/text/text_env.h"
#include "host/core/host_loop.h"
#include "host/core/host_screen.h"
#include "host/core/host_screens.h"
#include "host/ui/window/host_display.h"
#include "host/ui/views/host_view.h"
#include "platform/console.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "player/base/oxa_base.h"

// The subtitle text label: centred text in the default face at a point size and colour.
struct VIDEO_SUBTITLE_LABEL {
  // The view is also the owner of this record: destroying it runs _label_released, which deletes
  // the record.
  HOST_VIEW *view = nullptr;
  std::string text;
  float points = 17.0f;
  // 0 is plain, 1 is passed on to create_logfont, and other values turn on italic in _label_draw.
  int32 effect = 0;
  // Red, green, blue, alpha, each from 0 to 1.
  float rgba[4] = {0, 0, 0, 1};
};

// The subtitle picture view: RGBA premultiplied-last pixels kept as BGRA, scaled to fill.
struct VIDEO_SUBTITLE_IMAGE {
  HOST_VIEW *view = nullptr;
  // Owned by this record and replaced by each render_video_subtitle_image call; while it is null
  // nothing is drawn.
  SD_BITMAP *picture = nullptr;
};

namespace {

// Called with 1 when the picture has moved to the external screen and with 0 when a screen
// disconnects; null means nobody is told.
VIDEO_VIEW_CONTROL_HOOK g_control_hook = nullptr;

void _show_control_forever(int32 mode) {
  if (g_control_hook != nullptr) g_control_hook(mode);
}

// Views travel as WidgetView pointers.
VideoView *V(void *view) { return static_cast<VideoView *>(static_cast<WidgetView *>(view)); }

HOST_RECTF _rectf(const SD_RECT &r) {
  return HOST_RECTF{static_cast<float>(r.left), static_cast<float>(r.top), static_cast<float>(r.right - r.left),
                    static_cast<float>(r.bottom - r.top)};
}

// Clamps before scaling so that an out-of-range value cannot wrap in the byte; 0.5 gives 127.5,
// which rounds to 128.
uint8 _channel(float v) { return static_cast<uint8>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

void _label_draw(HOST_VIEW *view, void *owner, const HOST_RECTF *) {
  auto *label = static_cast<VIDEO_SUBTITLE_LABEL *>(owner);
  SD_BITMAP *store = host_view_backing_store(view);
  if (store == nullptr || label->text.empty()) return;
  // The store's own pixels per point: the screen's scale, 1 on the external screen.
  HOST_RECTF f{};
  host_view_frame_f(view, &f);
  const float scale = f.width > 0 ? static_cast<float>(store->width) / f.width : 1.0f;
  // A 400-pixel store over a 200-point frame has scale 2, so 17 points ask for size 34.
  SD_LOGFONT *lf = create_logfont(static_cast<int32>(std::lround(label->points * scale)),
                                  label->effect == 1 ? 1 : 0, "");
  if (lf == nullptr) return;
  if (label->effect != 0 && label->effect != 1) lf->italic = 1;
  // The text environment takes alpha in the top byte, then red, green and blue: the default opaque
  // black packs to 0xFF000000.
  const uint32 color = (static_cast<uint32>(_channel(label->rgba[3])) << 24) |
                       (static_cast<uint32>(_channel(label->rgba[0])) << 16) |
                       (static_cast<uint32>(_channel(label->rgba[1])) << 8) | _channel(label->rgba[2]);
  QV_TEXTENV *env = create_textenv_ex(lf, color, 0, 0, TEXT_ALIGN_CENTER);
  // Released before env is tested, so the failure path frees it too.
  destroy_logfont(lf);
  if (env == nullptr) return;
  const SD_RECT all{0, 0, store->width, store->height};
  // A subtitle's hard line breaks make lines of their own.
  const bool lines = label->text.find('\n') != std::string::npos;
  (lines ? draw_text_multi_line : draw_text_single_line)(store, env, label->text.c_str(),
                                                         static_cast<int32>(label->text.size()), &all);
  destroy_textenv(env);
}

void _label_released(void *owner) { delete static_cast<VIDEO_SUBTITLE_LABEL *>(owner); }

void _image_draw(HOST_VIEW *view, void *owner, const HOST_RECTF *) {
  auto *image = static_cast<VIDEO_SUBTITLE_IMAGE *>(owner);
  SD_BITMAP *store = host_view_backing_store(view);
  const SD_BITMAP *pic = image->picture;
  if (store == nullptr || pic == nullptr || pic->width <= 0 || pic->height <= 0) return;
  for (int32 y = 0; y < store->height; ++y) {
    // Nearest-row scaling: with a store 100 rows high and a picture of 50, row 75 reads row 37.
    // The product is taken in 64 bits so it cannot overflow, and y below the store height keeps sy
    // inside the picture.
    const int32 sy = static_cast<int32>(static_cast<int64>(y) * pic->height / store->height);
    uint8 *d = store->pixels + static_cast<size_t>(y) * static_cast<size_t>(store->pitch);
    const uint8 *s = pic->pixels + static_cast<size_t>(sy) * static_cast<size_t>(pic->pitch);
    for (int32 x = 0; x < store->width; ++x) {
      const int32 sx = static_cast<int32>(static_cast<int64>(x) * pic->width / store->width);
      // Pixels are copied with their alpha and not blended, so whatever the store held before is
      // replaced.
      std::memcpy(d + static_cast<size_t>(x) * 4, s + static_cast<size_t>(sx) * 4, 4);
    }
  }
}

void _image_released(void *owner) {
  auto *image = static_cast<VIDEO_SUBTITLE_IMAGE *>(owner);
  if (image->picture != nullptr) destroy_bitmap(image->picture);
  delete image;
}

// Frame slots are made on the render thread: pool memory under a bound bitmap record, since the
// bitmap module's own allocation keeps a process-wide tally for the main thread.
SD_BITMAP *_slot_make(int32 width, int32 height) {
  const int64 bytes = bitmap_buffer_bytes(width, height);
  void *pixels = nullptr;
  // The count must be positive and fit an int32, which also makes the cast to uint32 lossless.
  if (bytes <= 0 || bytes > 0x7FFFFFFF || sd_malloc(static_cast<uint32>(bytes), &pixels) != SUCCESS) return nullptr;
  SD_BITMAP *slot = create_bitmap_bind(width, height, width * 4, static_cast<uint8 *>(pixels));
  // The record only binds the pixels, so when it cannot be made they still belong to this
  // function.
  if (slot == nullptr) sd_free(pixels);
  return slot;
}

void _slot_free(SD_BITMAP *slot) {
  if (slot == nullptr) return;
  // The pixels came from _slot_make's own sd_malloc and are freed apart from the record, while the
  // record can still be read for their address.
  sd_free(slot->pixels);
  destroy_bitmap(slot);
}

}  // namespace

void video_view_set_control_hook(VIDEO_VIEW_CONTROL_HOOK hook) { g_control_hook = hook; }

VideoView *VideoView::initWithFrame(HOST_VIEW *parent, const SD_RECT *rect, int32 visible, struct tagWIDGET *widget,
                                    int32 attributes) {
  // No draw callback: the view draws no widget canvas over its picture.
  static const HOST_VIEW_CALLBACKS callbacks{nullptr, _layout, _touches, _released};
  auto *vv = new VideoView();
  if (!vv->_attach(parent, rect, visible, widget, attributes, &callbacks)) {
    delete vv;
    return nullptr;
  }
  // The compositor fetches the picture through this pair; _acquire returns with frame_lock_ held
  // and _release_frame lets it go.
  const HOST_VIEW_CONTENT content{_acquire, _release_frame, vv};
  host_view_set_content(vv->hostView(), &content);
  host_nc_add_observer(vv, _screen_note, HOST_SCREEN_DID_CONNECT, nullptr);
  host_nc_add_observer(vv, _screen_note, HOST_SCREEN_DID_DISCONNECT, nullptr);
  // The observers report only changes from here on, so the present screen state is checked once by
  // hand.
  vv->update_TVout();
  return vv;
}

// Runs when the host view's memory goes: the host view itself is gone already.
VideoView::~VideoView() {
  // Done first, so that no screen notification reaches an object already being taken apart.
  host_nc_remove_observer(this, nullptr, nullptr);
  if (tv_window_ != nullptr) host_view_destroy(tv_window_);
  tv_window_ = nullptr;
  destory_video_subtitle();
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The renderer goes before the slots because its layer calls _present, which writes into them.
    es2_renderer_destroy(render_);
    render_ = nullptr;
    if (buffer_ != nullptr) sd_free(buffer_);
    buffer_ = nullptr;
  }
  for (SD_BITMAP *&slot : slots_) {
    _slot_free(slot);
    slot = nullptr;
  }
}

// Renderbuffer size: bounds x screen scale, or the TV window's own pixels on the external screen.
void VideoView::_resize_layer_locked() {
  // The caller holds lock_, since both layer_ and render_ are touched here.
  HOST_RECTF f{};
  host_view_frame_f(hostView(), &f);
  // A 320x180 view on a screen of scale 2 gives a 640x360 layer, and the same view with a TV
  // window gives 320x180. The test is on tv_window_ and not on is_tvout_running_, which is why
  // destory_TVout clears the pointer around its layout.
  const float scale = tv_window_ != nullptr ? 1.0f : static_cast<float>(std::max(1, host_screen_scale()));
  layer_.width = static_cast<int32>(f.width * scale);
  layer_.height = static_cast<int32>(f.height * scale);
  layer_.present = _present;
  layer_.user = this;
  // An empty layer is not passed on, so the renderer keeps its former size while the view has no
  // area.
  if (render_ != nullptr && layer_.width > 0 && layer_.height > 0) render_->resizeFromLayer(&layer_);
}

int32 VideoView::set_video_rect(const SD_RECT *dst, const SD_RECT *src, int32 own) {
  std::lock_guard<std::mutex> guard(lock_);
  // The rectangles are remembered only as a pair. destory_TVout puts the picture back with them,
  // and the frame length check and the buffer pitch use the source one.
  if (dst != nullptr && src != nullptr) {
    video_rect_ = *dst;
    video_src_rect_ = *src;
  }
  // Each call drops the old buffer, so a pointer taken from get_video_buffer earlier is dead after
  // this.
  if (buffer_ != nullptr) sd_free(buffer_);
  buffer_ = nullptr;
  // The renderer is made on the first call, and sized at once because no layout need follow.
  if (render_ == nullptr) {
    render_ = ES2Renderer::create();
    if (render_ == nullptr) return 1;
    _resize_layer_locked();
  }
  SD_RECT t_rect{};
  const SD_RECT *to = dst;
  HOST_SCREEN_MODE mode{};
  // On the external screen the picture takes the whole mode whatever dst says; video_rect_ still
  // keeps the requested place for the return to the main screen.
  if (is_tvout_running_ && host_screen_current_mode(HOST_SCREEN_EXTERNAL, &mode) == SUCCESS) {
    t_rect = SD_RECT{0, 0, mode.width, mode.height};
    to = &t_rect;
    sd_console("[TVOUT %p] set_video_rect reset vv t_rect(%d,%d,%d,%d)\n", static_cast<void *>(this),
            t_rect.left, t_rect.top, t_rect.right, t_rect.bottom);
  }
  // set_video_shape only stores its values; this is where they reach the renderer, ahead of the
  // rectangle they apply to.
  render_->set_picture_shape(shape_[0], shape_[1], shape_[2]);
  const int32 r = render_->set_video_rect(to, src);
  if (r != 0) return r;
  own_buffer_ = own;
  if (own && src != nullptr) {
    // Four bytes per pixel, multiplied in 64 bits: a 640x360 source needs 921600. An empty or
    // inverted rectangle, or one over the int32 range, fails as INVALID_ARGUMENT.
    const int64 bytes = static_cast<int64>(src->bottom - src->top) * (src->right - src->left) * 4;
    void *mem = nullptr;
    const int32 e = bytes > 0 && bytes <= 0x7FFFFFFF ? sd_calloc(static_cast<uint32>(bytes), &mem) : INVALID_ARGUMENT;
    if (e != SUCCESS) {
      // Without its buffer the setup is undone altogether, so has_video_rect answers 0 and a later
      // call starts from a new renderer.
      es2_renderer_destroy(render_);
      render_ = nullptr;
      return sd_pass_err(e);
    }
    buffer_ = static_cast<char *>(mem);
  }
  // Passes on the logo and subtitle that were set while there was no renderer to take them.
  render_->set_video_logo(&video_logo_rect_, video_logo_buffer_, &video_logo_size_);
  render_->set_video_subtitle(&video_subtitle_rect_, video_subtitle_buffer_, &video_subtitle_size_);
  return 0;
}

// The own buffer when there is one; else the given frame when it holds every byte the renderer
// reads for the current picture layout (and at least one line of four-byte pixels).
int32 VideoView::_render_locked(const char *pixels, int32 length, int32 ly, int32 lu, int32 lv) {
  if (render_ == nullptr) return 0;
  const char *draw = nullptr;
  if (own_buffer_ && buffer_ != nullptr) {
    draw = buffer_;
  } else if (pixels != nullptr && ly >= 0 && lu >= 0 && lv >= 0) {
    const int32 sw = video_src_rect_.right - video_src_rect_.left;
    const int32 sh = video_src_rect_.bottom - video_src_rect_.top;
    int32 type = 0;
    oxa_get_video_frame_type(&type);
    // A source 640 wide needs at least 2560 bytes, even when the layout's own length comes out
    // smaller.
    const int64 need = std::max<int64>(static_cast<int64>(sw) * 4, es2_frame_length(type, ly, lu, lv, sw, sh));
    if (length >= 0 && length >= need) draw = pixels;
  }
  // A missing or short frame is skipped without an error: the result is 0, as for a drawn one.
  if (draw == nullptr) return 0;
  // The comma drops the renderer's own result, so callers get 0 here too. In the other mode the
  // frame is only loaded, and drawing waits for _acquire.
  if (!_later_locked()) return render_->render_buffer(draw, ly, lu, lv), 0;
  if (render_->load_buffer(draw, ly, lu, lv) == 0) _taken_locked();
  return 0;
}

// Headless nothing shows the picture until the frame is read: the frame is only loaded.
bool VideoView::_later_locked() { return host_display_on_demand() != FALSE; }

// A frame loaded for a later draw counts as presented: the next read of the content shows it.
void VideoView::_taken_locked() {
  // Set before the change is announced, so the read that follows finds the frame waiting; _acquire
  // clears it.
  pending_ = true;
  {
    // Taken inside lock_, the same order as in _present. Code that holds both must keep that order
    // or the two threads can deadlock.
    std::lock_guard<std::mutex> guard(frame_lock_);
    ++presented_;
  }
  host_view_content_changed();
}

int32 VideoView::render_video(const char *pixels, int32 length, int32 ly, int32 lu, int32 lv) {
  std::lock_guard<std::mutex> guard(lock_);
  return _render_locked(pixels, length, ly, lu, lv);
}

int32 VideoView::render_video_planes(const char *const planes[3], int32 ly, int32 lu, int32 lv) {
  std::lock_guard<std::mutex> guard(lock_);
  // The view's own buffer wins over the given planes, just as it does over a packed frame.
  if (own_buffer_ && buffer_ != nullptr) return _render_locked(nullptr, 0, ly, lu, lv);
  int32 type = 0;
  oxa_get_video_frame_type(&type);
  // Planes are drawn only for frame type 3 with ly, lu and lv all positive; otherwise the call
  // does nothing and returns 0.
  if (render_ == nullptr || planes == nullptr || planes[0] == nullptr || type != 3 || ly <= 0 || lu <= 0 || lv <= 0)
    return 0;
  if (!_later_locked()) return render_->render_planes(planes, ly, lu, lv), 0;
  if (render_->load_planes(planes, ly, lu, lv) == 0) _taken_locked();
  return 0;
}

int32 VideoView::render_subtitle_pic(const char *pixels) {
  std::lock_guard<std::mutex> guard(lock_);
  if (pixels != nullptr && render_ != nullptr) render_->render_subtitle_pic(pixels);
  return 0;
}

int32 VideoView::set_video_shape(int32 sar_num, int32 sar_den, int32 turn) {
  std::lock_guard<std::mutex> guard(lock_);
  // Stored only: a picture already set up keeps its shape until the next set_video_rect.
  shape_[0] = sar_num;
  shape_[1] = sar_den;
  shape_[2] = turn;
  return 0;
}

int32 VideoView::set_video_size_mode(int32 mode) {
  std::lock_guard<std::mutex> guard(lock_);
  return render_ != nullptr ? render_->set_size_mode(mode) : 1;
}

int32 VideoView::get_video_size_mode() {
  std::lock_guard<std::mutex> guard(lock_);
  // -1 says there is no renderer, while the plain function of this name gives 0 for a null view.
  return render_ != nullptr ? render_->get_size_mode() : -1;
}

int32 VideoView::refresh_video() {
  std::lock_guard<std::mutex> guard(lock_);
  return render_ != nullptr ? render_->refresh_video() : 0;
}

int32 VideoView::open_video_subtitle() {
  std::lock_guard<std::mutex> guard(lock_);
  return render_ != nullptr ? render_->open_video_subtitle() : 1;
}

int32 VideoView::close_video_subtitle() {
  std::lock_guard<std::mutex> guard(lock_);
  return render_ != nullptr ? render_->close_video_subtitle() : 1;
}

int32 VideoView::set_video_ps(int32 brightness, int32 contrast, int32 saturation) {
  std::lock_guard<std::mutex> guard(lock_);
  return render_ != nullptr ? render_->set_video_ps(brightness, contrast, saturation) : 1;
}

int32 VideoView::set_video_logo(const SD_RECT *rect, const char *pixels, const SD_SIZE *size) {
  std::lock_guard<std::mutex> guard(lock_);
  if (render_ != nullptr) return render_->set_video_logo(rect, pixels, size);
  if (rect != nullptr) video_logo_rect_ = *rect;
  // The pointer is kept, not the pixels, so the caller's memory must last until set_video_rect has
  // passed it on.
  video_logo_buffer_ = pixels;
  if (size != nullptr) video_logo_size_ = *size;
  return 0;
}

int32 VideoView::set_video_subtitle(const SD_RECT *rect, const char *pixels, const SD_SIZE *size) {
  std::lock_guard<std::mutex> guard(lock_);
  if (render_ != nullptr) return render_->set_video_subtitle(rect, pixels, size);
  if (rect != nullptr) video_subtitle_rect_ = *rect;
  video_subtitle_buffer_ = pixels;
  if (size != nullptr) video_subtitle_size_ = *size;
  return 0;
}

int32 VideoView::has_video_rect() {
  std::lock_guard<std::mutex> guard(lock_);
  // True from the first set_video_rect that made a renderer, until a failed buffer allocation
  // removes it.
  return render_ != nullptr ? 1 : 0;
}

char *VideoView::get_video_buffer() {
  std::lock_guard<std::mutex> guard(lock_);
  // The lock covers only the read of the pointer. The buffer itself lives until the next
  // set_video_rect or the end of the view, and is null when the view has none of its own.
  return buffer_;
}

int32 VideoView::get_video_buffer_mempitch() {
  std::lock_guard<std::mutex> guard(lock_);
  // Taken from the source rectangle, so it is given even when there is no buffer: 640 pixels make
  // 2560 bytes.
  return (video_src_rect_.right - video_src_rect_.left) * 4;
}

void VideoView::layoutSubviews() {
  std::lock_guard<std::mutex> guard(lock_);
  if (render_ == nullptr) return;
  _resize_layer_locked();
  // The own buffer still holds its picture and can be drawn again at the new size. Frames passed
  // in by callers are not kept, so there is nothing to repeat for them; the zero arguments are
  // harmless because the buffer is chosen before they are looked at.
  if (own_buffer_ && buffer_ != nullptr) _render_locked(nullptr, 0, 0, 0, 0);
}

void VideoView::_layout(HOST_VIEW *, void *owner) { static_cast<VideoView *>(owner)->layoutSubviews(); }

void VideoView::_screen_note(void *observer, const HOST_NOTE *note) {
  auto *vv = static_cast<VideoView *>(observer);
  if (std::strcmp(note->name, HOST_SCREEN_DID_CONNECT) == 0) {
    // The hook is not called here, as update_TVout calls it itself once the picture has really
    // moved.
    vv->update_TVout();
  } else {
    vv->update_TVout();
    _show_control_forever(0);
  }
}

// Render thread, under the view lock: the picture goes into the back slot, then the slots swap.
void VideoView::_present(void *user, const uint8 *bgra, int32 width, int32 height) {
  auto *vv = static_cast<VideoView *>(user);
  int32 back = 0;
  {
    std::lock_guard<std::mutex> guard(vv->frame_lock_);
    // front_ is negative until a first picture exists, and then slot 0 is filled first. After that
    // the slots alternate.
    back = vv->front_ == 0 ? 1 : 0;
  }
  SD_BITMAP *&slot = vv->slots_[back];
  // Slots are reused while the size stays the same. If a new one cannot be made the back slot is
  // left null and front_ unchanged, so the previous picture stays on show.
  if (slot == nullptr || slot->width != width || slot->height != height) {
    _slot_free(slot);
    slot = _slot_make(width, height);
    if (slot == nullptr) return;
  }
  // Copied without frame_lock_: a reader holds that lock while it uses the front slot, and this is
  // the other one. Source rows are packed, while the slot goes by its own pitch.
  for (int32 y = 0; y < height; ++y) {
    std::memcpy(slot->pixels + static_cast<size_t>(y) * static_cast<size_t>(slot->pitch),
                bgra + static_cast<size_t>(y) * static_cast<size_t>(width) * 4, static_cast<size_t>(width) * 4);
  }
  {
    // The swap waits here for a reader that is still using the front slot, so the next call can
    // overwrite that slot.
    std::lock_guard<std::mutex> guard(vv->frame_lock_);
    vv->front_ = back;
    ++vv->drawn_;
    // A frame drawn on behalf of _acquire was already counted by _taken_locked, so only drawn_
    // rises for it.
    if (!vv->drawing_taken_) ++vv->presented_;
  }
  // The content is being read at this moment, so announcing a change would only ask for one more
  // read.
  if (vv->drawing_taken_) return;
  host_view_content_changed();
  host_loop_wakeup();
}

// Draws a loaded frame if one is waiting, then returns the front slot, or null before the first
// picture.
const SD_BITMAP *VideoView::_acquire(void *user) {
  auto *vv = static_cast<VideoView *>(user);
  {
    std::lock_guard<std::mutex> guard(vv->lock_);
    if (vv->pending_ && vv->render_ != nullptr) {
      vv->pending_ = false;
      // Marks the _present made from within refresh_video as this read's own. The flag is changed
      // only under lock_.
      vv->drawing_taken_ = true;
      vv->render_->refresh_video();
      vv->drawing_taken_ = false;
    }
  }
  // Left locked on return, also when the result is null, so each call must be followed by
  // _release_frame on the same thread. It is taken after lock_ has been let go, because _present
  // needs it during the draw above.
  vv->frame_lock_.lock();
  return vv->front_ >= 0 ? vv->slots_[vv->front_] : nullptr;
}

void VideoView::_release_frame(void *user) { static_cast<VideoView *>(user)->frame_lock_.unlock(); }

uint32 VideoView::presented_frames() const {
  std::lock_guard<std::mutex> guard(frame_lock_);
  return presented_;
}

uint32 VideoView::drawn_frames() const {
  std::lock_guard<std::mutex> guard(frame_lock_);
  return drawn_;
}

// TV-out.

int32 VideoView::detect_TVout() { return host_screens_count() > 1 ? 1 : 0; }

int32 VideoView::setup_TVout(int32 flag) {
  is_tvout_enable_ = flag;
  // Also runs when TV-out is switched off while active, since update_TVout is what takes it down.
  if (is_tvout_enable_ || is_tvout_running_) update_TVout();
  return 0;
}

int32 VideoView::update_TVout() {
  // Starts from nothing each time, so a repeated call or a changed screen never leaves a second TV
  // window.
  destory_TVout();
  is_tvout_running_ = 0;
  if (is_tvout_enable_ && detect_TVout()) {
    const int32 modes = host_screen_mode_count(HOST_SCREEN_EXTERNAL);
    HOST_SCREEN_MODE mode{};
    // Picks the last mode of the list, index 2 of 3, and then reads back the mode in force for the
    // sizes below.
    if (modes > 0 && host_screen_set_current_mode(HOST_SCREEN_EXTERNAL, modes - 1) == SUCCESS &&
        host_screen_current_mode(HOST_SCREEN_EXTERNAL, &mode) == SUCCESS) {
      const HOST_FRAME frame{0, 0, mode.width, mode.height};
      if (host_view_create(&frame, &tv_window_) == SUCCESS) {
        host_view_set_screen(tv_window_, HOST_SCREEN_WINDOW_EXTERNAL);
        host_view_make_key_and_visible(tv_window_);
        // Must be noted before the view moves under the TV window, as destory_TVout returns it to
        // this parent.
        if (org_SuperView_ == nullptr) org_SuperView_ = host_view_superview(hostView());
        {
          std::lock_guard<std::mutex> guard(lock_);
          if (render_ != nullptr) {
            const SD_RECT d{0, 0, mode.width, mode.height};
            // Updates only the renderer; video_rect_ keeps the main screen's rectangle.
            render_->update_video_rect(&d, &video_src_rect_);
          }
        }
        // tv_window_ is set by now, so a layout caused by this sizes the layer at scale 1.
        host_view_set_frame(hostView(), &frame);
        // Has to come before calc_zoom_scale, which answers 1 as long as TV-out is not running.
        is_tvout_running_ = 1;
        calc_zoom_scale();
        if (subtitle_lable_ != nullptr) {
          set_video_subtitle_attribute(nullptr, subt_font_effect_, subt_font_size_, subt_font_color_);
        }
        host_view_add_subview(tv_window_, hostView());
        _show_control_forever(1);
        return 1;
      }
    }
  }
  // TV-out is off or could not start: the zoom returns to 1 and the label to its plain font size.
  calc_zoom_scale();
  if (subtitle_lable_ != nullptr) set_video_subtitle_attribute(nullptr, subt_font_effect_, subt_font_size_, subt_font_color_);
  return 0;
}

int32 VideoView::destory_TVout() {
  if (tv_window_ == nullptr) return 0;
  if (host_view_subview_count(tv_window_) > 0) {
    HOST_VIEW *last = host_view_subview_at(tv_window_, host_view_subview_count(tv_window_) - 1);
    HOST_RECTF bounds{};
    if (org_SuperView_ != nullptr && host_view_frame_f(org_SuperView_, &bounds) == SUCCESS) {
      // Only the parent's size is used; the view is placed at its top left corner.
      const HOST_RECTF f{0, 0, bounds.width, bounds.height};
      HOST_VIEW *tv = tv_window_;
      tv_window_ = nullptr;  // the layout below sizes the layer for the main screen
      host_view_set_frame_f(last, &f);
      tv_window_ = tv;
    }
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (render_ != nullptr) render_->update_video_rect(&video_rect_, &video_src_rect_);
  }
  // Taken out before the window is destroyed so that it no longer hangs below it; index 0 puts it
  // under its siblings.
  if (org_SuperView_ != nullptr) host_view_insert_subview_at(org_SuperView_, hostView(), 0);
  host_view_destroy(tv_window_);
  tv_window_ = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Repeated now that tv_window_ is null for good, so the layer has the main screen's scale even
    // if no layout ran above.
    _resize_layer_locked();
  }
  return 0;
}

// Subtitle views.

HOST_VIEW *VideoView::subtitle_label_view() const { return subtitle_lable_ != nullptr ? subtitle_lable_->view : nullptr; }
HOST_VIEW *VideoView::subtitle_image_view() const {
  return subtitle_imageview_ != nullptr ? subtitle_imageview_->view : nullptr;
}
std::string VideoView::subtitle_text() const { return subtitle_lable_ != nullptr ? subtitle_lable_->text : std::string(); }
float VideoView::subtitle_font_points() const { return subtitle_lable_ != nullptr ? subtitle_lable_->points : 0.0f; }

int32 VideoView::create_video_subtitle(int32 kind) {
  HOST_VIEW *made = nullptr;
  if (kind == 0) {
    // One view of each kind at most: a second request fails with -1, as does an unknown kind.
    if (subtitle_lable_ != nullptr) return -1;
    const HOST_FRAME frame{0, 0, 200, 50};
    if (host_view_create(&frame, &made) != SUCCESS) return -1;
    subtitle_lable_ = new VIDEO_SUBTITLE_LABEL();
    subtitle_lable_->view = made;
    static const HOST_VIEW_CALLBACKS label{_label_draw, nullptr, nullptr, _label_released};
    // From here the host view owns the record and deletes it through the released callback.
    host_view_set_owner(made, subtitle_lable_, &label);
  } else if (kind == 1) {
    if (subtitle_imageview_ != nullptr) return -1;
    // Has no area until a location or a rectangle is given.
    const HOST_FRAME frame{0, 0, 0, 0};
    if (host_view_create(&frame, &made) != SUCCESS) return -1;
    subtitle_imageview_ = new VIDEO_SUBTITLE_IMAGE();
    subtitle_imageview_->view = made;
    static const HOST_VIEW_CALLBACKS image{_image_draw, nullptr, nullptr, _image_released};
    host_view_set_owner(made, subtitle_imageview_, &image);
  } else {
    return -1;
  }
  // Clear background and not opaque, so the video shows around the subtitle.
  host_view_set_background_color(made, 0);
  host_view_set_opaque(made, FALSE);
  host_view_add_subview(hostView(), made);
  host_view_bring_subview_to_front(hostView(), made);
  host_view_set_needs_display(made, nullptr);
  return 0;
}

int32 VideoView::destory_video_subtitle() {
  // Each record goes with its host view (the released callback).
  if (subtitle_lable_ != nullptr) host_view_destroy(subtitle_lable_->view);
  if (subtitle_imageview_ != nullptr) host_view_destroy(subtitle_imageview_->view);
  subtitle_lable_ = nullptr;
  subtitle_imageview_ = nullptr;
  return 0;
}

float VideoView::calc_zoom_scale() {
  zoom_ = 1.0f;
  if (!is_tvout_running_ || tv_window_ == nullptr) return zoom_;
  HOST_FRAME b{};
  host_screen_bounds(&b);
  float W = static_cast<float>(b.width), H = static_cast<float>(b.height);
  const float longer = std::max(W, H);
  // A main screen with a longer side of 480 or 960 is measured as 480x320, so both give the same
  // zoom.
  if (std::fabs(longer - 480.0f) < 0.000001f || std::fabs(longer - 960.0f) < 0.000001f) {
    W = 480.0f;
    H = 320.0f;
  }
  HOST_RECTF tv{};
  host_view_frame_f(tv_window_, &tv);
  // The smaller ratio keeps the scaled layout inside the window: 1280x720 over 480x320 gives 2.67
  // and 2.25, so 2.25 is used.
  if (W > 0 && H > 0) zoom_ = std::min(tv.width / W, tv.height / H);
  return zoom_;
}

HOST_RECTF VideoView::conv_frame_size(HOST_RECTF frame) {
  if (!is_tvout_running_ || tv_window_ == nullptr) return frame;
  // Position and size grow alike: at zoom 2.25 an x of 10 becomes 22.5.
  return HOST_RECTF{frame.x * zoom_, frame.y * zoom_, frame.width * zoom_, frame.height * zoom_};
}

int32 VideoView::set_video_subtitle_attribute(const SD_RECT *rect, int32 effect, uint32 size, uint32 color) {
  // Remembered unscaled, so update_TVout can apply the same style again under another zoom.
  subt_font_effect_ = effect;
  subt_font_size_ = size;
  subt_font_color_ = color;
  calc_zoom_scale();
  auto place = [&](HOST_VIEW *view) {
    HOST_RECTF f{};
    if (rect != nullptr) f = _rectf(*rect);
    else host_view_frame_f(view, &f);
    f = conv_frame_size(f);
    host_view_set_frame_f(view, &f);
  };
  if (subtitle_lable_ != nullptr) {
    place(subtitle_lable_->view);
    subtitle_lable_->effect = effect;
    // Size 16 at zoom 2.25 becomes 36 points; _label_draw then turns points into pixels.
    subtitle_lable_->points = static_cast<float>(size) * zoom_;
    // The argument has red in the top byte and alpha in the lowest: 0xFF0000FF is opaque red,
    // which _label_draw repacks as 0xFFFF0000.
    subtitle_lable_->rgba[0] = static_cast<float>(color >> 24) / 255.0f;
    subtitle_lable_->rgba[1] = static_cast<float>((color >> 16) & 0xFF) / 255.0f;
    subtitle_lable_->rgba[2] = static_cast<float>((color >> 8) & 0xFF) / 255.0f;
    subtitle_lable_->rgba[3] = static_cast<float>(color & 0xFF) / 255.0f;
    host_view_set_needs_display(subtitle_lable_->view, nullptr);
  }
  if (subtitle_imageview_ != nullptr) place(subtitle_imageview_->view);
  return 0;
}

int32 VideoView::render_video_subtitle_text(const char *text, const SD_RECT *location) {
  // The label is made on first use; if that fails the text is dropped and the result is still 0.
  if (subtitle_lable_ == nullptr && create_video_subtitle(0) != 0) return 0;
  // Copied into the record, so the caller may free its text; null clears the label.
  subtitle_lable_->text = text != nullptr ? text : "";
  if (location != nullptr) {
    const HOST_RECTF f = conv_frame_size(_rectf(*location));
    host_view_set_frame_f(subtitle_lable_->view, &f);
  }
  host_view_set_hidden(subtitle_lable_->view, FALSE);
  host_view_set_needs_display(subtitle_lable_->view, nullptr);
  // Text and picture subtitles exclude each other: showing one hides the other's view but keeps
  // its record.
  if (subtitle_imageview_ != nullptr) host_view_set_hidden(subtitle_imageview_->view, TRUE);
  return 0;
}

int32 VideoView::render_video_subtitle_image(const char *pixels, int32 width, int32 height, const SD_RECT *location) {
  if (subtitle_imageview_ == nullptr && create_video_subtitle(1) != 0) return 0;
  // The old picture goes first in any case, so null pixels or an empty size clear the subtitle.
  if (subtitle_imageview_->picture != nullptr) destroy_bitmap(subtitle_imageview_->picture);
  subtitle_imageview_->picture = nullptr;
  if (pixels != nullptr && width > 0 && height > 0) {
    SD_BITMAP *pic = create_bitmap(width, height, 32);
    if (pic != nullptr) {
      for (int32 y = 0; y < height; ++y) {
        const uint8 *s = reinterpret_cast<const uint8 *>(pixels) + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
        uint8 *d = pic->pixels + static_cast<size_t>(y) * static_cast<size_t>(pic->pitch);
        for (int32 x = 0; x < width; ++x) {
          // Swaps red and blue for the BGRA bitmap: bytes 10, 20, 30, 255 are stored as 30, 20,
          // 10, 255. The source rows are packed at width * 4.
          d[x * 4 + 0] = s[x * 4 + 2];
          d[x * 4 + 1] = s[x * 4 + 1];
          d[x * 4 + 2] = s[x * 4 + 0];
          d[x * 4 + 3] = s[x * 4 + 3];
        }
      }
      subtitle_imageview_->picture = pic;
    }
  }
  if (location != nullptr) {
    const HOST_RECTF f = conv_frame_size(_rectf(*location));
    host_view_set_frame_f(subtitle_imageview_->view, &f);
  }
  host_view_set_hidden(subtitle_imageview_->view, FALSE);
  host_view_set_needs_display(subtitle_imageview_->view, nullptr);
  if (subtitle_lable_ != nullptr) host_view_set_hidden(subtitle_lable_->view, TRUE);
  return 0;
}

// Plain functions.

void *create_video_widget_view(struct tagWIDGET *widget, void *parent_view, const SD_RECT *rect, int32 visible,
                               int32 attributes) {
  auto *parent = static_cast<WidgetView *>(parent_view);
  // Held as a WidgetView pointer before it becomes void *, because V casts back by way of
  // WidgetView and the two addresses need not be equal.
  WidgetView *vv =
      VideoView::initWithFrame(parent != nullptr ? parent->hostView() : nullptr, rect, visible, widget, attributes);
  return vv;
}

int32 set_video_rect(void *view, const SD_RECT *dst, const SD_RECT *src, int32 own_buffer) {
  // A null view gives 0, the same as success; the other plain functions below do likewise.
  return view != nullptr ? V(view)->set_video_rect(dst, src, own_buffer) : 0;
}

int32 render_video(void *view, const char *pixels, int32 length, int32 ly, int32 lu, int32 lv) {
  return view != nullptr ? V(view)->render_video(pixels, length, ly, lu, lv) : 0;
}

int32 render_video_planes(void *view, const char *const planes[3], int32 ly, int32 lu, int32 lv) {
  return view != nullptr ? V(view)->render_video_planes(planes, ly, lu, lv) : 0;
}

int32 render_subtitle_pic(void *view, const char *pixels) {
  return view != nullptr ? V(view)->render_subtitle_pic(pixels) : 0;
}

int32 set_video_size_mode(void *view, int32 mode) { return view != nullptr ? V(view)->set_video_size_mode(mode) : 0; }

int32 get_video_size_mode(void *view) { return view != nullptr ? V(view)->get_video_size_mode() : 0; }

int32 set_video_shape(void *view, int32 sar_num, int32 sar_den, int32 turn) {
  return view != nullptr ? V(view)->set_video_shape(sar_num, sar_den, turn) : 0;
}

int32 refresh_video(void *view) { return view != nullptr ? V(view)->refresh_video() : 0; }

int32 set_video_ps(void *view, int32 brightness, int32 contrast, int32 saturation) {
  return view != nullptr ? V(view)->set_video_ps(brightness, contrast, saturation) : 0;
}

int32 create_video_subtitle(void *view, int32 kind) { return view != nullptr ? V(view)->create_video_subtitle(kind) : 0; }

int32 set_video_subtitle_attribute(void *view, const SD_RECT *rect, int32 effect, uint32 size, uint32 color) {
  return view != nullptr ? V(view)->set_video_subtitle_attribute(rect, effect, size, color) : 0;
}

int32 render_video_subtitle_text(void *view, const char *text, const SD_RECT *location) {
  return view != nullptr ? V(view)->render_video_subtitle_text(text, location) : 0;
}
