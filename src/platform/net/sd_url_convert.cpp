// The encode mode of a path part and the ladder of re-encoded path variants that the data pipes try
// one after another when a server refuses a path: decoded, encoded, and GBK/BIG5/UTF-8 changes.
#include <string.h>

#include <initializer_list>

#include "platform/text/sd_encoding.h"
#include "platform/net/sd_url.h"

namespace {

// Every work buffer has this size with its NUL, so the longest accepted path is 1023 bytes.
// Whole-buffer copies below move this many bytes, so a variant buffer must be no smaller.
constexpr uint32 kWorkSize = 1024;

// Callers hold these values between calls, and url_convert_format_to_step accepts the range from
// the first to the last, so the numbers must stay contiguous.
enum Step : int32 {
  STEP_DECODED = 1,
  STEP_ENCODED = 2,
  STEP_GBK_UTF8_ENCODED = 3,
  STEP_GBK_UTF8 = 4,
  STEP_UTF8_GBK_ENCODED = 5,
  STEP_UTF8_GBK = 6,
  STEP_BIG5_UTF8_ENCODED = 7,
  STEP_BIG5_UTF8 = 8,
};

typedef int32 (*CONVERTER)(const uint8 *, uint32, void *, uint32 *);

// The path's work copy and its decoded form, both NUL-terminated.
struct PathTexts {
  char raw[kWorkSize];
  char decoded[kWorkSize];
  int32 decoded_count;
};

// Fails on a null path, a length outside 1 to 1023, or a negative decode result. An embedded NUL
// ends the path early.
bool load_path(const char *path, int32 len, PathTexts *t) {
  if (!path || len <= 0 || len >= int32(kWorkSize)) return false;
  const size_t n = strnlen(path, size_t(len));
  memcpy(t->raw, path, n);
  t->raw[n] = '\0';
  t->decoded_count = url_object_decode(t->raw, t->decoded, kWorkSize);
  return t->decoded_count >= 0;
}

// The decoded path through one converter, then percent-encoded when asked.
bool convert(const PathTexts &t, CONVERTER fn, bool encode, char *variant) {
  char converted[kWorkSize];
  uint32 size = kWorkSize;
  // The converter returns 0 on success. Its input is the decoded text, because percent escapes
  // would hide the bytes that need converting.
  if (fn(reinterpret_cast<const uint8 *>(t.decoded), uint32(strlen(t.decoded)), converted, &size) != 0) {
    return false;
  }
  // Ends the text whatever the converter wrote, since the encoder below reads it as a C string.
  converted[kWorkSize - 1] = '\0';
  if (!encode) {
    memcpy(variant, converted, kWorkSize);
    return true;
  }
  return url_object_encode(converted, variant, kWorkSize) >= 0;
}

// Builds exactly the step asked for, with no fallback to another; first_of relies on the false
// result to move on.
bool make_variant(const PathTexts &t, int32 step, char *variant) {
  switch (step) {
    case STEP_DECODED:
      memcpy(variant, t.decoded, kWorkSize);
      return true;
    case STEP_ENCODED:
      // Encodes the raw path, not the decoded one. A result of 0 is accepted here, while
      // next_variant skips the step on 0.
      return url_object_encode(t.raw, variant, kWorkSize) >= 0;
    case STEP_GBK_UTF8_ENCODED:
      return convert(t, sd_gbk_2_utf8, true, variant);
    case STEP_GBK_UTF8:
      return convert(t, sd_gbk_2_utf8, false, variant);
    case STEP_UTF8_GBK_ENCODED:
      return convert(t, sd_utf8_2_gbk, true, variant);
    case STEP_UTF8_GBK:
      return convert(t, sd_utf8_2_gbk, false, variant);
    case STEP_BIG5_UTF8_ENCODED:
      return convert(t, sd_big5_2_utf8, true, variant);
    case STEP_BIG5_UTF8:
      return convert(t, sd_big5_2_utf8, false, variant);
    default:
      return false;
  }
}

// Needs out_size of at least 1. The zero fill supplies the terminator, and a longer variant is
// cut: an out_size of 8 keeps 7 characters.
void put_variant(const char *variant, char *out, int32 out_size) {
  memset(out, 0, size_t(out_size));
  const size_t n = strnlen(variant, size_t(out_size) - 1);
  memcpy(out, variant, n);
}

// Tries the steps in order; the first whose conversion succeeds is the answer.
int32 first_of(const PathTexts &t, std::initializer_list<int32> steps, char *variant) {
  for (int32 step : steps) {
    if (make_variant(t, step, variant)) return step;
  }
  return URL_STEP_NONE;
}

// The next step after `from`, with its variant; URL_STEP_NONE when there is none.
int32 next_variant(const PathTexts &t, int32 from, char *variant) {
  switch (from) {
    case 0:
      // A count of 0 means decoding changed nothing, so this step would only repeat the refused
      // path.
      if (t.decoded_count > 0) {
        memcpy(variant, t.decoded, kWorkSize);
        return STEP_DECODED;
      }
      [[fallthrough]];
    case STEP_DECODED:
      if (url_object_encode(t.raw, variant, kWorkSize) > 0) return STEP_ENCODED;
      [[fallthrough]];
    case STEP_ENCODED:
      // The code page is guessed only here; later steps follow from the step number alone. With
      // every conversion succeeding, a GBK guess runs 3, 4, 7, 8, 5, 6, a BIG5 guess 7, 8, 5, 6,
      // and a UTF-8 guess 5, 6.
      switch (sd_conjecture_code_page(reinterpret_cast<const uint8 *>(t.decoded))) {
        case SD_CODE_PAGE_GBK:
          return first_of(t, {STEP_GBK_UTF8_ENCODED, STEP_BIG5_UTF8_ENCODED, STEP_UTF8_GBK_ENCODED},
                          variant);
        case SD_CODE_PAGE_BIG5:
          return first_of(t, {STEP_BIG5_UTF8_ENCODED, STEP_UTF8_GBK_ENCODED}, variant);
        case SD_CODE_PAGE_UTF8:
          return first_of(t, {STEP_UTF8_GBK_ENCODED}, variant);
        default:
          return URL_STEP_NONE;
      }
    case STEP_GBK_UTF8_ENCODED:
      // A single candidate: if it fails, the ladder ends here instead of going on to BIG5.
      return first_of(t, {STEP_GBK_UTF8}, variant);
    case STEP_GBK_UTF8:
      return first_of(t, {STEP_BIG5_UTF8_ENCODED, STEP_UTF8_GBK_ENCODED}, variant);
    case STEP_UTF8_GBK_ENCODED:
      return first_of(t, {STEP_UTF8_GBK}, variant);
    case STEP_BIG5_UTF8_ENCODED:
      return first_of(t, {STEP_BIG5_UTF8}, variant);
    case STEP_BIG5_UTF8:
      return first_of(t, {STEP_UTF8_GBK_ENCODED}, variant);
    default:
      return URL_STEP_NONE;
  }
}

}  // namespace

// Gives twice the code page class plus 1 if the part held escapes: escaped GBK is 3, unescaped
// UTF-8 is 6. A part that cannot be loaded gives 0, the same as unescaped text of no recognised
// code page.
uint32 url_get_encode_mode(const char *part, int32 len) {
  PathTexts t;
  if (!load_path(part, len, &t)) return 0;
  const bool escaped = t.decoded_count > 0;
  const char *text = escaped ? t.decoded : t.raw;
  uint32 cls;
  switch (sd_conjecture_code_page(reinterpret_cast<const uint8 *>(text))) {
    case SD_CODE_PAGE_GBK: cls = 1; break;
    case SD_CODE_PAGE_BIG5: cls = 2; break;
    case SD_CODE_PAGE_UTF8: cls = 3; break;
    default: cls = 0; break;
  }
  return 2 * cls + (escaped ? 1 : 0);
}

int32 url_convert_format(const char *path, int32 len, char *out, int32 out_size, int32 *step) {
  if (!step) return -1;
  // The previous step must be saved before *step is overwritten; from then on every failing return
  // leaves URL_STEP_NONE behind. The caller starts with 0 and passes each returned step back with
  // the original path, not with the last variant.
  const int32 from = *step;
  *step = URL_STEP_NONE;
  PathTexts t;
  if (!out || out_size <= 0 || !load_path(path, len, &t)) return -1;
  char variant[kWorkSize];
  const int32 next = next_variant(t, from, variant);
  if (next == URL_STEP_NONE) return -1;
  put_variant(variant, out, out_size);
  *step = next;
  return 0;
}

// Rebuilds one known step without walking the ladder. On failure out is left untouched.
int32 url_convert_format_to_step(const char *path, int32 len, char *out, int32 out_size, int32 step) {
  PathTexts t;
  if (!out || out_size <= 0 || step < STEP_DECODED || step > STEP_BIG5_UTF8 || !load_path(path, len, &t)) {
    return -1;
  }
  char variant[kWorkSize];
  if (!make_variant(t, step, variant)) return -1;
  put_variant(variant, out, out_size);
  return 0;
}
