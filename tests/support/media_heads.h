// Hand-built media heads for the engine's index parser: FLV with AMF0 metadata, ASF objects and
// RealMedia chunks, each field written as the format lays it out.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace lumeo_test {

using HeadBytes = std::vector<uint8_t>;

struct HeadWriter {
  HeadBytes b;
  HeadWriter &u8(uint8_t v) { b.push_back(v); return *this; }
  HeadWriter &be16(uint16_t v) { return u8(uint8_t(v >> 8)).u8(uint8_t(v)); }
  HeadWriter &be24(uint32_t v) { return u8(uint8_t(v >> 16)).be16(uint16_t(v)); }
  HeadWriter &be32(uint32_t v) { return be16(uint16_t(v >> 16)).be16(uint16_t(v)); }
  HeadWriter &le16(uint16_t v) { return u8(uint8_t(v)).u8(uint8_t(v >> 8)); }
  HeadWriter &le32(uint32_t v) { return le16(uint16_t(v)).le16(uint16_t(v >> 16)); }
  HeadWriter &le64(uint64_t v) { return le32(uint32_t(v)).le32(uint32_t(v >> 32)); }
  HeadWriter &text(const std::string &s) { b.insert(b.end(), s.begin(), s.end()); return *this; }
  HeadWriter &bytes(const HeadBytes &o) { b.insert(b.end(), o.begin(), o.end()); return *this; }
  HeadWriter &zeros(size_t n) { b.resize(b.size() + n); return *this; }
  HeadWriter &hex(const char *h) {
    for (size_t i = 0; h[i] && h[i + 1]; i += 2) u8(uint8_t(std::stoul(std::string(h + i, 2), nullptr, 16)));
    return *this;
  }
  // AMF0
  HeadWriter &name(const std::string &s) { return be16(uint16_t(s.size())).text(s); }
  HeadWriter &number(double d) {
    uint64_t bits;
    memcpy(&bits, &d, sizeof bits);
    return u8(0).be32(uint32_t(bits >> 32)).be32(uint32_t(bits));
  }
  HeadWriter &end_marker() { return be16(0).u8(9); }
};

// An FLV file head: header, previous-tag size and the script tag holding meta; size_field
// overrides the tag's data size.
inline HeadBytes flv_head(const HeadBytes &meta, int64_t size_field = -1) {
  HeadWriter w;
  w.text("FLV").u8(1).u8(5).be32(9).be32(0).u8(18);
  w.be24(uint32_t(size_field < 0 ? meta.size() : uint64_t(size_field))).zeros(3).u8(0).zeros(3);
  return w.bytes(meta).b;
}

// onMetaData with an ECMA array of the given entries (already named), closed by the end marker.
inline HeadBytes flv_meta(const HeadBytes &entries) {
  HeadWriter w;
  w.u8(2).name("onMetaData").u8(8).be32(0).bytes(entries).end_marker();
  return w.b;
}

constexpr const char *kAsfHeaderGuid = "3026b2758e66cf11a6d900aa0062ce6c";
constexpr const char *kAsfFilePropertiesGuid = "a1dcab8c47a9cf118ee400c00c205365";
constexpr const char *kAsfDataGuid = "3626b2758e66cf11a6d900aa0062ce6c";

inline HeadWriter &asf_file_properties(HeadWriter &w, uint64_t file_size, uint32_t max_bitrate) {
  w.hex(kAsfFilePropertiesGuid).le64(104).zeros(16).le64(file_size).zeros(5 * 8);
  return w.le32(2).le32(3200).le32(3200).le32(max_bitrate);
}

inline HeadWriter &asf_data_object(HeadWriter &w, uint64_t size) {
  return w.hex(kAsfDataGuid).le64(size).zeros(16).le64(7).le16(0x101);
}

inline HeadWriter &asf_header(HeadWriter &w) { return w.hex(kAsfHeaderGuid).le64(0).le32(2).u8(1).u8(2); }

inline HeadWriter &rm_file_header(HeadWriter &w) { return w.text(".RMF").be32(18).be16(0).be32(0).be32(4); }

inline HeadWriter &rm_prop(HeadWriter &w, uint32_t avg_bit_rate, uint32_t index_offset) {
  w.text("PROP").be32(50).be16(0).be32(avg_bit_rate * 2).be32(avg_bit_rate);
  return w.be32(1000).be32(800).be32(90).be32(10000).be32(0).be32(index_offset).be32(400).be16(2).be16(9);
}

inline HeadWriter &rm_data(HeadWriter &w) { return w.text("DATA").be32(18).be16(0).be32(90).be32(0); }

}  // namespace lumeo_test
