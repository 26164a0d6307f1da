// The native view of a video window: a widget view whose content is the video renderer's
// offscreen picture, with subtitle overlays (a text label or a picture) on top and TV-out to the
// external screen. The render thread and the main thread both call in; one lock per view covers
// every use of the renderer's context, the own frame buffer, the waiting overlays and the
// pending rectangles. Headless, a frame is only loaded into the renderer's textures; the picture
// is drawn when the compositor (or a test) reads the content.
#pragma once

#include <mutex>
#include <string>

#include "graphics/pixels/bitmap.h"
#include "graphics/output/es2_renderer.h"
#include "host/core/host_notify.h"
#include "platform/sd_types.h"
#include "ui/base/sd_rect.h"
#include "ui/view/native_widget_view.h"

struct tagWIDGET;
struct VIDEO_SUBTITLE_LABEL;
struct VIDEO_SUBTITLE_IMAGE;

// The application shell's control-bar call made when TV-out starts (1) and after the external
// screen goes (0). The shell registers it; none registered means no player UI to keep shown.
typedef void (*VIDEO_VIEW_CONTROL_HOOK)(int32 mode);
void video_view_set_control_hook(VIDEO_VIEW_CONTROL_HOOK hook);

class VideoView : public WidgetView {
 public:
  // NULL when the host view cannot be made.
  static VideoView *initWithFrame(HOST_VIEW *parent, const SD_RECT *rect, int32 visible, struct tagWIDGET *widget,
                                  int32 attributes);

  int32 set_video_rect(const SD_RECT *dst, const SD_RECT *src, int32 own);
  // The picture's sample aspect ratio and clockwise turn, fitted by the next video rectangle.
  int32 set_video_shape(int32 sar_num, int32 sar_den, int32 turn);
  int32 render_video(const char *pixels, int32 length, int32 ly, int32 lu, int32 lv);
  int32 render_video_planes(const char *const planes[3], int32 ly, int32 lu, int32 lv);
  int32 render_subtitle_pic(const char *pixels);
  int32 set_video_size_mode(int32 mode);
  int32 get_video_size_mode();
  int32 refresh_video();
  int32 open_video_subtitle();
  int32 close_video_subtitle();
  int32 set_video_ps(int32 brightness, int32 contrast, int32 saturation);
  int32 set_video_logo(const SD_RECT *rect, const char *pixels, const SD_SIZE *size);
  int32 set_video_subtitle(const SD_RECT *rect, const char *pixels, const SD_SIZE *size);
  int32 has_video_rect();
  char *get_video_buffer();
  int32 get_video_buffer_mempitch();
  void layoutSubviews();

  int32 detect_TVout();
  int32 setup_TVout(int32 flag);
  int32 update_TVout();
  int32 destory_TVout();

  int32 create_video_subtitle(int32 kind);
  int32 destory_video_subtitle();
  float calc_zoom_scale();
  HOST_RECTF conv_frame_size(HOST_RECTF frame);
  int32 set_video_subtitle_attribute(const SD_RECT *rect, int32 effect, uint32 size, uint32 color);
  int32 render_video_subtitle_text(const char *text, const SD_RECT *location);
  int32 render_video_subtitle_image(const char *pixels, int32 width, int32 height, const SD_RECT *location);

  // What tests and the compositor read.
  float zoom() const { return zoom_; }
  int32 is_tvout_running() const { return is_tvout_running_; }
  HOST_VIEW *tv_window() const { return tv_window_; }
  HOST_VIEW *subtitle_label_view() const;
  HOST_VIEW *subtitle_image_view() const;
  // The label's text, point size after zoom, effect and colour as drawn.
  std::string subtitle_text() const;
  float subtitle_font_points() const;
  ES2Renderer *renderer() const { return render_; }
  // Frames the view took for the screen, and pictures the renderer drew for it (fewer headless,
  // where only the frames read are drawn).
  uint32 presented_frames() const;
  uint32 drawn_frames() const;

 private:
  VideoView() = default;
  ~VideoView() override;

  static void _layout(HOST_VIEW *view, void *owner);
  static void _screen_note(void *observer, const HOST_NOTE *note);
  static const SD_BITMAP *_acquire(void *user);
  static void _release_frame(void *user);
  static void _present(void *user, const uint8 *bgra, int32 width, int32 height);
  void _resize_layer_locked();
  int32 _render_locked(const char *pixels, int32 length, int32 ly, int32 lu, int32 lv);
  bool _later_locked();
  void _taken_locked();
  void _apply_label_attributes(const SD_RECT *rect);

  std::mutex lock_;  // the one lock of the view
  ES2Renderer *render_ = nullptr;
  SD_RECT video_rect_{};
  SD_RECT video_src_rect_{};
  int32 shape_[3] = {1, 1, 0};  // sample aspect ratio and turn, as set_video_shape took them
  int32 own_buffer_ = 0;
  char *buffer_ = nullptr;
  SD_RECT video_logo_rect_{}, video_subtitle_rect_{};
  const char *video_logo_buffer_ = nullptr, *video_subtitle_buffer_ = nullptr;
  SD_SIZE video_logo_size_{}, video_subtitle_size_{};
  int32 is_tvout_enable_ = 1;
  int32 is_tvout_running_ = 0;
  HOST_VIEW *tv_window_ = nullptr;
  HOST_VIEW *org_SuperView_ = nullptr;
  VIDEO_SUBTITLE_LABEL *subtitle_lable_ = nullptr;
  VIDEO_SUBTITLE_IMAGE *subtitle_imageview_ = nullptr;
  int32 subt_font_effect_ = 0;
  uint32 subt_font_size_ = 0;
  uint32 subt_font_color_ = 0;
  float zoom_ = 1.0f;

  // The layer: renderbuffer size in pixels and the double buffer the compositor reads.
  ES2_LAYER layer_{};
  mutable std::mutex frame_lock_;  // the front slot and the swap only
  SD_BITMAP *slots_[2] = {nullptr, nullptr};
  int32 front_ = -1;
  uint32 presented_ = 0;
  uint32 drawn_ = 0;
  // Under lock_: a loaded frame waits for its draw (headless), and that draw is running.
  bool pending_ = false;
  bool drawing_taken_ = false;

};

// Plain video calls on a window's native view (a VideoView *); a NULL view answers 0.
void *create_video_widget_view(struct tagWIDGET *widget, void *parent_view, const SD_RECT *rect, int32 visible,
                               int32 attributes);
int32 set_video_rect(void *view, const SD_RECT *dst, const SD_RECT *src, int32 own_buffer);
int32 render_video(void *view, const char *pixels, int32 length, int32 ly, int32 lu, int32 lv);
// A planar picture whose planes lie apart (a decoder's own picture).
int32 render_video_planes(void *view, const char *const planes[3], int32 ly, int32 lu, int32 lv);
int32 render_subtitle_pic(void *view, const char *pixels);
int32 set_video_size_mode(void *view, int32 mode);
int32 get_video_size_mode(void *view);
int32 set_video_shape(void *view, int32 sar_num, int32 sar_den, int32 turn);
int32 refresh_video(void *view);
int32 set_video_ps(void *view, int32 brightness, int32 contrast, int32 saturation);
int32 create_video_subtitle(void *view, int32 kind);
int32 set_video_subtitle_attribute(void *view, const SD_RECT *rect, int32 effect, uint32 size, uint32 color);
int32 render_video_subtitle_text(void *view, const char *text, const SD_RECT *location);
