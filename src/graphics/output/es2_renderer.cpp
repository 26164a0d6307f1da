// GLES2 video renderer. Every public operation makes the renderer's context current on the
// calling thread and releases it before returning, so the caller's lock alone decides which thread
// may use it next (EGL refuses a context current on two threads).
#include "graphics/output/es2_renderer.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/console.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "player/base/oxa_base.h"

#ifndef GL_UNPACK_ROW_LENGTH_EXT
#define GL_UNPACK_ROW_LENGTH_EXT 0x0CF2
#endif

namespace {

const ES2_CONTEXT_OPS *g_context_ops = nullptr;

// The frame layouts the renderer tells apart (the engine's frame types); every other type is a
// packed RGB picture.
constexpr int32 kFramePlanar = 3;  // planar YUV 4:2:0
constexpr int32 kFrameNv12 = 7;    // a Y plane and one interleaved UV plane

// Texture units: the RGBA frame, the two overlays, and the Y, U and V planes from kUnitY on.
constexpr int32 kUnitFrame = 0;
constexpr int32 kUnitLogo = 1;
constexpr int32 kUnitSubtitle = 2;
constexpr int32 kUnitY = 3;

// Vertex attribute locations, bound before every link.
constexpr int32 kAttrPosition = 0;
constexpr int32 kAttrTexCoord = 1;
constexpr int32 kAttrLogoTexCoord = 2;
constexpr int32 kAttrSubtitleTexCoord = 3;

// The slots of uniforms_array: "texture" and "nUseLogo" are declared by no program.
constexpr int32 kUniformTexture = 0;
constexpr int32 kUniformLogo = 1;
constexpr int32 kUniformSubtitle = 2;
constexpr int32 kUniformUseLogo = 3;

// Frame textures start at this side and double; they keep two spare texels for the border.
constexpr int32 kFrameTextureMin = 256;
constexpr int32 kSpareTexels = 2;
// Overlay textures start at this side and double.
constexpr int32 kOverlayTextureMin = 16;

// Picture settings come in percent, 100 neutral.
constexpr float kPercent = 100.0f;

const char kVertexProgram[] =
    "attribute vec4 vPosition;\n"
    "attribute vec2 vTexCoord;\n"
    "attribute vec2 vLogoTexCoord;\n"
    "attribute vec2 vSubtitleTexCoord;\n"
    "varying mediump vec2 texCoord;\n"
    "varying mediump vec2 logoTexCoord;\n"
    "varying mediump vec2 subtitleTexCoord;\n"
    "void main() {\n"
    "  texCoord = vTexCoord;\n"
    "  logoTexCoord = vLogoTexCoord;\n"
    "  subtitleTexCoord = vSubtitleTexCoord;\n"
    "  gl_Position = vPosition;\n"
    "}\n";

const char kYuvHead[] =
    "precision mediump float;\n"
    "varying mediump vec2 texCoord;\n"
    "varying mediump vec2 logoTexCoord;\n"
    "varying mediump vec2 subtitleTexCoord;\n"
    "uniform sampler2D txture_y;\n"
    "uniform sampler2D txture_u;\n"
    "uniform sampler2D txture_v;\n";

const char kYuvSample[] =
    "  float y = texture2D(txture_y, texCoord).a;\n"
    "  float u = texture2D(txture_u, texCoord).a;\n"
    "  float v = texture2D(txture_v, texCoord).a;\n";

const char kYuvRaise[] =
    "  y = max(y, 0.0625);\n"
    "  u = max(u, 0.5);\n"
    "  v = max(v, 0.5);\n";

const char kYuvConvert[] =
    "  float yy = 1.164 * (y - 0.0625);\n"
    "  vec3 rgb = vec3(yy + 1.596 * (v - 0.5),\n"
    "                  yy - 0.391 * (u - 0.5) - 0.813 * (v - 0.5),\n"
    "                  yy + 2.018 * (u - 0.5));\n";

const char kSubtitleMix[] =
    "  vec4 s = texture2D(subtitleTexture, subtitleTexCoord);\n"
    "  rgb = rgb * (1.0 - s.a) + s.rgb * s.a;\n";

std::string yuv_program(int32 slot) {
  bool subtitle = slot == ES2_SLOT_SUBTITLE || slot == ES2_SLOT_MATRIX_SUBTITLE;
  bool matrix = slot >= ES2_SLOT_MATRIX;
  std::string text = kYuvHead;
  if (subtitle) text += "uniform sampler2D subtitleTexture;\n";
  if (matrix) text += "uniform mat4 blendtest;\n";
  text += "void main() {\n";
  text += kYuvSample;
  if (subtitle) text += kYuvRaise;
  if (matrix) {
    text += "  vec4 o = vec4(y, u, v, 1.0) * blendtest;\n  vec3 rgb = o.rgb;\n";
  } else {
    text += kYuvConvert;
  }
  if (subtitle) text += kSubtitleMix;
  if (slot == ES2_SLOT_SUBTITLE) text += "  gl_FragColor = vec4(rgb, 1.0);\n";
  else if (slot == ES2_SLOT_MATRIX_SUBTITLE) text += "  gl_FragColor = vec4(rgb, o.a);\n";
  else text += "  gl_FragColor = vec4(rgb, min(30.0 * y, 1.0));\n";
  text += "}\n";
  return text;
}

const char kRgbaProgram[] =
    "precision highp float;\n"
    "varying mediump vec2 texCoord;\n"
    "varying mediump vec2 logoTexCoord;\n"
    "varying mediump vec2 subtitleTexCoord;\n"
    "uniform sampler2D txture_y;\n"
    "uniform sampler2D logoTexture;\n"
    "uniform sampler2D subtitleTexture;\n"
    "void main() {\n"
    "  vec3 rgb = texture2D(txture_y, texCoord).rgb;\n"
    "  vec4 l = texture2D(logoTexture, logoTexCoord);\n"
    "  rgb = rgb * (1.0 - l.a) + l.rgb * l.a;\n"
    "  vec4 s = texture2D(subtitleTexture, subtitleTexCoord);\n"
    "  rgb = rgb * (1.0 - s.a) + s.rgb * s.a;\n"
    "  gl_FragColor = vec4(rgb, 1.0);\n"
    "}\n";

int32 pot_at_least(int32 start, int32 need) {
  int32 v = start;
  while (v < need) v *= 2;
  return v;
}

bool frame_type_is_yuv(int32 type) { return type == kFramePlanar || type == kFrameNv12; }

// NV12's chroma texels hold two bytes, U and V; planar ones one.
int32 chroma_texel_bytes(int32 type) { return type == kFrameNv12 ? 2 : 1; }

int32 current_frame_type() {
  int32 type = 0;
  oxa_get_video_frame_type(&type);
  return type;
}

// Zeroed bytes from the pool; null when the pool has none.
char *zeroed(uint32 size) {
  void *mem = nullptr;
  if (sd_calloc(size, &mem) != 0) return nullptr;
  return static_cast<char *>(mem);
}

void set_tex_params(GLint min_filter, GLint mag_filter) {
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter);
  if (mag_filter != 0) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag_filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// Where a planar frame's chroma planes lie: apart when the decoder lends them so, else after the
// Y plane. NV12's one interleaved plane is read twice as two-byte texels whose second byte is the
// sample: a byte before the plane for U, at the plane for V.
void chroma_planes(int32 type, const char *pixels, const char *const *apart, int32 ly, int32 lu, int32 sh,
                   const char *planes[3]) {
  if (apart != nullptr) {
    planes[1] = apart[1];
    planes[2] = apart[2];
  } else if (type == kFrameNv12) {
    planes[1] = pixels + static_cast<size_t>(ly) * sh - 1;
    planes[2] = pixels + static_cast<size_t>(ly) * sh;
  } else {
    planes[1] = pixels + static_cast<size_t>(ly) * sh;
    planes[2] = planes[1] + static_cast<size_t>(lu) * ((sh + 1) / 2);
  }
}

// One plane of a frame and where it goes: texture unit, texel rectangle, line size in texels,
// bytes per texel and pixel format.
struct PlaneUpload {
  int32 unit, x, y, w, h, row_texels, bpp;
  GLenum format;
  const char *data;
};

// Without the row-length extension each row goes up on its own.
void upload_plane(const PlaneUpload &p, GLuint texture, bool row_length) {
  glActiveTexture(GL_TEXTURE0 + p.unit);
  glBindTexture(GL_TEXTURE_2D, texture);
  if (row_length) {
    glPixelStorei(GL_UNPACK_ROW_LENGTH_EXT, p.row_texels);
    glTexSubImage2D(GL_TEXTURE_2D, 0, p.x, p.y, p.w, p.h, p.format, GL_UNSIGNED_BYTE, p.data);
    glPixelStorei(GL_UNPACK_ROW_LENGTH_EXT, 0);
    return;
  }
  for (int32 r = 0; r < p.h; r++)
    glTexSubImage2D(GL_TEXTURE_2D, 0, p.x, p.y + r, p.w, 1, p.format, GL_UNSIGNED_BYTE,
                    p.data + static_cast<size_t>(r) * p.row_texels * p.bpp);
}

// The overlay's texture coordinates: a picture of w x h in a tw x th texture covers the rectangle
// on the destination of vw x vh, and the transparent border the rest.
void overlay_coords(const SD_RECT *rect, int32 w, int32 h, int32 tw, int32 th, int32 vw, int32 vh, float c[8]) {
  float rw = static_cast<float>(rect->right - rect->left);
  float rh = static_cast<float>(rect->bottom - rect->top);
  float fw = static_cast<float>(w) * tw, fh = static_cast<float>(h) * th;
  float ul = rect->left >= 1 ? -(rw * rect->left) / fw : 0;
  float vt = rect->top >= 1 ? -(rh * rect->top) / fh : 0;
  float ur = rw * static_cast<float>(vw - rect->left) / fw;
  float vb = rh * static_cast<float>(vh - rect->top) / fh;
  const float corners[8] = {ul, vt, ur, vt, ul, vb, ur, vb};
  memcpy(c, corners, sizeof(corners));
}

}  // namespace

void es2_set_context_ops(const ES2_CONTEXT_OPS *ops) { g_context_ops = ops; }

uint32 LoadShader(uint32 type, const char *source) {
  GLuint shader = glCreateShader(type);
  if (shader == 0) return 0;
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint compiled = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (compiled) return shader;
  GLint log_length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &log_length);
  if (log_length > 1) {
    std::string log(static_cast<size_t>(log_length), '\0');
    glGetShaderInfoLog(shader, log_length, nullptr, log.data());
    sd_console("Error compiling shader:\n%s\n", log.c_str());
  }
  glDeleteShader(shader);
  return 0;
}

bool ES2Renderer::_make_current() {
  return g_context_ops != nullptr && context != nullptr && g_context_ops->make_current(context) == 0;
}

void ES2Renderer::_release_current() {
  GLenum error = glGetError();
  if (error != GL_NO_ERROR) last_gl_error = error;
  if (g_context_ops != nullptr && context != nullptr) g_context_ops->release_current(context);
}

bool ES2Renderer::linkProgram(uint32 prog) {
  glLinkProgram(prog);
  GLint linked = 0;
  glGetProgramiv(prog, GL_LINK_STATUS, &linked);
  return linked != 0;
}

void ES2Renderer::_delete_programs() {
  for (uint32 &p : program_array) {
    if (p != 0) glDeleteProgram(p);
    p = 0;
  }
  program = 0;
}

bool ES2Renderer::loadShaders() {
  int32 count = yuv_ctx.use_yuv ? ES2_PROGRAM_SLOTS : 1;
  for (int32 slot = 0; slot < count; slot++) {
    std::string fragment_text = yuv_ctx.use_yuv ? yuv_program(slot) : std::string(kRgbaProgram);
    GLuint vs = LoadShader(GL_VERTEX_SHADER, kVertexProgram);
    GLuint fs = LoadShader(GL_FRAGMENT_SHADER, fragment_text.c_str());
    GLuint prog = glCreateProgram();
    if (vs == 0 || fs == 0 || prog == 0) {
      if (vs != 0) glDeleteShader(vs);
      if (fs != 0) glDeleteShader(fs);
      if (prog != 0) glDeleteProgram(prog);
      return false;
    }
    glAttachShader(prog, vs);
    glAttachShader(prog, fs);
    glBindAttribLocation(prog, kAttrPosition, "vPosition");
    glBindAttribLocation(prog, kAttrTexCoord, "vTexCoord");
    glBindAttribLocation(prog, kAttrLogoTexCoord, "vLogoTexCoord");
    glBindAttribLocation(prog, kAttrSubtitleTexCoord, "vSubtitleTexCoord");
    bool linked = linkProgram(prog);
    glDeleteShader(vs);
    glDeleteShader(fs);
    if (!linked) {
      glDeleteProgram(prog);
      program_array[slot] = 0;
      return false;
    }
    program_array[slot] = prog;
    uniforms_array[slot][kUniformTexture] = glGetUniformLocation(prog, "texture");
    uniforms_array[slot][kUniformLogo] = glGetUniformLocation(prog, "logoTexture");
    uniforms_array[slot][kUniformSubtitle] = glGetUniformLocation(prog, "subtitleTexture");
    uniforms_array[slot][kUniformUseLogo] = glGetUniformLocation(prog, "nUseLogo");
  }
  program = program_array[ES2_SLOT_PLAIN];
  uniforms = uniforms_array[ES2_SLOT_PLAIN];
  return true;
}

void ES2Renderer::_setup_program_slots() {
  for (int32 slot = 0; slot < ES2_PROGRAM_SLOTS; slot++) {
    if (program_array[slot] == 0) continue;
    glUseProgram(program_array[slot]);
    glVertexAttribPointer(kAttrPosition, 2, GL_FLOAT, GL_FALSE, 0, spriteVertices);
    glEnableVertexAttribArray(kAttrPosition);
    glVertexAttribPointer(kAttrTexCoord, 2, GL_FLOAT, GL_FALSE, 0, spriteTexcoords);
    glEnableVertexAttribArray(kAttrTexCoord);
    glVertexAttribPointer(kAttrLogoTexCoord, 2, GL_FLOAT, GL_FALSE, 0, logoTexcoords);
    glEnableVertexAttribArray(kAttrLogoTexCoord);
    glVertexAttribPointer(kAttrSubtitleTexCoord, 2, GL_FLOAT, GL_FALSE, 0, subtitleTexcoords);
    glEnableVertexAttribArray(kAttrSubtitleTexCoord);
    const int32 *u = uniforms_array[slot];
    if (u[kUniformTexture] >= 0) glUniform1i(u[kUniformTexture], kUnitFrame);
    if (u[kUniformLogo] >= 0) glUniform1i(u[kUniformLogo], kUnitLogo);
    if (u[kUniformSubtitle] >= 0) glUniform1i(u[kUniformSubtitle], kUnitSubtitle);
    if (u[kUniformUseLogo] >= 0) glUniform1i(u[kUniformUseLogo], 0);
  }
}

int32 ES2Renderer::_slot_of_program() {
  for (int32 slot = 0; slot < ES2_PROGRAM_SLOTS; slot++)
    if (program_array[slot] != 0 && program_array[slot] == program) return slot;
  return ES2_SLOT_PLAIN;
}

ES2Renderer *ES2Renderer::create() {
  if (g_context_ops == nullptr) return nullptr;
  void *mem = nullptr;
  if (sd_malloc(sizeof(ES2Renderer), &mem) != 0) return nullptr;
  ES2Renderer *r = new (mem) ES2Renderer();
  r->yuv_ctx.use_yuv = 1;
  r->yuv_ctx.uv_pix_type = GL_UNSIGNED_BYTE;
  r->context = g_context_ops->create();
  if (r->context == nullptr || !r->_make_current()) {
    r->~ES2Renderer();
    sd_free(mem);
    return nullptr;
  }
  if (!r->loadShaders()) {
    r->~ES2Renderer();
    sd_free(mem);
    return nullptr;
  }
  const char *extensions = reinterpret_cast<const char *>(glGetString(GL_EXTENSIONS));
  r->m_row_length = extensions != nullptr && strstr(extensions, "GL_EXT_unpack_subimage") != nullptr;
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGenFramebuffers(1, &r->m_framebuffer);
  glGenRenderbuffers(1, &r->m_renderbuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, r->m_framebuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, r->m_renderbuffer);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, r->m_renderbuffer);
  r->_setup_program_slots();
  r->program = r->program_array[ES2_SLOT_PLAIN];
  r->uniforms = r->uniforms_array[ES2_SLOT_PLAIN];
  glUseProgram(r->program);
  r->play_now = ES2_PLAY_SETTLED;
  r->_release_current();
  return r;
}

ES2Renderer::~ES2Renderer() {
  if (context != nullptr && g_context_ops != nullptr && g_context_ops->make_current(context) == 0) {
    if (spriteTexture != 0) glDeleteTextures(1, &spriteTexture);
    if (logo_texture != 0) glDeleteTextures(1, &logo_texture);
    if (subtitle_texture != 0) glDeleteTextures(1, &subtitle_texture);
    for (uint32 &t : yuv_ctx.yuvTexture)
      if (t != 0) glDeleteTextures(1, &t);
    _delete_programs();
    if (m_framebuffer != 0) glDeleteFramebuffers(1, &m_framebuffer);
    if (m_renderbuffer != 0) glDeleteRenderbuffers(1, &m_renderbuffer);
    g_context_ops->release_current(context);
  }
  if (context != nullptr && g_context_ops != nullptr) g_context_ops->destroy(context);
  if (m_readback != nullptr) sd_free(m_readback);
}

bool ES2Renderer::resizeFromLayer(ES2_LAYER *layer) {
  if (layer == nullptr || layer->width <= 0 || layer->height <= 0 || !_make_current()) return false;
  m_layer = layer;
  glBindRenderbuffer(GL_RENDERBUFFER, m_renderbuffer);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8_OES, layer->width, layer->height);
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &backingWidth);
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &backingHeight);
  glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
  bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  _release_current();
  return complete;
}

void ES2Renderer::_apply_size_mode() {
  float tx = sprite_tex_x;
  float ty = sprite_tex_y;
  float ul = 0, ur = tx, vt = 0, vb = ty;
  if (size_mode == ES2_SIZE_FILL || size_mode == ES2_SIZE_ONE_TO_ONE) {
    float r = size_mode == ES2_SIZE_FILL ? vec_ratio : g_magnify_ratio;
    ul = tx * (1 - r) / 2, ur = tx * (1 + r) / 2;
    vt = ty * (1 - r) / 2, vb = ty * (1 + r) / 2;
  } else if (size_mode != ES2_SIZE_WHOLE) {
    return;
  }
  // The quad's corners (top left, top right, bottom left, bottom right) take the texture's corners
  // turned clockwise: at 90 the picture's bottom left comes to the top left.
  const float tl[2] = {ul, vt}, tr[2] = {ur, vt}, bl[2] = {ul, vb}, br[2] = {ur, vb};
  const float *order[4] = {tl, tr, bl, br};
  if (picture_turn == 90) {
    order[0] = bl, order[1] = tl, order[2] = br, order[3] = tr;
  } else if (picture_turn == 180) {
    order[0] = br, order[1] = bl, order[2] = tr, order[3] = tl;
  } else if (picture_turn == 270) {
    order[0] = tr, order[1] = br, order[2] = tl, order[3] = bl;
  }
  for (int32 i = 0; i < 4; i++) {
    spriteTexcoords[2 * i] = order[i][0];
    spriteTexcoords[2 * i + 1] = order[i][1];
  }
}

// The area of the picture the view shows at scale m, and the textures' sizes to hold it; the old
// textures go. Returns m.
float ES2Renderer::_fit_area(int32 dw, int32 dh, int32 sw, int32 sh) {
  // The picture as seen: samples widened by the aspect ratio, sides swapped when turned a quarter.
  const bool quarter = picture_turn == 90 || picture_turn == 270;
  const int64 num = picture_sar_num, den = picture_sar_den;
  const float sar = static_cast<float>(num) / static_cast<float>(den);
  const float seen_w = quarter ? static_cast<float>(sh) : static_cast<float>(sw) * sar;
  const float seen_h = quarter ? static_cast<float>(sw) * sar : static_cast<float>(sh);
  float sx = static_cast<float>(dw) / seen_w;
  float sy = static_cast<float>(dh) / seen_h;
  // dw / seen_w < dh / seen_h, in whole numbers.
  const bool narrower = quarter ? static_cast<int64>(dw) * sw * num < static_cast<int64>(sh) * den * dh
                                : static_cast<int64>(dw) * sh * den < static_cast<int64>(sw) * num * dh;
  float m;
  if (narrower) {
    m = sx;
    vec_ratio = sx / sy;
  } else {
    m = sy;
    vec_ratio = sy / sx;
  }
  // The destination's shape in the decoded picture's samples.
  const float across = static_cast<float>(quarter ? dh : dw) / m;
  const float down = static_cast<float>(quarter ? dw : dh) / m;
  sub_img_height = static_cast<int32>(down);
  sub_img_width = static_cast<int32>(num == den ? across : across / sar);
  // The truncated area can come out one below the source, which is uploaded whole.
  texture_size_x = pot_at_least(kFrameTextureMin, (sub_img_width > sw ? sub_img_width : sw) + kSpareTexels);
  texture_size_y = pot_at_least(kFrameTextureMin, (sub_img_height > sh ? sub_img_height : sh) + kSpareTexels);
  picture_linesize_y = picture_linesize_u = picture_linesize_v = sub_img_width + kSpareTexels;
  texture_size_x_real = texture_size_x;
  if (spriteTexture != 0) glDeleteTextures(1, &spriteTexture);
  spriteTexture = 0;
  for (uint32 &t : yuv_ctx.yuvTexture) {
    if (t != 0) glDeleteTextures(1, &t);
    t = 0;
  }
  sprite_tex_x = static_cast<float>(sub_img_width) / static_cast<float>(texture_size_x);
  sprite_tex_y = static_cast<float>(sub_img_height) / static_cast<float>(texture_size_y);
  return m;
}

// The programs again for the frame type; 1 when they do not build.
int32 ES2Renderer::_reload_programs(int32 type) {
  yuv_ctx.use_yuv = frame_type_is_yuv(type) ? 1 : 0;
  _delete_programs();
  int32 result = 0;
  if (!loadShaders()) result = 1;
  _setup_program_slots();
  program = program_array[ES2_SLOT_PLAIN];
  uniforms = uniforms_array[ES2_SLOT_PLAIN];
  return result;
}

// Three plane textures of w x h (chroma at half size) on units 3 to 5, cleared to black.
int32 ES2Renderer::_make_yuv_textures(int32 type, int32 w, int32 h) {
  int32 result = 0;
  yuv_ctx.uv_pix_type = type == kFrameNv12 ? GL_LUMINANCE_ALPHA : GL_ALPHA;
  glGenTextures(3, yuv_ctx.yuvTexture);
  const char *names[3] = {"txture_y", "txture_u", "txture_v"};
  for (uint32 prog : program_array) {
    if (prog == 0) continue;
    glUseProgram(prog);
    for (int32 i = 0; i < 3; i++) glUniform1i(glGetUniformLocation(prog, names[i]), kUnitY + i);
  }
  int32 bpp = chroma_texel_bytes(type);
  uint32 bytes = static_cast<uint32>(w) * h;
  char *stage = zeroed(bytes);
  if (stage == nullptr) {
    result = OUT_OF_MEMORY;
  } else {
    yuv_ctx.yuvTextureBuf = stage;
    for (int32 i = 0; i < 3; i++) {
      glActiveTexture(GL_TEXTURE0 + kUnitY + i);
      glBindTexture(GL_TEXTURE_2D, yuv_ctx.yuvTexture[i]);
      set_tex_params(GL_LINEAR, GL_LINEAR);
      if (i == 0) {
        memset(stage, PLANE_FILL_Y, bytes);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, w, h, 0, GL_ALPHA, GL_UNSIGNED_BYTE, stage);
      } else {
        memset(stage, PLANE_FILL_CHROMA, static_cast<size_t>(w / 2) * (h / 2) * bpp);
        glTexImage2D(GL_TEXTURE_2D, 0, yuv_ctx.uv_pix_type, w / 2, h / 2, 0, yuv_ctx.uv_pix_type,
                     GL_UNSIGNED_BYTE, stage);
      }
    }
    sd_free(stage);
    yuv_ctx.yuvTextureBuf = nullptr;
  }
  yuv_ctx.raw_yuv_width = w;
  yuv_ctx.raw_yuv_height = h;
  return result;
}

// One RGBA texture of w x h on unit 0, cleared.
int32 ES2Renderer::_make_rgb_texture(int32 w, int32 h) {
  glActiveTexture(GL_TEXTURE0 + kUnitFrame);
  glGenTextures(1, &spriteTexture);
  glBindTexture(GL_TEXTURE_2D, spriteTexture);
  set_tex_params(GL_NEAREST, 0);
  sub_rgb = zeroed(static_cast<uint32>(w) * h * 4);
  if (sub_rgb == nullptr) return OUT_OF_MEMORY;
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, sub_rgb);
  sd_free(sub_rgb);
  sub_rgb = nullptr;
  return 0;
}

int32 ES2Renderer::set_video_rect(const SD_RECT *dst, const SD_RECT *src) {
  // Until one is given, each overlay is a transparent picture one texel in from the corner.
  constexpr int32 kBlankSide = 16;
  static const char kBlank[kBlankSide * kBlankSide * 4] = {};
  const SD_SIZE blank_size = {kBlankSide, kBlankSide};
  const SD_RECT blank_rect = {1, 1, 1 + kBlankSide, 1 + kBlankSide};
  if (dst == nullptr || src == nullptr) {
    _apply_size_mode();
    return 1;
  }
  int32 dw = dst->right - dst->left, dh = dst->bottom - dst->top;
  int32 sw = src->right - src->left, sh = src->bottom - src->top;
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return 1;
  if (!_make_current()) return 1;
  video_rect = *dst;
  video_src_rect = *src;
  glViewport(dst->left, dst->top, dw, dh);
  g_magnify_ratio = _fit_area(dw, dh, sw, sh);

  int32 type = current_frame_type();
  int32 result = _reload_programs(type);
  int32 w = texture_size_x_real, h = texture_size_y;
  int32 made = yuv_ctx.use_yuv ? _make_yuv_textures(type, w, h) : _make_rgb_texture(w, h);
  if (made != 0) result = made;
  glUseProgram(program);
  _release_current();
  if (logo_texture == 0) _set_overlay(true, &blank_rect, kBlank, &blank_size);
  if (subtitle_texture == 0) _set_overlay(false, &blank_rect, kBlank, &blank_size);
  const float c[8] = {0, 0, sprite_tex_x, 0, 0, sprite_tex_y, sprite_tex_x, sprite_tex_y};
  memcpy(spriteTexcoords, c, sizeof(c));
  _apply_size_mode();
  return result;
}

int32 ES2Renderer::update_video_rect(const SD_RECT *dst, const SD_RECT *src) {
  if (dst == nullptr || src == nullptr) return 0;
  need_update_rect = 0;
  new_video_rect = *dst;
  new_video_src_rect = *src;
  need_update_rect = 1;
  return 0;
}

void ES2Renderer::_begin_frame() {
  glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
  glViewport(0, 0, backingWidth, backingHeight);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
}

// Room for one picture in the layer's form, and as much again for the GL rows: null when the
// pool has none.
uint8 *ES2Renderer::_readback_rows() {
  if (backingWidth <= 0 || backingHeight <= 0) return nullptr;
  uint32 size = static_cast<uint32>(backingWidth) * 4 * static_cast<uint32>(backingHeight);
  if (size > m_readback_size) {
    void *mem = nullptr;
    if (sd_malloc(size * 2, &mem) != 0) return nullptr;
    if (m_readback != nullptr) sd_free(m_readback);
    m_readback = static_cast<uint8 *>(mem);
    m_readback_size = size;
  }
  return m_readback;
}

// Reads the finished picture back for the layer: rows top-down, BGRA, opaque.
void ES2Renderer::_draw_and_present() {
  glUseProgram(program);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindRenderbuffer(GL_RENDERBUFFER, m_renderbuffer);
  if (m_layer == nullptr || _readback_rows() == nullptr) return;
  uint32 row = static_cast<uint32>(backingWidth) * 4;
  uint8 *gl_rows = m_readback + row * static_cast<uint32>(backingHeight);
  glReadPixels(0, 0, backingWidth, backingHeight, GL_RGBA, GL_UNSIGNED_BYTE, gl_rows);
  // Whole pixels at a time (RGBA bytes to BGRA bytes, opaque), which the compiler vectorises.
  for (int32 y = 0; y < backingHeight; y++) {
    const uint8 *s = gl_rows + static_cast<size_t>(backingHeight - 1 - y) * row;
    uint8 *d = m_readback + static_cast<size_t>(y) * row;
    for (int32 x = 0; x < backingWidth; x++) {
      uint32 p;
      memcpy(&p, s + static_cast<size_t>(x) * 4, 4);
      p = (p & 0x0000FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16) | 0xFF000000u;
      memcpy(d + static_cast<size_t>(x) * 4, &p, 4);
    }
  }
  m_layer->present(m_layer->user, m_readback, backingWidth, backingHeight);
}

// The plain program on a planar picture shown whole is a bilinear scale of the area and a BT.601
// conversion; on a software GL both cost several times more in the shader than on the processor.
bool ES2Renderer::_plain_picture(int32 type) const {
  return yuv_ctx.use_yuv && type == kFramePlanar && program != 0 && program == program_array[ES2_SLOT_PLAIN] &&
         size_mode == ES2_SIZE_WHOLE && picture_turn == 0 &&
         m_layer != nullptr && sub_img_width > 0 && sub_img_height > 0;
}

// What the plain program would draw, made on the processor: the area as the textures hold it
// (borders at the textures' first fill), scaled over the whole drawable, converted and presented.
bool ES2Renderer::_present_plain(const char *const planes[3], const int32 lines[3], int32 ox, int32 oy) {
  const int32 sw = video_src_rect.right - video_src_rect.left;
  const int32 sh = video_src_rect.bottom - video_src_rect.top;
  const CPU_PICTURE picture = {planes, lines, sw, sh, sub_img_width, sub_img_height, ox, oy};
  if (_readback_rows() == nullptr) return false;
  if (!m_cpu.make(picture, m_readback, backingWidth, backingHeight)) return false;
  m_layer->present(m_layer->user, m_readback, backingWidth, backingHeight);
  return true;
}

int32 ES2Renderer::render_buffer(const char *pixels, int32 ly, int32 lu, int32 lv) {
  return _render(pixels, nullptr, ly, lu, lv, true);
}

int32 ES2Renderer::render_planes(const char *const planes[3], int32 ly, int32 lu, int32 lv) {
  if (planes == nullptr || planes[1] == nullptr || planes[2] == nullptr) return 1;
  return _render(planes[0], planes, ly, lu, lv, true);
}

int32 ES2Renderer::load_buffer(const char *pixels, int32 ly, int32 lu, int32 lv) {
  return _render(pixels, nullptr, ly, lu, lv, false);
}

int32 ES2Renderer::load_planes(const char *const planes[3], int32 ly, int32 lu, int32 lv) {
  if (planes == nullptr || planes[1] == nullptr || planes[2] == nullptr) return 1;
  return _render(planes[0], planes, ly, lu, lv, false);
}

// Picture settings given since the last frame: the matrix program with the new matrix. The first
// frame after init leaves them waiting.
void ES2Renderer::_apply_pending_settings() {
  if (ps_changed != ES2_PS_WAITING || play_now != ES2_PLAY_DRAWN) return;
  int32 slot = _slot_of_program();
  const bool no_subtitle = slot == ES2_SLOT_PLAIN || slot == ES2_SLOT_MATRIX;
  program = program_array[no_subtitle ? ES2_SLOT_MATRIX : ES2_SLOT_MATRIX_SUBTITLE];
  if (program == 0) program = program_array[ES2_SLOT_PLAIN];
  uniforms = uniforms_array[_slot_of_program()];
  if (_make_current()) {
    glUseProgram(program);
    glUniformMatrix4fv(glGetUniformLocation(program, "blendtest"), 1, GL_FALSE, mask);
    _release_current();
  }
  ps_changed = ES2_PS_NONE;
  play_now = ES2_PLAY_SETTLED;
}

// Rectangles handed over for the next frame, and the logo again on the new geometry.
void ES2Renderer::_apply_pending_rects() {
  if (!need_update_rect) return;
  need_update_rect = 0;
  SD_RECT d = new_video_rect, s = new_video_src_rect;
  set_video_rect(&d, &s);
  if (video_logo_buffer != nullptr) {
    SD_RECT lr = video_logo_rect;
    SD_SIZE ls = video_logo_size;
    set_video_logo(&lr, video_logo_buffer, &ls);
  }
}

void ES2Renderer::_set_line_sizes(int32 type, int32 ly, int32 lu, int32 lv) {
  picture_linesize_y = ly;
  if (type == kFrameNv12) {
    picture_linesize_u = lu >> 1;
    picture_linesize_v = lu >> 1;
  } else {
    picture_linesize_u = lu;
    picture_linesize_v = lv;
  }
}

void ES2Renderer::_bind_yuv_samplers() {
  const char *names[3] = {"txture_y", "txture_u", "txture_v"};
  for (int32 i = 0; i < 3; i++) {
    yuv_ctx.uniform_yuv[i] = glGetUniformLocation(program, names[i]);
    glUseProgram(program);
    glUniform1i(yuv_ctx.uniform_yuv[i], kUnitY + i);
  }
}

// The Y, U and V planes into their textures at the picture's origin. Decoders hold (SH + 1) / 2
// chroma rows; the picture width is uploaded with the line size as row length, so a line size
// near the texture width still fits.
void ES2Renderer::_upload_yuv(int32 type, const char *const planes[3], int32 ox, int32 oy) {
  _bind_yuv_samplers();
  const int32 sw = video_src_rect.right - video_src_rect.left;
  const int32 sh = video_src_rect.bottom - video_src_rect.top;
  const int32 crows = (sh + 1) / 2, cw = (sw + 1) / 2;
  const GLenum uv = yuv_ctx.uv_pix_type;
  const int32 cbpp = chroma_texel_bytes(type);
  const PlaneUpload uploads[3] = {
      {kUnitY, ox, oy, sw, sh, picture_linesize_y, 1, GL_ALPHA, planes[0]},
      {kUnitY + 1, ox / 2, oy / 2, cw, crows, picture_linesize_u, cbpp, uv, planes[1]},
      {kUnitY + 2, ox / 2, oy / 2, cw, crows, picture_linesize_v, cbpp, uv, planes[2]},
  };
  for (const PlaneUpload &p : uploads) upload_plane(p, yuv_ctx.yuvTexture[p.unit - kUnitY], m_row_length);
}

void ES2Renderer::_upload_rgba(const char *pixels, int32 ox, int32 oy) {
  const int32 sw = video_src_rect.right - video_src_rect.left;
  const int32 sh = video_src_rect.bottom - video_src_rect.top;
  glUseProgram(program);
  glUniform1i(glGetUniformLocation(program, "txture_y"), kUnitFrame);
  glUniform1i(glGetUniformLocation(program, "logoTexture"), kUnitLogo);
  glActiveTexture(GL_TEXTURE0 + kUnitFrame);
  glBindTexture(GL_TEXTURE_2D, spriteTexture);
  glTexSubImage2D(GL_TEXTURE_2D, 0, ox, oy, sw, sh, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
}

// A plain picture from the CPU presenter when it can make one, else the programs' drawing.
void ES2Renderer::_present_frame(bool plain, const char *const planes[3], const int32 lines[3], int32 ox,
                                 int32 oy) {
  if (plain && _present_plain(planes, lines, ox, oy)) return;
  if (plain) _begin_frame();
  _draw_and_present();
}

int32 ES2Renderer::_render(const char *pixels, const char *const *apart, int32 ly, int32 lu, int32 lv, bool draw) {
  if (pixels == nullptr) return 1;
  _apply_pending_settings();
  play_now = ES2_PLAY_DRAWN;
  _apply_pending_rects();
  if (texture_size_x == 0 || !_make_current()) return 1;
  const int32 type = current_frame_type();
  const bool plain = draw && _plain_picture(type);
  if (draw && !plain) _begin_frame();
  _set_line_sizes(type, ly, lu, lv);
  int32 ox = 0, oy = 0;
  picture_origin(&ox, &oy);
  const char *planes[3] = {pixels, nullptr, nullptr};
  if (yuv_ctx.use_yuv && frame_type_is_yuv(type)) {
    const int32 sh = video_src_rect.bottom - video_src_rect.top;
    chroma_planes(type, pixels, apart, ly, lu, sh, planes);
    _upload_yuv(type, planes, ox, oy);
  } else if (!yuv_ctx.use_yuv && !frame_type_is_yuv(type)) {
    _upload_rgba(pixels, ox, oy);
  }
  // The textures still take every picture: a refresh or a subtitle draw shows the last one.
  const int32 lines[3] = {ly, lu, lv};
  if (draw) _present_frame(plain, planes, lines, ox, oy);
  _release_current();
  return 0;
}

void ES2Renderer::picture_origin(int32 *x, int32 *y) const {
  // YUV pictures keep a chroma texel of border; RGBA ones one texel.
  const int32 least = yuv_ctx.use_yuv ? 2 : 1;
  const int32 ox = (sub_img_width - (video_src_rect.right - video_src_rect.left)) >> 1;
  const int32 oy = (sub_img_height - (video_src_rect.bottom - video_src_rect.top)) >> 1;
  *x = ox > least ? ox : least;
  *y = oy > least ? oy : least;
}

int32 ES2Renderer::render_subtitle_pic(const char *pixels) {
  if (pixels == nullptr || subtitle_texture == 0 || !_make_current()) return 0;
  _begin_frame();
  glUseProgram(program);
  if (uniforms != nullptr && uniforms[kUniformSubtitle] >= 0) glUniform1i(uniforms[kUniformSubtitle], kUnitSubtitle);
  glActiveTexture(GL_TEXTURE0 + kUnitSubtitle);
  glBindTexture(GL_TEXTURE_2D, subtitle_texture);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 1, 1, subtitle_width, subtitle_height, GL_RGBA,
                  GL_UNSIGNED_BYTE, pixels);
  _draw_and_present();
  _release_current();
  return 0;
}

int32 ES2Renderer::refresh_video() {
  if (!_make_current()) return 0;
  _begin_frame();
  _draw_and_present();
  _release_current();
  return 0;
}

// The overlay's texture made again, tw x th of transparent texels, with the picture one texel in
// from the corner; the pool's error when there is no room to clear it.
int32 ES2Renderer::_make_overlay_texture(bool logo, int32 tw, int32 th, const char *pixels, int32 w, int32 h) {
  uint32 &texture = logo ? logo_texture : subtitle_texture;
  if (texture != 0) glDeleteTextures(1, &texture);
  glActiveTexture(GL_TEXTURE0 + (logo ? kUnitLogo : kUnitSubtitle));
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  set_tex_params(GL_NEAREST, 0);
  char *stage = zeroed(static_cast<uint32>(tw) * th * 4);
  if (stage == nullptr) return OUT_OF_MEMORY;
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, tw, th, 0, GL_RGBA, GL_UNSIGNED_BYTE, stage);
  sd_free(stage);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 1, 1, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  return 0;
}

int32 ES2Renderer::_set_overlay(bool logo, const SD_RECT *rect, const char *pixels,
                                const SD_SIZE *size) {
  if (rect == nullptr || pixels == nullptr || size == nullptr) return 0;
  int32 w = size->x, h = size->y;
  if (w <= 0 || h <= 0) return 0;
  if (logo) {
    video_logo_rect = *rect;
    video_logo_buffer = pixels;
    video_logo_size = *size;
  }
  int32 vw = video_rect.right - video_rect.left;
  int32 vh = video_rect.bottom - video_rect.top;
  // The picture goes in one texel from the corner: the texture must hold w + 1 by h + 1.
  int32 tw = kOverlayTextureMin, th = kOverlayTextureMin;
  while (tw < w + 1 || 2 * tw < vw) tw *= 2;
  while (th < h + 1 || 2 * th < vh) th *= 2;
  if (!_make_current()) return 0;
  const int32 result = _make_overlay_texture(logo, tw, th, pixels, w, h);
  overlay_coords(rect, w, h, tw, th, vw, vh, logo ? logoTexcoords : subtitleTexcoords);
  if (!logo) {
    subtitle_width = w;
    subtitle_height = h;
  }
  glUseProgram(program);
  _release_current();
  return result;
}

int32 ES2Renderer::set_video_logo(const SD_RECT *rect, const char *pixels, const SD_SIZE *size) {
  return _set_overlay(true, rect, pixels, size);
}

int32 ES2Renderer::set_video_subtitle(const SD_RECT *rect, const char *pixels, const SD_SIZE *size) {
  return _set_overlay(false, rect, pixels, size);
}

int32 ES2Renderer::open_video_subtitle() {
  if (!yuv_ctx.use_yuv) return 0;
  int32 slot = _slot_of_program() >= ES2_SLOT_MATRIX ? ES2_SLOT_MATRIX_SUBTITLE : ES2_SLOT_SUBTITLE;
  program = program_array[slot];
  uniforms = uniforms_array[slot];
  return 0;
}

int32 ES2Renderer::close_video_subtitle() {
  if (!yuv_ctx.use_yuv) return 0;
  int32 slot = _slot_of_program() >= ES2_SLOT_MATRIX ? ES2_SLOT_MATRIX : ES2_SLOT_PLAIN;
  program = program_array[slot];
  uniforms = uniforms_array[slot];
  return 0;
}

int32 ES2Renderer::set_video_ps(int32 brightness, int32 contrast, int32 saturation) {
  if (!yuv_ctx.use_yuv) return 0;
  float b = static_cast<float>(brightness) / kPercent;
  float c = static_cast<float>(contrast) / kPercent;
  float s = static_cast<float>(saturation) / kPercent;
  if (b == default_brightness && c == default_contrast && s == default_saturation) return 0;
  default_brightness = b;
  default_contrast = c;
  default_saturation = s;
  if (b == 1.0f && c == 1.0f && s == 1.0f) {
    ps_changed = ES2_PS_NONE;
    // Each matrix program's slot lies ES2_SLOT_MATRIX above its plain twin.
    int32 slot = _slot_of_program();
    if (slot >= ES2_SLOT_MATRIX) {
      program = program_array[slot - ES2_SLOT_MATRIX];
      uniforms = uniforms_array[slot - ES2_SLOT_MATRIX];
    }
    return 0;
  }
  auto normal = [](float v) { return (v < 0.0f || v > 2.0f) ? 1.0f : v; };
  float bn = normal(b), cn = normal(c), sn = normal(s);
  float k = (1 - sn) * cn;
  float l = 2 * sn * cn;
  float o = 0.2312f * k + bn - cn - 0.5f;
  float r = 2.328f * k + 1.164f * l;
  float p = -0.2684f * k;
  float q = -0.4849f * k;
  const float m[16] = {r, p, q + 1.596f * l, o - 0.8708f * l,
                       r, p - 0.391f * l, q - 0.813f * l, o + 0.5293f * l,
                       r, p + 2.018f * l, q, o - 1.0818f * l,
                       0, 0, 0, 1};
  memcpy(mask, m, sizeof(m));
  ps_changed = ES2_PS_WAITING;
  return 0;
}

int32 ES2Renderer::set_size_mode(int32 mode) {
  if (mode == size_mode) return 0;
  size_mode = mode;
  _apply_size_mode();
  return 0;
}

int32 ES2Renderer::get_size_mode() { return size_mode; }

void ES2Renderer::set_picture_shape(int32 sar_num, int32 sar_den, int32 turn) {
  const bool known = sar_num > 0 && sar_den > 0;
  picture_sar_num = known ? sar_num : 1;
  picture_sar_den = known ? sar_den : 1;
  picture_turn = turn == 90 || turn == 180 || turn == 270 ? turn : 0;
}

int64 es2_frame_length(int32 type, int32 ly, int32 lu, int32 lv, int32 width, int32 height) {
  int64 rows = height;
  int64 chroma_rows = (rows + 1) / 2;
  if (type == kFramePlanar) return ly * rows + (static_cast<int64>(lu) + lv) * chroma_rows;
  if (type == kFrameNv12) return ly * rows + static_cast<int64>(lu) * chroma_rows;
  return static_cast<int64>(width) * rows * 4;
}

void es2_renderer_destroy(ES2Renderer *renderer) {
  if (renderer == nullptr) return;
  renderer->~ES2Renderer();
  sd_free(renderer);
}
