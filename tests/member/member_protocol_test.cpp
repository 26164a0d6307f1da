// The member wire records and what needs no server: field writers and readers at their limits,
// the protocol's refusals at init, and the texts of the member codes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "member/member_client.h"
#include "member/member_protocol.h"
#include "platform/sd_errcode.h"
#include "support/temp_dir.h"

namespace {

// Pins the byte layout of member messages and the limits at which the helpers refuse. Writers and
// readers are driven over small local buffers, where each success advances through the space and
// lowers what is left. A command is then built, finished and parsed back, so both directions must
// agree on one header. The init tests share a fixture holding one protocol object, and the last
// test compares error codes with their fixed texts.
TEST(MemberWire, WritersAreLittleEndianAndRefuseWhatDoesNotFit) {
  char buffer[16] = {0};
  // One byte of the array is withheld: 2 + 4 + 8 bytes leave 15 - 14 = 1, too little for an int16.
  // The int8 that then succeeds shows the refused write used up nothing.
  MEMBER_WRITER w{buffer, 15};
  ASSERT_EQ(0, member_put_int16(&w, 0x0102));
  ASSERT_EQ(0, member_put_int32(&w, 0x03040506));
  ASSERT_EQ(0, member_put_int64(&w, 0x0708090A0B0C0D0Ell));
  EXPECT_EQ(0, memcmp("\x02\x01\x06\x05\x04\x03\x0E\x0D\x0C\x0B\x0A\x09\x08\x07", buffer, 14));
  EXPECT_EQ(BUFFER_TOO_SHORT, member_put_int16(&w, 1));
  EXPECT_EQ(0, member_put_int8(&w, 1));
  EXPECT_EQ(BUFFER_TOO_SHORT, member_put_int8(&w, 1));
  MEMBER_WRITER s{buffer, 16};
  EXPECT_EQ(INVALID_ARGUMENT, member_put_string(&s, "x", 0));
  // A four-byte count precedes the characters, so 13 need 17 bytes, while 12 below fill the 16
  // exactly.
  EXPECT_EQ(BUFFER_TOO_SHORT, member_put_string(&s, "0123456789abc", 13));
  MEMBER_WRITER fits{buffer, 16};
  EXPECT_EQ(0, member_put_string(&fits, "0123456789ab", 12));
  EXPECT_EQ(0, fits.left);
}

// One encoded text and what both readers make of it. size is the output field's capacity including
// the terminator, so size 8 keeps at most seven characters. kept matters only when text_ret is 0.
struct TextCase {
  const char *name;
  std::string bytes;
  int32 size;
  int32 text_ret;   // member_get_text
  std::string kept;
  int32 exact_ret;  // member_get_exact_text
};

// The count is independent of the real length, which lets a case claim more bytes than it holds or
// a negative number. It is copied in host byte order, so the cases suit a little-endian machine.
std::string counted(int32 n, const std::string &rest) { return std::string(reinterpret_cast<char *>(&n), 4) + rest; }

class MemberTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(MemberTexts, StopAtTheBytesGivenAndTheirField) {
  const TextCase &c = GetParam();
  char out[64];
  int32 length = -1;
  MEMBER_READER r{c.bytes.data(), int32(c.bytes.size())};
  EXPECT_EQ(c.text_ret, member_get_text(&r, out, c.size, &length));
  if (c.text_ret == 0) {
    EXPECT_EQ(c.kept, std::string(out, size_t(length)));
    EXPECT_EQ('\0', out[length]);
    // A shortened text must still be consumed whole: ten characters keep seven, yet all 14 bytes
    // are passed, or the next field would be read from the wrong place.
    EXPECT_EQ(0, r.left);
  }
  // The first reader has moved on, so the exact variant starts afresh. It accepts a count equal to
  // the field size and refuses a larger one; only its result is checked here.
  MEMBER_READER e{c.bytes.data(), int32(c.bytes.size())};
  EXPECT_EQ(c.exact_ret, member_get_exact_text(&e, out, c.size, &length));
}

// The huge count would overflow an int32 if a position were added to it. The cut count passes its
// length explicitly because the bytes contain a zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, MemberTexts,
    ::testing::Values(TextCase{"fits", counted(3, "abc"), 8, 0, "abc", 0},
                      TextCase{"fills_the_field", counted(8, "abcdefgh"), 8, 0, "abcdefg", 0},
                      TextCase{"longer_than_the_field", counted(10, "abcdefghij"), 8, 0, "abcdefg", BUFFER_TOO_SHORT},
                      TextCase{"empty", counted(0, ""), 8, 0, "", 0},
                      TextCase{"negative", counted(-1, "abc"), 8, BUFFER_TOO_SHORT, "", BUFFER_TOO_SHORT},
                      TextCase{"past_the_bytes", counted(4, "abc"), 8, BUFFER_TOO_SHORT, "", BUFFER_TOO_SHORT},
                      TextCase{"huge", counted(0x7FFFFFFF, "abc"), 8, BUFFER_TOO_SHORT, "", BUFFER_TOO_SHORT},
                      TextCase{"cut_count", std::string("\x03\x00", 2), 8, BUFFER_TOO_SHORT, "", BUFFER_TOO_SHORT}),
    [](const ::testing::TestParamInfo<TextCase> &i) { return std::string(i.param.name); });

TEST(MemberWire, TheHeaderIsEighteenBytesAndTheLengthIsPatched) {
  char buffer[MEMBER_BUFFER_SIZE];
  MEMBER_WRITER w{buffer, MEMBER_BUFFER_SIZE};
  ASSERT_EQ(0, member_build_cmd_common_header(&w, MEMBER_CMD_PING));
  ASSERT_EQ(0, member_put_int32(&w, 7));
  int32 length = 0;
  ASSERT_EQ(0, member_finish_cmd(buffer, &w, &length));
  EXPECT_EQ(24, length);
  int32 field = 0;
  memcpy(&field, buffer + 8, 4);
  // The length sits at offset 8 and counts only what follows its own four bytes: 24 - 12 = 12.
  EXPECT_EQ(length - 12, field);
  MEMBER_READER r{buffer, length};
  int32 header_length = 0;
  ASSERT_EQ(0, member_parse_cmd_common_header(&r, &header_length));
  EXPECT_EQ(field, header_length);
  EXPECT_EQ(4, r.left);
  // Parsing took 20 of the 24 bytes above, so 19 is one short.
  MEMBER_READER cut{buffer, 19};
  EXPECT_EQ(BUFFER_TOO_SHORT, member_parse_cmd_common_header(&cut, &header_length));
}

class MemberInit : public ::testing::Test {
 protected:
  // Also runs after a refused init, so uninit must cope with an object that is still all zero.
  void TearDown() override { member_protocal_impl_uninit(&object_); }
  int32 init(const std::string &folder) {
    return member_protocal_impl_init(&object_, folder.c_str(), uint32(folder.size()), MEMBER_TIMEOUT_S);
  }
  MEMBER_PROTOCAL_IMPL object_{};
  lumeo_test::TempDir dir_;
};

TEST_F(MemberInit, RefusesFoldersThatCannotHoldTheAvatarPath) {
  EXPECT_EQ(INVALID_ARGUMENT, member_protocal_impl_init(nullptr, "/tmp/", 5, 30));
  EXPECT_EQ(INVALID_ARGUMENT, member_protocal_impl_init(&object_, nullptr, 5, 30));
  EXPECT_EQ(INVALID_ARGUMENT, init("/"));
  EXPECT_EQ(0u, object_.server_count);
  EXPECT_EQ(INVALID_ARGUMENT, init(dir_.path() + "/" + std::string(600 - dir_.path().size() - 1, 'f')));
  // The longest avatar name is 24 characters: a folder of 231 with its '/' is the longest taken.
  const std::string base = dir_.path() + "/";
  // Needs a temp path short enough that base stays within 230 characters, since the subtraction is
  // unsigned and would wrap.
  const std::string longest = base + std::string(230 - base.size(), 'f') + "/";
  ASSERT_EQ(231u, longest.size());
  // 232 characters with the slash, one too many: 231 + 24 + a terminator makes 256.
  EXPECT_EQ(INVALID_ARGUMENT, init(base + std::string(231 - base.size(), 'f') + "/"));
  EXPECT_EQ(0, init(longest));
  EXPECT_EQ(longest, object_.reply.avatar_folder);
}

TEST_F(MemberInit, AppendsASlashAndStartsWithTheConfiguredHosts) {
  ASSERT_EQ(0, init(dir_.path() + "/faces"));
  EXPECT_EQ(dir_.path() + "/faces/", object_.reply.avatar_folder);
  // The stored length includes the appended slash, not the terminator.
  EXPECT_EQ(object_.reply.avatar_folder_length, strlen(object_.reply.avatar_folder));
  EXPECT_STREQ(MEMBER_DEFAULT_MAIN_HOST, object_.main_host);
  EXPECT_EQ(80, object_.main_port);
  EXPECT_EQ(8001, object_.vip_port);
  EXPECT_EQ(1u, object_.server_count);
  EXPECT_EQ(0u, object_.server_index);
  EXPECT_EQ(1u, object_.vip_server_count);
  EXPECT_EQ(uint32(MEMBER_TIMEOUT_S), object_.timeout);
  EXPECT_NE(nullptr, object_.send_buffer);
  EXPECT_NE(nullptr, object_.vip_send_buffer);
}

// Several codes share a text, and 0 yields the connection failure one, so a caller must test the
// code itself before showing any text.
TEST(MemberErrors, EveryCodeHasItsText) {
  const struct {
    int32 code;
    const char *text;
  } cases[] = {
      {-103, "连接服务器失败"}, {3, "帐号或密码错误"},  {-108, "网络连接超时,请重新登录"},
      {2, "帐号或密码错误"},     {-105, "连接服务器失败"}, {-107, "帐号在另一地点登录,您将被迫下线!"},
      {7, "帐号已锁定"},         {1424, "连接服务器失败"}, {-106, "本次操作不允许"},
      {300, "该帐号已经存在!"},  {-1, "连接服务器失败"},   {-102, "帐号未登录"},
      {401, "协议解析失败!"},    {0, "连接服务器失败"},    {-101, "初始化失败"},
      {411, "密码格式错误!"},    {20010, "用户名长度必须在6-16以内!"},
      {1011, "用户名必须(且只能)由字母和数字组成!"},  {20011, "用户名必须(且只能)由字母和数字组成!"},
      {20012, "用户名必须(且只能)由字母和数字组成!"},
  };
  for (const auto &c : cases) EXPECT_STREQ(c.text, get_member_error_info(c.code)) << c.code;
}

}  // namespace
