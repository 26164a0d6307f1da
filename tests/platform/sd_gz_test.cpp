/*
 * Holds the gzip encoder, header parser and decoders against independent tools: the gzip program,
 * zcat, Python's zlib and zlib itself. Helpers produce repeatable input, run the command line
 * tools and wrap the buffer decoder, which may exchange the caller's block for a larger one. The
 * buffer decoder and the file functions follow different rules: the first uses the trailer merely
 * as a hint for sizing its block, the others fail when the trailer is missing or wrong. The later
 * tests damage members on purpose or force faults, and check both the result code and what is left
 * in the caller's hands.
 */
#include "platform/codec/sd_gz.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <zlib.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "support/fault_table.h"
#include "support/process.h"
#include "support/temp_dir.h"

using lumeo_test::read_file;
using lumeo_test::run_command;
using lumeo_test::shell_quote;
using lumeo_test::TempDir;

namespace {

// The generator's sequence is fixed by the C++ standard, so a given length and seed produce the
// same bytes on every run and a failure can be repeated.
std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char &c : s) c = char(rng());
  return s;
}

// Compressible filler. Each character depends on its index alone, so a shorter text is a prefix of
// a longer one. The modulus leaves out the terminating zero of the array.
std::string text_bytes(size_t n) {
  static const char words[] = "the quick brown fox jumps over the lazy dog 0123456789\n";
  std::string s;
  s.reserve(n);
  for (size_t i = 0; i < n; ++i) s += words[(i * 7 + i / 13) % (sizeof words - 1)];
  return s;
}

// gzip's own member of data; extra_args such as "-n" or "-9".
std::string gzip_cli(const TempDir &tmp, const std::string &name, const std::string &data,
                     const std::string &extra_args = "-n") {
  std::string path = tmp.write(name, data);
  std::string out;
  EXPECT_EQ(run_command("gzip -c " + extra_args + " " + shell_quote(path), &out), 0);
  return out;
}

// The exit status is returned through status, and gzip's messages are dropped.
std::string gunzip_cli(const TempDir &tmp, const std::string &member, int *status) {
  std::string path = tmp.write("member.gz", member);
  std::string out;
  *status = run_command("gzip -dc " + shell_quote(path) + " 2>/dev/null", &out);
  return out;
}

// Reads the byte order of the gzip trailer: 2C 01 00 00 gives 0x2C + (0x01 << 8) = 300. The cast
// to uint8_t comes first because a negative char would otherwise spread its sign over the higher
// bytes.
uint32_t le32(const std::string &s, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(s[at + i])) << (8 * i);
  return v;
}

// Runs sd_gz_decode_buffer from a pool block of start_size bytes; the decoded text, or the code.
int32 decode(const std::string &member, uint32 start_size, std::string *out,
             uint32 *final_size = nullptr) {
  // The block has to come from sd_malloc, since the decoder may release it and put a larger one in
  // buf. For the same reason buf is freed at the end and not block.
  void *block = nullptr;
  EXPECT_EQ(sd_malloc(start_size, &block), SUCCESS);
  char *buf = static_cast<char *>(block);
  // len starts with a value that is too large for the small blocks, so a path that forgets to set
  // it trips the check against size.
  uint32 size = start_size, len = 12345;
  int32 ret = sd_gz_decode_buffer(member.data(), uint32(member.size()), &buf, &size, &len);
  EXPECT_LE(len, size);
  // Copied on failure too: callers then see how much had been decoded before the error.
  out->assign(buf, len);
  if (final_size != nullptr) *final_size = size;
  sd_free(buf);
  return ret;
}

}  // namespace

// Text, random bytes and zeros at lengths on both sides of 4096 and 65536 go through the encoder.
// Each member must have the fixed header and pass gzip's own test and decompression, and its
// checksum is compared with Python's afterwards.
TEST(SdGz, EncodedMembersAreGzipsOwn) {
  TempDir tmp;
  const size_t sizes[] = {0, 1, 2, 17, 100, 1000, 4095, 4096, 65535, 65536, 65537, 300001};
  std::vector<std::string> inputs, members;
  for (size_t n : sizes) {
    for (int kind = 0; kind < 3; ++kind) {
      std::string data = kind == 0 ? text_bytes(n) : kind == 1 ? random_bytes(n, uint32_t(n))
                                                               : std::string(n, '\0');
      // Random data does not shrink, so the output needs room for the 18 bytes of header and
      // trailer and for deflate's block overhead, which grows with n.
      std::vector<char> out(n + n / 64 + 64);
      uint32 len = 0;
      ASSERT_EQ(sd_gz_encode_buffer(data.data(), uint32(n), out.data(), uint32(out.size()), &len),
                SUCCESS)
          << n << " kind " << kind;
      std::string member(out.data(), len);
      // The length 10 is given explicitly because the header contains zero bytes, at which a plain
      // literal would end.
      EXPECT_EQ(member.substr(0, 10), std::string("\x1F\x8B\x08\0\0\0\0\0\0\x03", 10));
      EXPECT_EQ(le32(member, len - 4), uint32_t(n));
      // The files are numbered from 0, which lets the Python script below find them by counting.
      std::string name = std::to_string(inputs.size());
      tmp.write(name + ".in", data);
      std::string gz_path = tmp.write(name + ".gz", member);
      std::string back;
      EXPECT_EQ(run_command("gzip -t " + shell_quote(gz_path) + " && gzip -dc " +
                                shell_quote(gz_path), &back), 0)
          << n << " kind " << kind;
      EXPECT_EQ(back, data) << n << " kind " << kind;
      inputs.push_back(data);
      members.push_back(member);
    }
  }
  // Python's zlib.crc32 of every input, one per line, against the trailers.
  std::string crcs;
  // The line break after the import is needed, as Python does not allow a for statement to follow
  // a semicolon.
  ASSERT_EQ(run_command("cd " + shell_quote(tmp.path()) + " && python3 -c 'import sys,zlib\n"
                        "for i in range(int(sys.argv[1])): "
                        "print(zlib.crc32(open(\"%d.in\" % i,\"rb\").read()))' " +
                        std::to_string(inputs.size()), &crcs),
            0);
  size_t at = 0;
  for (size_t i = 0; i < members.size(); ++i) {
    size_t eol = crcs.find('\n', at);
    ASSERT_NE(eol, std::string::npos);
    // The checksum is the first half of the 8-byte trailer and the length the second. Python 3
    // prints it unsigned, so the two can be compared as decimal text.
    EXPECT_EQ(std::to_string(le32(members[i], members[i].size() - 8)), crcs.substr(at, eol - at))
        << "input " << i;
    at = eol + 1;
  }
}

TEST(SdGz, EncodeRefusesWhatDoesNotFit) {
  // Empty input: 20 bytes are the smallest member; below that nothing fits.
  struct Case {
    uint32 out_size;
    int32 result;
  } empty_cases[] = {{17, -1}, {18, -1}, {19, -1}, {20, SUCCESS}, {64, SUCCESS}};
  // 20 bytes are made up of a 10-byte header, 2 bytes of deflate stream for no data and the 8-byte
  // trailer. That places the checksum at offset 12 and the length at 16, both zero for empty
  // input.
  for (const Case &c : empty_cases) {
    std::unique_ptr<char[]> out(new char[c.out_size]);
    uint32 len = 0;
    EXPECT_EQ(sd_gz_encode_buffer("", 0, out.get(), c.out_size, &len), c.result) << c.out_size;
    if (c.result == SUCCESS) {
      EXPECT_EQ(len, 20u);
      EXPECT_EQ(le32(std::string(out.get(), len), 12), 0u);
      EXPECT_EQ(le32(std::string(out.get(), len), 16), 0u);
    }
  }
  // Random data never shrinks; exact-size heap blocks let ASan see any byte past the end.
  for (uint32 n : {1u, 100u, 4096u, 70000u}) {
    std::string data = random_bytes(n, n + 1);
    // Header and trailer take 18 bytes, so n + 18 leaves exactly n for the stream. Random data
    // needs its block overhead on top of that, so even the larger room has to be refused.
    for (uint32 room : {17u, 18u}) {
      std::unique_ptr<char[]> out(new char[n + room]);
      uint32 len = 0;
      EXPECT_EQ(sd_gz_encode_buffer(data.data(), n, out.get(), n + room, &len), -1) << n;
    }
  }
  std::string text = text_bytes(1000);
  char small[64];
  uint32 len = 0;
  EXPECT_EQ(sd_gz_encode_buffer(text.data(), 1000, small, sizeof small, &len), -1);
  // A null input is refused when it comes with a length other than zero.
  EXPECT_EQ(sd_gz_encode_buffer(nullptr, 4, small, sizeof small, &len), -1);
}

// check_header returns where the deflate stream begins, or -1 if the header is not complete within
// the given length.
TEST(SdGz, HeaderLengths) {
  TempDir tmp;
  std::string named = gzip_cli(tmp, "hello", "data", "");  // stores the name "hello"
  std::string unnamed = gzip_cli(tmp, "world", "data", "-n");
  std::string base("\x1F\x8B\x08\0\0\0\0\0\0\x03", 10);
  // Byte 3 holds the flags that announce optional fields; rest supplies those fields, which follow
  // the ten fixed bytes.
  auto with_flags = [&](uint8_t flags, const std::string &rest) {
    std::string h = base;
    h[3] = char(flags);
    return h + rest;
  };
  // "hello" adds 5 characters and a zero to the fixed 10, which gives 16. The extra field has a
  // 2-byte length, low byte first, so 00 01 means 256 and the total is 10 + 2 + 256 = 268. With
  // all four fields it is 10 + 3 + 3 + 3 + 2 = 21. Ten zero bytes also yield 10, because the
  // function measures the header and does not compare the magic bytes.
  struct Case {
    std::string header;
    int32 length;
  } cases[] = {
      {named, 16},
      {unnamed, 10},
      {with_flags(4, std::string("\x03\x00" "abc", 5)), 15},
      {with_flags(4, std::string("\x00\x01", 2) + std::string(256, 'x')), 268},
      {with_flags(16, std::string("comment\0", 8)), 18},
      {with_flags(2, "\x12\x34"), 12},
      {with_flags(4 | 8 | 16 | 2, std::string("\x01\x00" "e" "nm\0" "cm\0" "\xAA\xBB", 11)), 21},
      {std::string("\0\0\0\0\0\0\0\0\0\0", 10), 10},
  };
  for (const Case &c : cases) {
    // The header alone, then with the rest of a member behind it.
    EXPECT_EQ(check_header(c.header.data(), uint32(c.length)), c.length);
    EXPECT_EQ(check_header(c.header.data(), uint32(c.header.size())), c.length);
    // Each shorter prefix has to fail, so a returned length never points past the input, wherever
    // a field is cut.
    for (int32 cut = 0; cut < c.length; ++cut) {
      EXPECT_EQ(check_header(c.header.data(), uint32(cut)), -1) << c.length << " cut " << cut;
    }
  }
  EXPECT_EQ(check_header(nullptr, 20), -1);
}

TEST(SdGz, DecodeBufferGrowsThePoolBlock) {
  TempDir tmp;
  std::string data = text_bytes(100);
  std::string member = gzip_cli(tmp, "a", data);
  std::string out;
  uint32 size = 0;
  // From 16 bytes the block goes to a power of two times its old size: 32 and 64 are too small for
  // 100 bytes, so it ends at 128.
  EXPECT_EQ(decode(member, 16, &out, &size), SUCCESS);
  EXPECT_EQ(size, 128u);
  EXPECT_EQ(out, data);

  for (size_t n : {size_t(0), size_t(1), size_t(5000), size_t(3000000)}) {
    for (int kind = 0; kind < 2; ++kind) {
      std::string big = kind == 0 ? text_bytes(n) : random_bytes(n, 99);
      std::string gz = gzip_cli(tmp, "big", big, "-n -9");
      EXPECT_EQ(decode(gz, 4096, &out), SUCCESS) << n;
      int status = -1;
      // Compared with gzip's own output and, separately, with the original data, so a mistake in
      // the set-up does not pass as agreement.
      EXPECT_EQ(out, gunzip_cli(tmp, gz, &status)) << n;
      EXPECT_EQ(out, big);
    }
  }
  // Our own members decode too, through blocks that fit exactly.
  char enc[256];
  uint32 enc_len = 0;
  ASSERT_EQ(sd_gz_encode_buffer(data.data(), 100, enc, sizeof enc, &enc_len), SUCCESS);
  // The output fills the block to the last byte. That has to be recognised as finished and not as
  // a reason to grow, hence the unchanged size of 100.
  EXPECT_EQ(decode(std::string(enc, enc_len), 100, &out, &size), SUCCESS);
  EXPECT_EQ(size, 100u);
  EXPECT_EQ(out, data);
}

// The trailer's length sizes the block in one step when it is believable; a trailer that lies
// (too small, too large, more than deflate could make, zero) or a heap that refuses the block it
// asks for still decodes, by doubling. An honest trailer ends in the block doubling would have made.
TEST(SdGz, DecodeBufferSizesTheBlockFromTheTrailer) {
  TempDir tmp;
  const std::string data = text_bytes(300000);
  const std::string member = gzip_cli(tmp, "t", data);
  // With -n the header is just the 10 fixed bytes, and the trailer takes 8; what remains is the
  // pure deflate stream.
  const uint32 deflated = uint32(member.size()) - 10 - 8;
  // One doubling fewer, 4096 << 6, is 262144 and too small.
  const uint32 doubled = 4096u << 7;  // 524288, the first doubling of 4096 to hold 300000
  // Doubling from 4096 to 524288 takes 7 blocks. A claim of 100000 first makes a block of 131072,
  // and two more doublings follow, so 3 in all. Deflate expands at most about 1032 to 1, so 1000
  // times the stream length is still believed, while 1033 times is ignored and plain doubling is
  // used.
  struct Case {
    const char *what;
    uint32 claimed;
    size_t refuse_from;  // heap blocks of this size and more fail; 0: none do
    uint32 final_size;   // 0: whatever the claim made
    int blocks;          // heap blocks taken by the decode; -1: not counted
  } cases[] = {
      {"honest", 300000, 0, doubled, 1},
      {"smaller than the first block", 1000, 0, doubled, 7},
      {"too small", 100000, 0, doubled, 3},
      {"too large yet believable", deflated * 1000, 0, 0, 1},
      {"more than deflate could make", deflated * 1033, 0, doubled, 7},
      {"absurd", 0xFFFFFFFFu, 0, doubled, 7},
      {"zero", 0, 0, doubled, 7},
      {"honest, the heap refusing the big block", 300000, doubled, 0, -1},
      {"too large, the heap refusing that block", deflated * 1000, doubled * 2, doubled, -1},
  };
  for (const Case &c : cases) {
    std::string lying = member;
    // Replaces the length field at the very end, low byte first, and leaves stream and checksum
    // alone. The buffer decoder still has to succeed, so it cannot be treating a wrong length as
    // an error.
    for (int i = 0; i < 4; ++i) lying[lying.size() - 4 + i] = char(c.claimed >> (8 * i));
    void *block = nullptr;
    ASSERT_EQ(sd_malloc(4096, &block), SUCCESS);
    char *buf = static_cast<char *>(block);
    uint32 size = 4096, len = 0;
    int32 ret;
    int blocks = 0;
    {
      lumeo_test::Faults faults;
      if (c.refuse_from != 0) faults.fail_heap_from(c.refuse_from);
      else faults.fail_heap_block_at(-1);
      ret = sd_gz_decode_buffer(lying.data(), uint32(lying.size()), &buf, &size, &len);
      // Read inside the block, while faults still exists, and before the checks below can allocate
      // anything.
      if (c.refuse_from == 0) blocks = faults.heap_blocks_asked();
    }
    // Blocks of 524288 and more are refused, and the next smaller one, 262144, cannot hold 300000
    // bytes. So this row has to fail, but the part decoded by then must match the start of the
    // data.
    if (c.refuse_from != 0 && c.final_size == 0) {
      // The heap gives nothing as big as the output: a clean failure, the block still whole.
      EXPECT_EQ(ret, -1) << c.what;
      EXPECT_EQ(std::string(buf, len), data.substr(0, len)) << c.what;
    } else {
      EXPECT_EQ(ret, SUCCESS) << c.what;
      EXPECT_EQ(std::string(buf, len), data) << c.what;
      if (c.final_size != 0) {
        EXPECT_EQ(size, c.final_size) << c.what;
      } else {
        // The exact size for an oversized claim is left open; it only has to cover what was
        // claimed.
        EXPECT_GE(size, c.claimed) << c.what;
      }
      if (c.blocks >= 0) {
        EXPECT_EQ(blocks, c.blocks) << c.what;
      }
    }
    // Needed after failures too, as the block stays with the caller in either case.
    sd_free(buf);
  }
}

TEST(SdGz, DecodeBufferFailures) {
  TempDir tmp;
  std::string data = text_bytes(20000);
  std::string member = gzip_cli(tmp, "a", data);
  std::string out;
  // Nine bytes cannot hold the fixed header, so the decoder stops before it starts inflating.
  EXPECT_EQ(decode(member.substr(0, 9), 64, &out), -1);
  // The input ends in the middle of the stream. The buffer decoder passes on zlib's code here,
  // while the file functions answer -1 to the same damage.
  EXPECT_EQ(decode(member.substr(0, member.size() / 2), 64, &out), Z_BUF_ERROR);
  std::string garbage = member;
  // The header is 10 bytes long, so this is the first byte of the stream. Its low three bits are
  // the last-block mark and the block type, and a type of 3 does not exist.
  garbage[10] = char(0xFF);  // reserved block type
  EXPECT_EQ(decode(garbage, 64, &out), Z_DATA_ERROR);

  // A failing heap stops the doubling; the caller's block stays valid and is still theirs.
  void *block = nullptr;
  // 8192 bytes are too few for the 20000 of output, so the decoder must ask for a larger block and
  // meets the failing heap.
  ASSERT_EQ(sd_malloc(8192, &block), SUCCESS);
  char *buf = static_cast<char *>(block);
  uint32 size = 8192, len = 0;
  {
    lumeo_test::Faults faults;
    faults.fail_heap();
    EXPECT_EQ(sd_gz_decode_buffer(member.data(), uint32(member.size()), &buf, &size, &len), -1);
  }
  // Neither the pointer nor the size may change when growing fails; otherwise the sd_free below
  // would release the wrong block.
  EXPECT_EQ(buf, block);
  EXPECT_EQ(size, 8192u);
  EXPECT_EQ(std::string(buf, len), data.substr(0, len));
  sd_free(buf);

}

// A block of 2^31 bytes cannot double within 32 bits: the decoder stops with -1 instead of
// wrapping the size into a small block, and the caller's block stays in place.
TEST(SdGz, DecodeBufferNeverWrapsItsSize) {
  // 2^31 zero bytes and one more: after a full flush every zero megabyte deflates to the same
  // bytes, so the member is built from one of them.
  z_stream zs{};
  // Negative window bits make a raw stream without header or trailer, which is needed here because
  // the pieces are joined into a member by hand.
  ASSERT_EQ(deflateInit2(&zs, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::vector<char> zeros(1 << 20), chunk(1 << 20);
  // Each call is expected to finish in one go, since 1 MiB of output space is plenty for a
  // megabyte of zeros.
  auto deflate_some = [&](const char *in, uInt in_len, int flush) {
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in));
    zs.avail_in = in_len;
    zs.next_out = reinterpret_cast<Bytef *>(chunk.data());
    zs.avail_out = uInt(chunk.size());
    EXPECT_NE(deflate(&zs, flush), Z_STREAM_ERROR);
    return std::string(chunk.data(), chunk.size() - zs.avail_out);
  };
  // A full flush ends on a byte boundary and forgets the earlier data. The piece can therefore be
  // repeated as it is, which the comparison of two consecutive pieces confirms.
  std::string first = deflate_some(zeros.data(), uInt(zeros.size()), Z_FULL_FLUSH);
  std::string again = deflate_some(zeros.data(), uInt(zeros.size()), Z_FULL_FLUSH);
  ASSERT_EQ(first, again);
  std::string last = deflate_some("x", 1, Z_FINISH);
  deflateEnd(&zs);
  std::string member("\x1F\x8B\x08\0\0\0\0\0\0\x03", 10);
  // 2048 pieces of 2^20 bytes make 2^31, and the final "x" is the one byte too many. The zero
  // trailer claims a length of 0, so it gives the decoder no size to go by.
  for (int i = 0; i < 2048; ++i) member += first;
  member += last + std::string(8, '\0');

  const size_t block_size = size_t(1) << 31;
  // Mapped directly and not taken from the pool. That works only because the decoder is expected
  // to fail before replacing or freeing the block, so munmap can release it at the end.
  void *block = mmap(nullptr, block_size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(block, MAP_FAILED);
  char *buf = static_cast<char *>(block);
  uint32 size = uint32(block_size), len = 0;
  EXPECT_EQ(sd_gz_decode_buffer(member.data(), uint32(member.size()), &buf, &size, &len), -1);
  EXPECT_EQ(buf, block);
  EXPECT_EQ(size, uint32(block_size));
  // The block is filled completely before the decoder gives up. Doubling 2^31 in 32 bits would
  // give 0.
  EXPECT_EQ(len, uint32(block_size));
  EXPECT_EQ(buf[block_size - 1], 0);
  munmap(block, block_size);
}

TEST(SdGz, FileFunctionsEqualZcat) {
  TempDir tmp;
  struct Case {
    size_t size;
    int kind;
    const char *args;
  } cases[] = {
      {0, 0, "-n"},       {1, 0, ""},          {4086, 1, "-n"},  {4096, 0, "-n -1"},
      {3000000, 0, ""},   {2500000, 1, "-n"},  {5000000, 0, "-n -9"},
  };
  using Fn = int32 (*)(const char *, const char *);
  // Both functions have to produce the same files from sound input, so they share the table and
  // the checks.
  const Fn fns[] = {sd_gz_uncompress_file, sd_uncompress_file};
  for (const Case &c : cases) {
    std::string data = c.kind == 0 ? text_bytes(c.size) : random_bytes(c.size, 7);
    std::string gz_path = tmp.write("in.gz", gzip_cli(tmp, "in", data, c.args));
    std::string zcat;
    ASSERT_EQ(run_command("zcat " + shell_quote(gz_path), &zcat), 0);
    for (Fn fn : fns) {
      // The output starts longer than the result: no old tail may stay.
      std::string out_path = tmp.write("out", std::string(c.size + 10000, 'Z'));
      EXPECT_EQ(fn(gz_path.c_str(), out_path.c_str()), SUCCESS) << c.size;
      EXPECT_EQ(read_file(out_path), zcat) << c.size;
      // "fresh" is new on the first pass only. Later passes overwrite the previous result, at one
      // point 3000000 bytes with 2500000, so this path relies on truncation as well.
      EXPECT_EQ(fn(gz_path.c_str(), tmp.file("fresh").c_str()), SUCCESS);
      EXPECT_EQ(read_file(tmp.file("fresh")), zcat);
    }
  }
}

TEST(SdGz, FileFunctionsReportEveryFailure) {
  TempDir tmp;
  std::string data = text_bytes(200000);
  std::string member = gzip_cli(tmp, "in", data, "-n");
  size_t n = member.size();
  std::string crc_wrong = member;
  // Eight bytes from the end is the first checksum byte. The last byte of the file is the top byte
  // of the length, so flipping its lowest bit changes the stored length by 2^24.
  crc_wrong[n - 8] ^= 1;
  std::string len_wrong = member;
  len_wrong[n - 1] ^= 1;
  std::string flipped = member;
  flipped[n / 2] ^= 0x55;
  std::string reserved = member;
  reserved[10] = char(0xFF);
  // sd_gz_uncompress_file answers every kind of damage with -1. sd_uncompress_file lets zlib's
  // Z_DATA_ERROR through when the stream itself is invalid, and gives -1 for cuts and for a wrong
  // trailer.
  struct Case {
    const char *name;
    std::string gz;
    int32 gz_result;
    int32 plain_result;
  } cases[] = {
      {"cut in the stream", member.substr(0, n / 2), -1, -1},
      {"cut in the trailer", member.substr(0, n - 3), -1, -1},
      {"no trailer", member.substr(0, n - 8), -1, -1},
      {"header only", member.substr(0, 10), -1, -1},
      {"bad header", member.substr(0, 9), -1, -1},
      {"wrong crc", crc_wrong, -1, -1},
      {"wrong length", len_wrong, -1, -1},
      {"flipped byte", flipped, -1, Z_DATA_ERROR},
      {"reserved block", reserved, -1, Z_DATA_ERROR},
  };
  for (const Case &c : cases) {
    std::string gz_path = tmp.write("bad.gz", c.gz);
    EXPECT_EQ(sd_gz_uncompress_file(gz_path.c_str(), tmp.file("o1").c_str()), c.gz_result)
        << c.name;
    int32 plain = sd_uncompress_file(gz_path.c_str(), tmp.file("o2").c_str());
    // A flip may also survive inflate and be caught by the trailer instead.
    if (c.plain_result == Z_DATA_ERROR && std::string(c.name) == "flipped byte") {
      EXPECT_NE(plain, SUCCESS) << c.name;
    } else {
      EXPECT_EQ(plain, c.plain_result) << c.name;
    }
  }
  std::string good = tmp.write("good.gz", member);
  EXPECT_EQ(sd_gz_uncompress_file(tmp.file("missing.gz").c_str(), tmp.file("o").c_str()), -1);
  EXPECT_EQ(sd_gz_uncompress_file(good.c_str(), tmp.file("no/o").c_str()), -1);
  // The output may not be the input under any name.
  EXPECT_EQ(sd_gz_uncompress_file(good.c_str(), (tmp.path() + "//good.gz").c_str()), -1);
  EXPECT_EQ(sd_uncompress_file(good.c_str(), good.c_str()), -1);
  // The refusal has to come before the output is opened for truncation, or the only copy of the
  // input would be gone.
  EXPECT_EQ(read_file(good), member);
  for (int after : {0, 3}) {
    lumeo_test::Faults faults;
    faults.fail_writes(ENOSPC, after);
    EXPECT_EQ(sd_gz_uncompress_file(good.c_str(), tmp.file("o3").c_str()), -1) << after;
    EXPECT_EQ(sd_uncompress_file(good.c_str(), tmp.file("o3").c_str()), -1) << after;
  }
  {
    lumeo_test::Faults faults;
    // Output that was written but could not be synced does not count as a success.
    faults.fail_fsync(EIO);
    EXPECT_EQ(sd_gz_uncompress_file(good.c_str(), tmp.file("o4").c_str()), -1);
  }
  {
    lumeo_test::Faults faults;
    // Reads that return less than was asked for are not the end of the file; the function has to
    // keep reading, and the result must be complete.
    faults.short_reads(7);
    EXPECT_EQ(sd_gz_uncompress_file(good.c_str(), tmp.file("o5").c_str()), SUCCESS);
    EXPECT_EQ(read_file(tmp.file("o5")), data);
    faults.fail_reads(EIO);
    EXPECT_EQ(sd_uncompress_file(good.c_str(), tmp.file("o6").c_str()), -1);
  }
}

// Every cut and every single-byte flip of a small member, through every decoder: each ends with a
// clear result, and a success of a file function always means the original content.
TEST(SdGz, EveryCutAndFlipEndsClearly) {
  TempDir tmp;
  // 340 bytes, part compressible and part not, keep the members small enough to try each position.
  std::string data = text_bytes(300) + random_bytes(40, 3);
  std::string members[] = {gzip_cli(tmp, "named", data, ""), gzip_cli(tmp, "x", data, "-n")};
  for (const std::string &member : members) {
    int32 header_len = check_header(member.data(), uint32(member.size()));
    ASSERT_GT(header_len, 0);
    // A cut at this point leaves the deflate stream whole and removes just the trailer.
    size_t stream_end = member.size() - 8;
    std::vector<std::string> variants;
    // The cuts go in first, one for each length from 0 up to one byte less than the member. The
    // index therefore tells cuts from flips in the loop below.
    for (size_t cut = 0; cut < member.size(); ++cut) variants.push_back(member.substr(0, cut));
    for (size_t at = 0; at < member.size(); ++at) {
      std::string v = member;
      // The mask is not zero, so the byte is sure to change.
      v[at] ^= char(0xA5);
      variants.push_back(v);
    }
    for (size_t i = 0; i < variants.size(); ++i) {
      const std::string &v = variants[i];
      bool is_cut = i < member.size();
      std::string out;
      int32 ret = decode(v, 16, &out);
      if (is_cut) {
        // The buffer decoder succeeds exactly when the whole stream is there, whatever remains of
        // the trailer. The file functions must refuse those same cuts, because they compare
        // checksum and length.
        EXPECT_EQ(ret == SUCCESS, v.size() >= stream_end) << "cut at " << v.size();
        if (ret == SUCCESS) {
          EXPECT_EQ(out, data);
        }
      }
      std::string gz_path = tmp.write("v.gz", v);
      for (auto fn : {sd_gz_uncompress_file, sd_uncompress_file}) {
        int32 fret = fn(gz_path.c_str(), tmp.file("v.out").c_str());
        if (is_cut) {
          EXPECT_NE(fret, SUCCESS) << "cut at " << v.size();
        }
        // A flip may do no harm, for example in the stored name or time, so success is allowed for
        // flips. What it must not do is deliver different content.
        if (fret == SUCCESS) {
          EXPECT_EQ(read_file(tmp.file("v.out")), data) << "variant " << i;
        }
      }
    }
  }
}
