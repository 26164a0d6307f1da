// The document readers over any bytes, for every kind: whole documents or nothing, and every
// record freed (the sanitizers and the leak checker watch).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "catalogue/data/movie_data_xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const int32 kind = int32(data[0] % 14);
  alignas(16) static unsigned char doc[4096];
  std::memset(doc, 0, sizeof doc);
  movie_data_document_init(kind, doc);
  const int32 outcome = movie_data_xml_load_data_from_buffer(kind, doc, reinterpret_cast<const char *>(data + 1),
                                                             int32(size - 1));
  if (outcome < 0 || outcome > 2) abort();
  if (strnlen(movie_data_xml_get_denied_url(), MOVIE_DATA_DENIED_URL_SIZE) >= MOVIE_DATA_DENIED_URL_SIZE) abort();
  movie_data_document_clean(kind, doc);
  return 0;
}
