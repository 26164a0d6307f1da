// The video renderer: draws decoded frames (planar YUV 4:2:0, NV12 or RGBA) with OpenGL ES 2 into
// an offscreen renderbuffer, fitted into power-of-two textures, with brightness/contrast/saturation
// as a colour matrix and subtitle and logo overlays. Presenting reads the picture back top-down as
// BGRA and hands it to the layer; a plain planar picture shown whole is made by the CPU presenter
// instead. The host supplies the GL context through ES2_CONTEXT_OPS.
#pragma once

#include "graphics/output/cpu_presenter.h"
#include "platform/sd_types.h"
#include "ui/base/sd_rect.h"

// How the renderer gets and uses its own context; the host registers one set for the process.
typedef struct tagES2_CONTEXT_OPS {
  void *(*create)(void);              // a GLES2-capable context, or null
  int32 (*make_current)(void *ctx);   // 0 when the context is current on this thread
  void (*release_current)(void *ctx); // leaves no context current on this thread
  int32 (*is_current)(void *ctx);     // 1 when ctx is this thread's current context
  void (*destroy)(void *ctx);
} ES2_CONTEXT_OPS;

void es2_set_context_ops(const ES2_CONTEXT_OPS *ops);

// The drawable a renderer presents into: its pixel size and where finished frames go (BGRA rows
// top-down, width x 4 bytes each; the pixels are valid during the call only).
typedef struct tagES2_LAYER {
  int32 width;
  int32 height;
  void (*present)(void *user, const uint8 *bgra, int32 width, int32 height);
  void *user;
} ES2_LAYER;

enum : int32 { ES2_PROGRAM_SLOTS = 4 };
// The YUV path's programs (program_array), by what they add to the plain conversion; the RGBA path
// has the plain slot only.
enum : int32 { ES2_SLOT_PLAIN = 0, ES2_SLOT_SUBTITLE = 1, ES2_SLOT_MATRIX = 2, ES2_SLOT_MATRIX_SUBTITLE = 3 };
// play_now: settled after init and after picture settings were applied, drawn after every frame;
// waiting settings are applied only at a frame after a drawn one.
enum : int32 { ES2_PLAY_SETTLED = 1, ES2_PLAY_DRAWN = 100 };
// ps_changed: new picture settings wait for the next frame, or none do.
enum : int32 { ES2_PS_NONE = 0, ES2_PS_WAITING = 100 };
// size_mode: the whole picture with bars, the destination filled and cropped, or one source pixel
// per destination pixel.
enum : int32 { ES2_SIZE_WHOLE = 0, ES2_SIZE_FILL = 1, ES2_SIZE_ONE_TO_ONE = 2 };

typedef struct tagYUV_CTX {
  char use_yuv;
  int32 uniform_yuv[3];
  uint32 yuvTexture[3];
  char *yuvTextureBuf;
  int32 raw_yuv_width;
  int32 raw_yuv_height;
  int32 sub_yuv_x;
  int32 sub_yuv_y;
  int32 sub_yuv_w;
  int32 sub_yuv_h;
  uint32 uv_pix_type;
} tagYUV_CTX;

class ESRenderer {
 public:
  virtual ~ESRenderer() = default;
  virtual int32 render_buffer(const char *pixels, int32 ly, int32 lu, int32 lv) = 0;
  virtual bool resizeFromLayer(ES2_LAYER *layer) = 0;
  virtual int32 set_size_mode(int32 mode) = 0;
  virtual int32 get_size_mode() = 0;
  virtual int32 refresh_video() = 0;
};

class ES2Renderer : public ESRenderer {
 public:
  // The renderer, or null when the context or the programs cannot be made.
  static ES2Renderer *create();
  ~ES2Renderer() override;

  bool resizeFromLayer(ES2_LAYER *layer) override;
  int32 set_video_rect(const SD_RECT *dst, const SD_RECT *src);
  int32 update_video_rect(const SD_RECT *dst, const SD_RECT *src);
  int32 render_buffer(const char *pixels, int32 ly, int32 lu, int32 lv) override;
  // A planar picture whose three planes lie apart, each with its own line size.
  int32 render_planes(const char *const planes[3], int32 ly, int32 lu, int32 lv);
  // A frame's settings, rectangles and uploads without the draw: for a layer that nothing shows
  // until asked, where refresh_video draws and presents the last frame loaded.
  int32 load_buffer(const char *pixels, int32 ly, int32 lu, int32 lv);
  int32 load_planes(const char *const planes[3], int32 ly, int32 lu, int32 lv);
  int32 render_subtitle_pic(const char *pixels);
  int32 refresh_video() override;
  int32 set_video_logo(const SD_RECT *rect, const char *pixels, const SD_SIZE *size);
  int32 set_video_subtitle(const SD_RECT *rect, const char *pixels, const SD_SIZE *size);
  int32 open_video_subtitle();
  int32 close_video_subtitle();
  int32 set_video_ps(int32 brightness, int32 contrast, int32 saturation);
  int32 set_size_mode(int32 mode) override;
  int32 get_size_mode() override;
  // How the picture is meant to be seen: samples sar_num/sar_den as wide as high, turned clockwise
  // by `turn` degrees (0, 90, 180, 270; others count as 0). The next geometry fits that shape and
  // the quad's corners turn it; the textures keep the picture as decoded.
  void set_picture_shape(int32 sar_num, int32 sar_den, int32 turn);
  // The texel where the picture's first sample goes (YUV chroma at half): centred in the shown
  // area, at least two texels in for YUV, one for RGBA.
  void picture_origin(int32 *x, int32 *y) const;

  void *context = nullptr;
  int32 play_now = ES2_PLAY_SETTLED;
  float mask[16] = {};
  int32 ps_changed = ES2_PS_NONE;
  float default_brightness = 1.0f;
  float default_contrast = 1.0f;
  float default_saturation = 1.0f;
  int32 backingWidth = 0;
  int32 backingHeight = 0;
  uint32 program = 0;
  uint32 program_array[ES2_PROGRAM_SLOTS] = {};
  uint32 spriteTexture = 0;
  uint32 logo_texture = 0;
  uint32 subtitle_texture = 0;
  SD_RECT video_rect = {};
  SD_RECT video_src_rect = {};
  SD_RECT new_video_rect = {};
  SD_RECT new_video_src_rect = {};
  int32 need_update_rect = 0;
  int32 size_mode = ES2_SIZE_WHOLE;
  int32 picture_sar_num = 1;
  int32 picture_sar_den = 1;
  int32 picture_turn = 0;
  float vec_ratio = 0;
  float sprite_tex_x = 0;
  float sprite_tex_y = 0;
  const char *video_logo_buffer = nullptr;
  SD_RECT video_logo_rect = {};
  SD_SIZE video_logo_size = {};
  char *sub_rgb = nullptr;
  int32 texture_size_x = 0;
  int32 texture_size_y = 0;
  int32 sub_img_width = 0;
  int32 sub_img_height = 0;
  int32 texture_size_x_real = 0;
  int32 *uniforms = nullptr;
  int32 uniforms_array[ES2_PROGRAM_SLOTS][4] = {};
  float spriteVertices[8] = {-1, 1, 1, 1, -1, -1, 1, -1};
  float spriteTexcoords[8] = {0, 0, 1, 0, 0, 1, 1, 1};
  float logoTexcoords[8] = {0, 0, 1, 0, 0, 1, 1, 1};
  float subtitleTexcoords[8] = {0, 0, 1, 0, 0, 1, 1, 1};
  float g_magnify_ratio = 0;
  tagYUV_CTX yuv_ctx = {};
  int32 picture_linesize_y = 0;
  int32 picture_linesize_u = 0;
  int32 picture_linesize_v = 0;
  int32 subtitle_width = 0;
  int32 subtitle_height = 0;
  // The last GL error an operation left behind (0 none): a rejected upload is otherwise silent.
  uint32 last_gl_error = 0;

 private:
  ES2Renderer() = default;
  bool loadShaders();
  bool linkProgram(uint32 prog);
  void _delete_programs();
  void _setup_program_slots();
  int32 _slot_of_program();
  void _apply_size_mode();
  float _fit_area(int32 dw, int32 dh, int32 sw, int32 sh);
  int32 _reload_programs(int32 type);
  int32 _make_yuv_textures(int32 type, int32 w, int32 h);
  int32 _make_rgb_texture(int32 w, int32 h);
  int32 _set_overlay(bool logo, const SD_RECT *rect, const char *pixels, const SD_SIZE *size);
  int32 _make_overlay_texture(bool logo, int32 tw, int32 th, const char *pixels, int32 w, int32 h);
  void _draw_and_present();
  uint8 *_readback_rows();
  bool _plain_picture(int32 type) const;
  bool _present_plain(const char *const planes[3], const int32 lines[3], int32 ox, int32 oy);
  void _begin_frame();
  bool _make_current();
  // apart: the three planes of a planar picture when they do not follow pixels in one block.
  int32 _render(const char *pixels, const char *const *apart, int32 ly, int32 lu, int32 lv, bool draw);
  void _apply_pending_settings();
  void _apply_pending_rects();
  void _set_line_sizes(int32 type, int32 ly, int32 lu, int32 lv);
  void _bind_yuv_samplers();
  void _upload_yuv(int32 type, const char *const planes[3], int32 ox, int32 oy);
  void _upload_rgba(const char *pixels, int32 ox, int32 oy);
  void _present_frame(bool plain, const char *const planes[3], const int32 lines[3], int32 ox, int32 oy);
  void _release_current();

  uint32 m_framebuffer = 0;
  uint32 m_renderbuffer = 0;
  ES2_LAYER *m_layer = nullptr;
  uint8 *m_readback = nullptr;
  uint32 m_readback_size = 0;
  bool m_row_length = false;  // the driver takes a row length for uploads
  // Plain pictures made on the processor.
  CpuPresenter m_cpu;
};

// Compiles one shader: the shader, or 0 (a compile log is written to the console).
uint32 LoadShader(uint32 type, const char *source);

// Bytes a frame must hold for the renderer to read all of it: type 3 ly*SH + (lu+lv)*C, type 7
// ly*SH + lu*C with C = (SH + 1) / 2 chroma rows, RGBA SW*SH*4.
int64 es2_frame_length(int32 type, int32 ly, int32 lu, int32 lv, int32 width, int32 height);

// Releases a renderer made by ES2Renderer::create (null is fine).
void es2_renderer_destroy(ES2Renderer *renderer);
