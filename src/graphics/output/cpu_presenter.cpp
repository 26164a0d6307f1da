// The renderer's plain picture made on the processor: the area placed as the textures hold it,
// each plane sampled over the drawable as the GL sampler reads its texture, converted with libyuv.
#include "graphics/output/cpu_presenter.h"

#include <algorithm>
#include <cstring>

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

#include "platform/mem/mempool.h"

namespace {

// Where a linear sampler reads along one axis: output pixel i at texel (i + 0.5) * shown / out - 0.5
// in 16.16, the first `lead` pixels clamped to texel 0. `shown2` is twice the texels shown, as a
// chroma plane of an odd-sized area shows half a texel more.
struct SampleStep {
  int32 lead, x, dx;
};

SampleStep sample_step(int32 out, int32 shown2) {
  const int64 dx = (static_cast<int64>(shown2) << 16) / (2 * static_cast<int64>(out));
  int64 x = dx / 2 - 32768;
  int32 lead = 0;
  while (x < 0 && lead < out) {
    x += dx;
    lead++;
  }
  return {lead, static_cast<int32>(x), static_cast<int32>(dx)};
}

// One row across, with 8-bit weights as the sampler has; src holds a texel past the last one read.
void sample_row(uint8 *dst, const uint8 *src, int32 out, const SampleStep &s) {
  memset(dst, src[0], static_cast<size_t>(s.lead));
  // Locals, so the byte stores (which may alias anything) do not make the steps reload.
  const int32 dx = s.dx;
  int32 x = s.x;
  for (int32 i = s.lead; i < out; i++, x += dx) {
    const uint8 *p = src + (x >> 16);
    const int32 f = (x >> 8) & 255;
    dst[i] = static_cast<uint8>(p[0] + (((p[1] - p[0]) * f + 128) >> 8));
  }
}

// A plane scaled over out_w x out_h pixels exactly as the plain program's sampler reads its texture
// (libyuv's own up-scaling pins the corner texels, which shifts the picture by up to half a texel,
// and its 3/4 and 3/8 reductions are box filters). libyuv keeps the ratios where it samples alike.
// The plane holds a texel past what is shown on the right and below, as the texture does; scratch
// holds 2 * out_w + width bytes.
void sample_plane(const uint8 *src, int32 stride, int32 width, int32 shown2_w, int32 shown2_h, uint8 *dst,
                  int32 out_w, int32 out_h, uint8 *scratch) {
  const auto same_ratio = [&](int32 num, int32 den) {
    return shown2_w % 2 == 0 && shown2_h % 2 == 0 && static_cast<int64>(shown2_w) * num == 2LL * out_w * den &&
           static_cast<int64>(shown2_h) * num == 2LL * out_h * den;
  };
  if (same_ratio(1, 1) || same_ratio(1, 2) || same_ratio(2, 1)) {
    libyuv::ScalePlane(src, stride, shown2_w / 2, shown2_h / 2, dst, out_w, out_w, out_h, libyuv::kFilterBilinear);
    return;
  }
  const SampleStep sx = sample_step(out_w, shown2_w), sy = sample_step(out_h, shown2_h);
  uint8 *rows[2] = {scratch, scratch + out_w};
  int32 held[2] = {-1, -1};
  for (int32 j = 0; j < out_h; j++) {
    const int64 y = j < sy.lead ? 0 : sy.x + static_cast<int64>(j - sy.lead) * sy.dx;
    const int32 y0 = static_cast<int32>(y >> 16), f = static_cast<int32>(y >> 8) & 255;
    const uint8 *top = src + static_cast<size_t>(y0) * stride;
    uint8 *out = dst + static_cast<size_t>(j) * out_w;
    if (sy.dx >= 65536) {
      // Shrinking: rows blend first, so each output row is sampled across once.
      uint8 *mix = scratch + 2 * out_w;
      libyuv::InterpolatePlane(top, 0, top + stride, 0, mix, 0, width, 1, f);
      sample_row(out, mix, out_w, sx);
      continue;
    }
    // Growing: each source row is sampled across once and kept while the output rows need it.
    if (held[1] == y0) {
      std::swap(rows[0], rows[1]);
      std::swap(held[0], held[1]);
    }
    if (held[0] != y0) sample_row(rows[0], top, out_w, sx);
    if (held[1] != y0 + 1) sample_row(rows[1], top + stride, out_w, sx);
    held[0] = y0;
    held[1] = y0 + 1;
    libyuv::InterpolatePlane(rows[0], 0, rows[1], 0, out, 0, out_w, 1, f);
  }
}

}  // namespace

CpuPresenter::~CpuPresenter() {
  if (m_plain != nullptr) sd_free(m_plain);
}

// The area's texels, Y then U and V at half size, each plane a texel past what is shown, which the
// sampler blends into the last pixels as the texture has it.
CpuPresenter::Area CpuPresenter::_area_of(const CPU_PICTURE &p) {
  const int32 cw = (p.width + 1) / 2, ch = (p.height + 1) / 2;
  Area a;
  a.w = std::max(p.area_width + 1, p.origin_x + p.width);
  a.h = std::max(p.area_height + 1, p.origin_y + p.height);
  a.cw = std::max(a.w / 2 + 1, p.origin_x / 2 + cw);
  a.ch = std::max(a.h / 2 + 1, p.origin_y / 2 + ch);
  return a;
}

// Room for the area and its scale to out_w x out_h (three planes and the sampler's scratch); the
// borders are filled again only when the area's shape changes.
bool CpuPresenter::_hold(const CPU_PICTURE &p, const Area &a, int32 out_w, int32 out_h) {
  const uint32 area = static_cast<uint32>(a.w) * a.h + 2u * static_cast<uint32>(a.cw) * a.ch;
  const uint32 scaled =
      3u * static_cast<uint32>(out_w) * out_h + 2u * static_cast<uint32>(out_w) + static_cast<uint32>(a.w);
  const int32 shape[6] = {a.w, a.h, p.origin_x, p.origin_y, p.width, p.height};
  if (area + scaled <= m_plain_size && memcmp(shape, m_plain_shape, sizeof(shape)) == 0) return true;
  if (area + scaled > m_plain_size) {
    void *mem = nullptr;
    if (sd_malloc(area + scaled, &mem) != 0) return false;
    if (m_plain != nullptr) sd_free(m_plain);
    m_plain = static_cast<uint8 *>(mem);
    m_plain_size = area + scaled;
  }
  memset(m_plain, PLANE_FILL_Y, static_cast<size_t>(a.w) * a.h);
  memset(m_plain + static_cast<size_t>(a.w) * a.h, PLANE_FILL_CHROMA, 2u * static_cast<size_t>(a.cw) * a.ch);
  memcpy(m_plain_shape, shape, sizeof(shape));
  return true;
}

// The picture's planes into the area at its origin, chroma at half.
void CpuPresenter::_place(const CPU_PICTURE &p, const Area &a) {
  const int32 cw = (p.width + 1) / 2, ch = (p.height + 1) / 2;
  uint8 *ay = m_plain, *au = ay + static_cast<size_t>(a.w) * a.h, *av = au + static_cast<size_t>(a.cw) * a.ch;
  const auto *src = reinterpret_cast<const uint8 *const *>(p.planes);
  libyuv::CopyPlane(src[0], p.lines[0], ay + static_cast<size_t>(p.origin_y) * a.w + p.origin_x, a.w, p.width,
                    p.height);
  const size_t corner = static_cast<size_t>(p.origin_y / 2) * a.cw + p.origin_x / 2;
  libyuv::CopyPlane(src[1], p.lines[1], au + corner, a.cw, cw, ch);
  libyuv::CopyPlane(src[2], p.lines[2], av + corner, a.cw, cw, ch);
}

// Chroma too is sampled at every pixel, as the sampler does, not repeated in pairs; the chroma
// textures are half as wide, so they show half the area's texels, a half texel included.
bool CpuPresenter::_scale_and_convert(const CPU_PICTURE &p, const Area &a, uint8 *bgra, int32 out_w,
                                      int32 out_h) {
  const uint8 *ay = m_plain, *au = ay + static_cast<size_t>(a.w) * a.h, *av = au + static_cast<size_t>(a.cw) * a.ch;
  const uint32 area = static_cast<uint32>(a.w) * a.h + 2u * static_cast<uint32>(a.cw) * a.ch;
  const size_t plane = static_cast<size_t>(out_w) * out_h;
  uint8 *sy = m_plain + area, *su = sy + plane, *sv = su + plane, *scratch = sv + plane;
  sample_plane(ay, a.w, a.w, 2 * p.area_width, 2 * p.area_height, sy, out_w, out_h, scratch);
  sample_plane(au, a.cw, a.cw, p.area_width, p.area_height, su, out_w, out_h, scratch);
  sample_plane(av, a.cw, a.cw, p.area_width, p.area_height, sv, out_w, out_h, scratch);
  return libyuv::I444ToARGB(sy, out_w, su, out_w, sv, out_w, bgra, out_w * 4, out_w, out_h) == 0;
}

bool CpuPresenter::make(const CPU_PICTURE &picture, uint8 *bgra, int32 out_w, int32 out_h) {
  const Area area = _area_of(picture);
  if (!_hold(picture, area, out_w, out_h)) return false;
  _place(picture, area);
  return _scale_and_convert(picture, area, bgra, out_w, out_h);
}
