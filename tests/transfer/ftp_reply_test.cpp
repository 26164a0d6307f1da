// The reply scan, command texts and the readers of SIZE, 150, 227 and 550 answers.
#include "transfer/ftp/ftp_reply.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the text side of an FTP control connection on fixed strings, with no network: finding the
// reply to a command in received bytes, writing commands, and reading values out of answers. For
// the scan tests, _scan turns the offsets that ftp_reply_scan reports into strings, so that they
// can compare text rather than positions. Most tests are tables whose rows pair an input with a
// return code and a result, and the result is compared only when that code is 0. The tests share
// no state, so their order does not matter.
struct Scan {
  int32 ret;
  int32 code;
  std::string text;
  std::string block;
  uint32 consumed;
  int32 next_code;
};

// Runs one scan over the bytes. The last command sent is part of the input because it decides
// which replies are passed over: "226 done" before a 227 is skipped after PASV but returned after
// ABOR.
Scan _scan(const std::string &bytes, FTP_COMMAND last) {
  FTP_REPLY r;
  Scan s{};
  s.ret = ftp_reply_scan(bytes.data(), uint32(bytes.size()), last, &r);
  s.code = r._code;
  s.consumed = r._consumed;
  s.next_code = r._next_code;
  // The offsets are used only after a successful scan; otherwise text and block stay empty and
  // substr never sees a position that was not set for a found reply.
  if (s.ret == 0) {
    s.text = bytes.substr(r._text_start, r._text_len);
    // The block runs from the first line of the reply to the end of its last line, line end
    // included, while text covers only the words after the code on that last line.
    s.block = bytes.substr(r._block_start, r._consumed - r._block_start);
  }
  return s;
}

TEST(FtpReply, ScanTable) {
  struct {
    const char *bytes;
    FTP_COMMAND last;
    int32 ret;
    int32 code;
    const char *text;
    // Counted from the start of the input, skipped replies included: "220 Welcome" and "331 ok"
    // with their line ends give 13 + 8 = 21. It can be above 0 without a reply, as a greeting that
    // was passed over still counts (22), whereas an unfinished line leaves it at 0.
    uint32 consumed;
  } cases[] = {
      {"331 Password please\r\n", FTP_CMD_USER, 0, 331, "Password please", 21},
      // USER goes before the greeting: the 220 is passed over.
      {"220 Welcome\r\n331 ok\r\n", FTP_CMD_USER, 0, 331, "ok", 21},
      {"220-Hello\r\n220 there\r\n", FTP_CMD_USER, 10266, 0, "", 22},
      {"451 later\r\n230 in\r\n", FTP_CMD_PASS, 0, 230, "in", 19},
      // A 226 left from the last transfer before the PASV answer.
      {"226 done\r\n227 Entering (1,2,3,4,5,6)\r\n", FTP_CMD_PASV, 0, 227, "Entering (1,2,3,4,5,6)", 38},
      {"226 done\r\n", FTP_CMD_PASV, 0, 226, "done", 10},
      {"226 done\r\n227 x\r\n", FTP_CMD_ABOR, 0, 226, "done", 10},
      // Continuation lines, with dashes or without codes, are passed over to the end line.
      {"211-Features:\r\n MDTM\r\n REST STREAM\r\n211-x\r\n211 End\r\n", FTP_CMD_FEAT, 0, 211, "End", 52},
      {"200", FTP_CMD_TYPE, 10266, 0, "", 0},
      {"200 ok", FTP_CMD_TYPE, 10266, 0, "", 0},
      {"200\r\n", FTP_CMD_TYPE, 0, 200, "", 5},
      // CR-only and LF-only line ends.
      {"331 a\r230 b\r", FTP_CMD_USER, 0, 331, "a", 6},
      {"331 a\n", FTP_CMD_USER, 0, 331, "a", 6},
      {"20 x\r\n2000\r\nab1 x\r\n", FTP_CMD_TYPE, 10266, 0, "", 0},
      {"", FTP_CMD_NONE, 10266, 0, "", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.bytes);
    Scan s = _scan(c.bytes, c.last);
    EXPECT_EQ(s.ret, c.ret);
    // Compared for failed scans too, unlike code and text, whose values in the 10266 rows are only
    // fillers.
    EXPECT_EQ(s.consumed, c.consumed);
    if (c.ret == 0) {
      EXPECT_EQ(s.code, c.code);
      EXPECT_EQ(s.text, c.text);
    }
  }
}

TEST(FtpReply, FeatBlockHoldsTheBodyLinesAndTheNextCodeIsSeen) {
  std::string feat = "211-Features:\r\n MDTM\r\n REST STREAM\r\n211 End\r\n";
  Scan s = _scan(feat, FTP_CMD_FEAT);
  ASSERT_EQ(s.ret, 0);
  EXPECT_EQ(s.block, feat);
  EXPECT_TRUE(ftp_reply_lists_rest(s.block.data(), uint32(s.block.size())));
  // The last line's text is just "End", so a search for REST has to be given the block and not the
  // text.
  EXPECT_FALSE(ftp_reply_lists_rest(s.text.data(), uint32(s.text.size())));

  // After QUIT a leftover 226 is still the reply returned, and the 221 behind it shows up only in
  // next_code.
  Scan q = _scan("226 done\r\n221 bye\r\n", FTP_CMD_QUIT);
  EXPECT_EQ(q.code, 226);
  EXPECT_EQ(q.next_code, 221);
}

// Feeds each prefix of a greeting plus a reply, as if the bytes arrived in pieces. The input is 21
// bytes long, so the scan must report 10266 up to 19 bytes and find the 331 from 20 on.
TEST(FtpReply, EveryByteSplitFindsTheReplyOnlyWhenItsLineEnds) {
  std::string bytes = "220 hi\r\n331 user ok\r\n";
  for (size_t n = 0; n <= bytes.size(); ++n) {
    Scan s = _scan(bytes.substr(0, n), FTP_CMD_USER);
    // The CR alone already ends the line.
    bool complete = n >= bytes.size() - 1;
    EXPECT_EQ(s.ret, complete ? 0 : 10266) << n;
    if (complete) {
      EXPECT_EQ(s.code, 331);
    }
  }
}

TEST(FtpReply, CommandsAreWrittenExactly) {
  struct {
    FTP_COMMAND cmd;
    const char *arg;
    // Only the REST rows set this; the other commands are given 0.
    uint64 pos;
    // 10263 stands for a missing or empty argument, 10264 for a command number with no text to
    // write, and 10247 for an argument holding CR, LF or NUL, which could otherwise end the line
    // early and start a second command.
    int32 ret;
    const char *text;
  } cases[] = {
      {FTP_CMD_USER, "anonymous", 0, 0, "USER anonymous\r\n"},
      {FTP_CMD_PASS, "secret", 0, 0, "PASS secret\r\n"},
      {FTP_CMD_FEAT, nullptr, 0, 0, "FEAT\r\n"},
      {FTP_CMD_CWD, "/pub/", 0, 0, "CWD /pub/\r\n"},
      {FTP_CMD_TYPE, nullptr, 0, 0, "TYPE I\r\n"},
      {FTP_CMD_MDTM, "a.mp4", 0, 0, "MDTM a.mp4\r\n"},
      {FTP_CMD_SIZE, "a.mp4", 0, 0, "SIZE a.mp4\r\n"},
      {FTP_CMD_PASV, nullptr, 0, 0, "PASV\r\n"},
      // The full 64-bit position, past 4 GiB too.
      {FTP_CMD_REST, nullptr, 5368709120ull, 0, "REST 5368709120\r\n"},
      {FTP_CMD_REST, nullptr, ~0ull, 0, "REST 18446744073709551615\r\n"},
      {FTP_CMD_RETR, "a.mp4", 0, 0, "RETR a.mp4\r\n"},
      {FTP_CMD_ABOR, nullptr, 0, 0, "ABOR\r\n"},
      {FTP_CMD_QUIT, nullptr, 0, 0, "QUIT\r\n"},
      {FTP_CMD_RETR, nullptr, 0, 10263, ""},
      {FTP_CMD_SIZE, "", 0, 10263, ""},
      {FTP_CMD_MDTM, nullptr, 0, 10263, ""},
      {13, "x", 0, 10264, ""},
      {FTP_CMD_NONE, nullptr, 0, 10264, ""},
      {FTP_CMD_CWD, "a\r\nDELE b", 0, 10247, ""},
      {FTP_CMD_USER, "a\nb", 0, 10247, ""},
  };
  for (const auto &c : cases) {
    char buffer[64];
    uint32 n = 0;
    // A null argument gets length 0 here because char_traits::length must not be called on a null
    // pointer.
    uint32 len = c.arg ? uint32(std::char_traits<char>::length(c.arg)) : 0;
    EXPECT_EQ(ftp_command_write(c.cmd, c.arg, len, c.pos, buffer, sizeof(buffer), &n), c.ret) << c.text;
    if (c.ret == 0) {
      // The text is built from the returned length, so the test does not depend on a terminating
      // NUL.
      EXPECT_EQ(std::string(buffer, n), c.text);
    }
  }
  // The length 3 is passed by hand, since measuring this as a C string would stop at the NUL and
  // hide the "b".
  char nul_arg[] = {'a', '\0', 'b'};
  char buffer[64];
  uint32 n = 0;
  EXPECT_EQ(ftp_command_write(FTP_CMD_PASS, nul_arg, 3, 0, buffer, sizeof(buffer), &n), 10247);
  // "RETR ", 70 characters and the line end need 77 bytes, more than the 64 in the buffer, hence
  // 10241.
  std::string long_name(70, 'x');
  EXPECT_EQ(ftp_command_write(FTP_CMD_RETR, long_name.data(), 70, 0, buffer, sizeof(buffer), &n), 10241);
}

// The whole text must be digits, with no sign or space. The largest 64-bit value passes, and one
// more must give 10267 instead of wrapping round to 0.
TEST(FtpReply, SizeAnswers) {
  struct {
    const char *text;
    int32 ret;
    uint64 size;
  } cases[] = {
      {"1234", 0, 1234},
      {"0", 0, 0},
      {"5368709120", 0, 5368709120ull},
      {"18446744073709551615", 0, ~0ull},
      {"18446744073709551616", 10267, 0},
      {"123456789012345678901", 10267, 0},
      {"12a4", 10267, 0},
      {"", 10267, 0},
      {"-1", 10267, 0},
      {" 12", 10267, 0},
  };
  for (const auto &c : cases) {
    uint64 size = 0;
    EXPECT_EQ(ftp_reply_parse_size(c.text, uint32(strlen(c.text)), &size), c.ret) << c.text;
    if (c.ret == 0) {
      EXPECT_EQ(size, c.size) << c.text;
    }
  }
}

// The size is the number in a "(... bytes)" group, so earlier brackets such as "(x)" are passed
// over and "(1234)" without the word does not count. Failures give 10271 here, not the 10267 of a
// SIZE answer.
TEST(FtpReply, SizeIn150Answers) {
  struct {
    const char *text;
    int32 ret;
    uint64 size;
  } cases[] = {
      {"Opening BINARY mode data connection for a.mp4 (1234 bytes)", 0, 1234},
      {"Opening (x) for (a) file (5368709120 bytes).", 0, 5368709120ull},
      {"Data (18446744073709551615 bytes)", 0, ~0ull},
      {"Data (18446744073709551616 bytes)", 10271, 0},
      {"Data (123456789012345678901 bytes)", 10271, 0},
      {"Data ( bytes)", 10271, 0},
      {"Data (12x4 bytes)", 10271, 0},
      {"Data (1234)", 10271, 0},
      {"Opening data connection", 10271, 0},
  };
  for (const auto &c : cases) {
    uint64 size = 0;
    EXPECT_EQ(ftp_reply_parse_150_size(c.text, uint32(strlen(c.text)), &size), c.ret) << c.text;
    if (c.ret == 0) {
      EXPECT_EQ(size, c.size) << c.text;
    }
  }
}

TEST(FtpReply, PasvAnswers) {
  // These two rows separate overlong input from malformed input. The host part here is 131
  // characters and the port part below is 128, and both give 10269, while a merely four-digit
  // "0010" gives 10268.
  std::string long_part = "(" + std::string(124, '0') + "1,0,0,1,19,137)";
  std::string long_port = "(1,2,3,4," + std::string(125, '0') + "1,2)";
  struct {
    std::string text;
    int32 ret;
    const char *host;
    // The last two numbers are the high and low byte: 19 * 256 + 137 = 5001. Port 0 is refused,
    // and so is a byte above 255.
    uint16 port;
  } cases[] = {
      {"Entering Passive Mode (10,0,0,1,19,137).", 0, "10.0.0.1", 5001},
      {"(127,0,0,1,0,1)", 0, "127.0.0.1", 1},
      {"(255,255,255,255,255,255)", 0, "255.255.255.255", 65535},
      {"(10,0,0,300,19,137)", 10268, "", 0},
      {"(10,0,0,1,0,0)", 10268, "", 0},
      {"(10,0,0,1,256,0)", 10268, "", 0},
      {"(10,0,0,19,137)", 10268, "", 0},
      {"(10,0,0,1,19,137,5)", 10268, "", 0},
      {"(10,0,,1,19,137)", 10268, "", 0},
      {"(10,0,0,1,19,)", 10268, "", 0},
      {"(10,0,a,1,19,137)", 10268, "", 0},
      {"(10,0,0,1,19, 137)", 10268, "", 0},
      {"(0010,0,0,1,19,137)", 10268, "", 0},
      {"10,0,0,1,19,137", 10268, "", 0},
      {"(10,0,0,1,19,137", 10268, "", 0},
      {long_part, 10269, "", 0},
      {long_port, 10269, "", 0},
  };
  for (const auto &c : cases) {
    char host[128] = {0};
    uint16 port = 0;
    EXPECT_EQ(ftp_reply_parse_pasv(c.text.data(), uint32(c.text.size()), host, sizeof(host), &port), c.ret)
        << c.text;
    if (c.ret == 0) {
      // Reads the host as a C string: the commas of the answer have become dots and the text must
      // end in a NUL.
      EXPECT_STREQ(host, c.host);
      EXPECT_EQ(port, c.port);
    }
  }
}

// The directory is what stands before the last colon, so "/a:b/c: x: y" gives "/a:b/c: x/". A
// closing slash is added only if there is none yet.
TEST(FtpReply, DirectoryIn550Answers) {
  // With its slash this directory has 1021 characters and is accepted. The next one would have
  // 1023 and, with the NUL, exactly fill the 1024 bytes of out, yet 10255 is expected, so the
  // limit is tighter than the buffer.
  std::string at_limit = std::string(1020, 'd') + "/: no";
  std::string too_long = std::string(1022, 'd') + ": no";
  struct {
    // A std::string with its own length, because one row carries a NUL inside the path, which must
    // be refused and not cut the name short.
    std::string text;
    int32 ret;
    std::string dir;
  } cases[] = {
      {"/real/dir/: No such file or directory", 0, "/real/dir/"},
      {"/real/dir: No such file", 0, "/real/dir/"},
      {"/a:b/c: x: y", 0, "/a:b/c: x/"},
      {at_limit, 0, std::string(1020, 'd') + "/"},
      {too_long, 10255, ""},
      {": nothing before", 10255, ""},
      {"No colon here", 10255, ""},
      {std::string("/a\0b/: x", 9), 10255, ""},
  };
  for (const auto &c : cases) {
    char out[1024];
    EXPECT_EQ(ftp_reply_parse_550_dir(c.text.data(), uint32(c.text.size()), out, sizeof(out)), c.ret);
    if (c.ret == 0) {
      EXPECT_EQ(std::string(out), c.dir);
    }
  }
}

}  // namespace
