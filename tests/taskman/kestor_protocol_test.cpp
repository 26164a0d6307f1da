// The cloud-storage wire form: request documents byte for byte, the body codec against an
// independent python codec, and every reply reader on good, wrong and hostile documents.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "kestor_fixture.h"
#include "platform/codec/sd_gz.h"
#include "platform/files/sd_file.h"
#include "platform/platform_start.h"
#include "taskman/runtime/em_system_path.h"
#include "taskman/cloud/kestor_protocol.h"

namespace {

using kestor_test::codec;
using kestor_test::make_action;
using kestor_test::ok_doc;
using kestor_test::reply_doc;

// With 63 characters this is the longest session id that is kept whole; the login test shows
// longer ones cut to that length.
const char kSession[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde";  // 63
// The largest unsigned 64-bit number, which would print as -1 if it were formatted as signed.
const std::string kMaxId = "18446744073709551615";
// Forty hex digits for a 20-byte id. The first byte, 0x00, and the last, 0x33, differ, so a
// reversed or shifted conversion shows.
const std::string kGcid = "00112233445566778899AABBCCDDEEFF00112233";

// The tests call builders, codecs and readers directly, with no server and no task manager. The
// document's user and session come from base_, while the action made by make_action decides
// whether the body is encoded: given a session, it is packed and encrypted with that session as
// the key.
class KestorProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ec_os_is_initialized()) ec_os_init(nullptr);
    // The list reader keeps its temporary file below the system path, so the path has to be set
    // before a list is read.
    em_set_system_path(dir_.path().c_str());
    base_ = KS_BASE{};
    base_.user_id = 18446744073709551615ull;
    strcpy(base_.session_id, "S1");
    strcpy(base_.device, "Apple Kestor 1.0");
  }
  void TearDown() override { em_set_system_path(nullptr); }

  // The buffer readers share this signature. They work on the reply in place, so the buffer they
  // get has to be writable.
  typedef int32 (*Parser)(char *, uint32, KS_ACTION *);
  // Puts the bytes into the action's own reply buffer, as a received reply would lie there, and
  // hands that buffer to the reader.
  int32 parse(Parser fn, KS_ACTION *a, const std::string &bytes) {
    // A document longer than the buffer arrives cut off at its end, which is how the 100 KB
    // attribute becomes an unfinished document.
    size_t n = std::min(bytes.size(), sizeof a->reply);
    memcpy(a->reply, bytes.data(), n);
    return fn(a->reply, uint32(n), a);
  }
  std::string list_file(const std::string &bytes) { return dir_.write("reply.xml", bytes); }

  lumeo_test::TempDir dir_;
  KS_BASE base_;
};

// The opening that the request documents share, up to the Command element. Line ends and tabs are
// part of the expected bytes, so tidying them here would break the comparison.
std::string request_head(const std::string &type) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Kestor version=\"1.0\" device=\"Apple Kestor 1.0\">\r\n"
         "\t\t<Command type=\"" + type + "\">\r\n";
}

TEST_F(KestorProtocol, RequestDocumentsAreByteExact) {
  const std::string tail = "\t\t</Command>\r\n\t\t</Kestor>\r\n";
  auto a = make_action(KS_ACCOUNT);
  ASSERT_EQ(ks_build_req_account(&base_, a.get()), SUCCESS);
  EXPECT_EQ(std::string(a->request, a->request_len),
            request_head("account_req") + "\t\t<Request userid=\"" + kMaxId + "\" sessionid=\"S1\" />\r\n" + tail);
  auto l = make_action(KS_LOGOUT);
  ASSERT_EQ(ks_build_req_logout(&base_, l.get()), SUCCESS);
  EXPECT_EQ(std::string(l->request, l->request_len),
            request_head("logout_req") + "\t\t<Request userid=\"" + kMaxId + "\" sessionid=\"S1\" />\r\n" + tail);
  auto q = make_action(KS_UPLOAD_QUERY);
  // Holds all five characters that XML replaces by named entities, so the expected path below
  // shows each replacement once.
  strcpy(q->remote_path, "/d/\"a&b'<c>");
  strcpy(q->transaction_id, "T9");
  // The query builder writes to a buffer and a length given by the caller, unlike the two builders
  // above, which fill request and request_len of the action.
  uint32 len = 0;
  ASSERT_EQ(ks_build_req_query(&base_, q.get(), q->request, &len), SUCCESS);
  EXPECT_EQ(std::string(q->request, len),
            request_head("query_req") + "\t\t<Request userid=\"" + kMaxId +
                "\" sessionid=\"S1\" transaction_id=\"T9\">\r\n\t\t<node path=\"/d/&quot;a&amp;b&apos;&lt;c&gt;\" />\r\n"
                "\t\t</Request>\r\n" + tail);
}

TEST_F(KestorProtocol, EncodedRequestsDecodeToThePlainDocument) {
  auto plain = make_action(KS_ACCOUNT);
  ASSERT_EQ(ks_build_req_account(&base_, plain.get()), SUCCESS);
  // The same request as the plain one except for the session on the action, so the two decoded
  // documents have to be equal.
  auto coded = make_action(KS_ACCOUNT, kSession);
  ASSERT_EQ(ks_build_req_account(&base_, coded.get()), SUCCESS);
  // Encryption works on blocks of 16 bytes, so a request of another length could not have been
  // encrypted whole.
  EXPECT_EQ(coded->request_len % 16, 0u);
  // The codec's two flags choose gzip and encryption, in that order. A call with true and false
  // packs without encrypting, and one with false and true encrypts without packing.
  EXPECT_EQ(codec("decode", kSession, true, true, std::string(coded->request, coded->request_len)),
            std::string(plain->request, plain->request_len));
}

// The limit of 1023 bytes applies to the path after replacement. Each '&' becomes the five bytes
// "&amp;", so 204 of them take 1020 bytes: three more letters make 1023 and pass, a fourth makes
// 1024 and is refused.
TEST_F(KestorProtocol, PathsThatOutgrowTheirRoomAreRefused) {
  struct Case {
    std::string path;
    int32 want;
  } cases[] = {
      {std::string(1023, 'a'), SUCCESS},
      {std::string(1024, 'a'), KS_ERR_PATH_TOO_LONG},
      {std::string(1023, '&'), KS_ERR_PATH_TOO_LONG},
      {std::string(204, '&') + "abc", SUCCESS},  // 1023 bytes once replaced
      {std::string(204, '&') + "abcd", KS_ERR_PATH_TOO_LONG},
  };
  for (const Case &c : cases) {
    // The buffer is larger than the limit, so refusing 1024 plain letters shows that the function
    // keeps the limit itself and does not merely run out of room.
    char out[4096];
    EXPECT_EQ(ks_xml_entity_ref_replace(c.path.c_str(), out, sizeof out), c.want) << c.path.size();
    if (c.want == SUCCESS) {
      EXPECT_LE(strlen(out), 1023u);
    }
  }
  auto q = make_action(KS_UPLOAD_QUERY);
  // The raw path is within the limit but would grow to 5115 bytes, so the builder has to pass the
  // replacement's error on. memset writes no terminator; the test relies on a zeroed action for
  // it.
  memset(q->remote_path, '&', 1023);
  uint32 len = 0;
  EXPECT_EQ(ks_build_req_query(&base_, q.get(), q->request, &len), KS_ERR_PATH_TOO_LONG);
}

TEST_F(KestorProtocol, EncryptionPadsToWholeBlocks) {
  // Padding is added even when the input already fills its blocks: 32 bytes get a whole block more
  // and become 48, while 33 bytes get 15 and also become 48. Without that extra block, the reader
  // could not tell data from padding.
  for (auto [in, out] : {std::pair{32u, 48u}, {33u, 48u}, {16u, 32u}, {1u, 16u}}) {
    // Encryption grows the body in place by up to 16 bytes, so the buffer needs room beyond the
    // plain text.
    char body[KS_REQ_BUFFER_SIZE];
    std::string plain(in, 'x');
    memcpy(body, plain.data(), in);
    uint32 len = in;
    // The key is the text after "sessionid=" in the cookie line, which is why the independent
    // codec decodes the result with the key "k" alone.
    ASSERT_EQ(ks_encrypt_buffer(body, &len, "Cookie: sessionid=k"), SUCCESS);
    EXPECT_EQ(len, out) << in;
    EXPECT_EQ(codec("decode", "k", false, true, std::string(body, len)), plain) << in;
    // Starts from the encrypted length that the call above left in len and has to bring it back to
    // the plain length.
    ASSERT_EQ(ks_decrypt_buffer(body, &len, "Cookie: sessionid=k"), SUCCESS);
    EXPECT_EQ(std::string(body, len), plain);
  }
  char body[32] = "unchanged";
  uint32 len = 9;
  // An empty session id, a cookie without one and no cookie at all each mean that there is no key.
  // That is no error: the call succeeds and the length stays at 9.
  for (const char *cookie : {"Cookie: sessionid=", "Cookie: other=1", static_cast<const char *>(nullptr)}) {
    EXPECT_EQ(ks_encrypt_buffer(body, &len, cookie), SUCCESS);
    EXPECT_EQ(len, 9u);
  }
}

// Random bytes do not shrink, and the gzip header and trailer come on top, so the packed form
// would be longer than the 4000 bytes it replaces.
TEST_F(KestorProtocol, IncompressibleBodyFailsTheBuild) {
  std::mt19937 rng(7);
  char body[KS_REQ_BUFFER_SIZE];
  for (uint32 i = 0; i < 4000; ++i) body[i] = char(rng());
  uint32 len = 4000;
  EXPECT_EQ(ks_encode_buffer(body, &len), KS_ERR_GZIP);
  // The length keeps its old value on failure, so it still describes the unpacked body.
  EXPECT_EQ(len, 4000u);
}

TEST_F(KestorProtocol, BadPaddingIsRefusedInBufferAndFile) {
  // With blocks of 16 bytes a valid pad count runs from 1 to 16, so these are the nearest values
  // outside the range on either side.
  for (uint8 pad : {uint8(0), uint8(17)}) {
    std::string plain(31, 'p');
    plain += char(pad);
    // The 32 bytes already end in the bad count, and the codec adds a good block of its own,
    // making 48. Cutting at 32 leaves the bad count as the last decrypted byte.
    std::string enc = codec("encode", "k", false, true, plain).substr(0, 32);  // drop the pad block
    ASSERT_EQ(enc.size(), 32u);
    char body[KS_REPLY_BUFFER_SIZE];
    memcpy(body, enc.data(), enc.size());
    uint32 len = 32;
    EXPECT_EQ(ks_decrypt_buffer(body, &len, "Cookie: sessionid=k"), KS_ERR_BAD_PAD) << int(pad);
    std::string path = dir_.write("list.bin", enc);
    // The file reader applies the same rule as the buffer reader and has to check the padding
    // before it replaces the file's content.
    EXPECT_EQ(ks_decrypt_file(path.c_str(), "Cookie: sessionid=k"), KS_ERR_BAD_PAD);
    EXPECT_EQ(lumeo_test::read_file(path), enc);  // left as it was
  }
}

// Packs n zero bytes with the platform's own gzip. Room for 18 extra bytes matches the 10-byte
// header and 8-byte trailer of a gzip member; the zeros themselves shrink to a small part of their
// size.
std::string packed_zeros(uint32 n) {
  std::string zeros(n, '\0'), out(n + 18, '\0');
  uint32 len = 0;
  // An EXPECT, because ASSERT returns without a value and cannot be used in a function that
  // returns a string.
  EXPECT_EQ(sd_gz_encode_buffer(zeros.data(), n, out.data(), uint32(out.size()), &len), SUCCESS);
  out.resize(len);
  return out;
}

// Unpacked output has to be longer than the packed input and shorter than 32768 bytes. That
// refuses "ab", whose gzip form is longer than the text, and accepts 32767 bytes but not 32768.
TEST_F(KestorProtocol, GunzipLimitsHold) {
  std::string small = ok_doc("logout_resp", "");
  struct Case {
    const char *what;
    std::string bytes;
    int32 want;
  } cases[] = {
      {"plain text is no gzip", small, KS_ERR_GUNZIP},
      {"output not longer than input", codec("encode", "", true, false, "ab"), KS_ERR_GUNZIP},
      {"output of exactly 32768", codec("encode", "", true, false, std::string(32768, 'z')), KS_ERR_GUNZIP},
      {"32 KB of packed zeros", packed_zeros(32 << 20), KS_ERR_GUNZIP},
      {"output of 32767", codec("encode", "", true, false, std::string(32767, 'z')), SUCCESS},
      {"cut member", codec("encode", "", true, false, small).substr(0, 30), KS_ERR_GUNZIP},
  };
  for (const Case &c : cases) {
    std::string buf(KS_REPLY_BUFFER_SIZE, '\0');
    // Guards the copy below: a packed case larger than the reply buffer ends the test before it
    // can write past the end.
    ASSERT_LE(c.bytes.size(), buf.size()) << c.what;
    memcpy(buf.data(), c.bytes.data(), c.bytes.size());
    uint32 len = uint32(c.bytes.size());
    // The result is written back over the packed bytes, so the buffer has the full reply size and
    // not just the size of the input.
    EXPECT_EQ(ks_decode_buffer(buf.data(), &len), c.want) << c.what;
  }
}

TEST_F(KestorProtocol, EncodedRepliesAreReadAndUnalignedOnesFail) {
  std::string doc = ok_doc("login_resp", "sessionid=\"NEW\"");
  auto a = make_action(KS_LOGIN, "k");
  EXPECT_EQ(parse(ks_parse_resp_login_xml, a.get(), codec("encode", "k", true, true, doc)), SUCCESS);
  EXPECT_STREQ(a->session_id, "NEW");
  // Decoding replaces both the bytes and the length in the action, so later readers of the reply
  // find the plain document.
  EXPECT_EQ(std::string(a->reply, a->reply_len), doc);  // the plain reply is kept
  auto cut = make_action(KS_LOGIN, "k");
  std::string enc = codec("encode", "k", true, true, doc);
  // Three bytes less leave a length that is no multiple of 16. Such a reply is reported as
  // KS_ERR_GUNZIP, not as bad padding.
  EXPECT_EQ(parse(ks_parse_resp_login_xml, cut.get(), enc.substr(0, enc.size() - 3)), KS_ERR_GUNZIP);
}

// Letter case does not matter, since "MP4" and "mp4" agree, but the whole word has to match: "mp"
// gives 0, as an empty icon does.
TEST_F(KestorProtocol, IconsGiveFileKinds) {
  struct {
    const char *icon;
    int32 kind;
  } cases[] = {{"MP4", 4}, {"mp4", 4}, {"asf", 3}, {"", 0}, {"TXT", 1}, {"jpeg", 2}, {"mp", 0}, {"f4v", 4}};
  for (auto c : cases) EXPECT_EQ(ks_get_file_props_from_icon(c.icon), c.kind) << c.icon;
}

// Runs each reader through the same ten documents. A reader added to the client belongs in this
// table, with the least content that its good reply needs.
TEST_F(KestorProtocol, CommonRulesHoldForEveryBufferReader) {
  // The response field holds attributes of the Response element and inner its child elements;
  // together they are enough for the reader to succeed.
  struct Reader {
    Parser fn;
    const char *type;
    std::string response;
    std::string inner;
  } readers[] = {
      {ks_parse_resp_login_xml, "login_resp", "sessionid=\"s\"", ""},
      {ks_parse_resp_logout_xml, "logout_resp", "", ""},
      {ks_parse_resp_account_xml, "account_resp", "cookie=\"c\" total_space=\"4096\"", "<vip is_vip=\"true\"/>"},
      {ks_parse_resp_remove_xml, "remove_resp", "", "<action path=\"/a\" status=\"0\"/>"},
      {ks_parse_resp_move_xml, "move_resp", "", "<action path=\"/a\" status=\"0\"/>"},
      {ks_parse_resp_copy_xml, "copy_resp", "", "<action path=\"/a\" status=\"0\"/>"},
      {ks_parse_resp_makedir_xml, "makedir_resp", "", "<action path=\"/a\" status=\"0\"/>"},
      {ks_parse_resp_add_xml, "add_resp", "", "<action path=\"/a\" status=\"0\"/>"},
      {ks_parse_resp_query_xml, "query_resp", "", "<node path=\"/a\" status=\"4\"/>"},
      {ks_parse_resp_stat_xml, "stat_resp", "", "<node path=\"/a\" status=\"0\" name=\"a\"/>"},
      {ks_parse_resp_playvod_xml, "playvod_resp", "", "<node path=\"/a\" status=\"0\" size=\"5\"/>"},
  };
  for (const Reader &r : readers) {
    // A status of -1 means that the action's status is not checked. For a server status other than
    // 200, the number becomes both the error and the status, as 404 shows. A document without its
    // closing root tag is refused although all its values came before the cut.
    struct Case {
      const char *what;
      std::string doc;
      int32 error;
      int32 status;
    } cases[] = {
        {"good", ok_doc(r.type, r.response, r.inner), SUCCESS, -1},
        {"unknown_resp", ok_doc("unknown_resp", r.response, r.inner), SUCCESS, -1},
        {"wrong type", ok_doc("other_resp", r.response, r.inner), KS_ERR_BAD_REPLY, -1},
        {"wrong root", "<Other><Command type=\"" + std::string(r.type) + "\" status=\"200\"/></Other>", KS_ERR_BAD_REPLY, -1},
        {"no status", reply_doc(r.type, "", r.response, r.inner), KS_ERR_NO_STATUS, -1},
        {"status 404", reply_doc(r.type, "status=\"404\"", r.response, r.inner), 404, 404},
        {"too deep", ok_doc(r.type, r.response, "<x><y><z/></y></x>"), KS_ERR_BAD_REPLY, -1},
        {"cut in the root", ok_doc(r.type, r.response, r.inner).substr(0, 120), KS_ERR_BAD_REPLY, -1},
        {"trailing root missing", ok_doc(r.type, r.response, r.inner).substr(0, ok_doc(r.type, r.response, r.inner).size() - 11), KS_ERR_BAD_REPLY, -1},
        {"empty", "", KS_ERR_BAD_REPLY, -1},
    };
    for (const Case &c : cases) {
      // The action's kind is KS_STAT for all readers, so the accepted reply type depends on the
      // reader called and not on the action.
      auto a = make_action(KS_STAT);
      // Filled with the good value beforehand, so that a 404 found afterwards must have been
      // stored by the reader.
      a->status = 200;
      EXPECT_EQ(parse(r.fn, a.get(), c.doc), c.error) << r.type << ": " << c.what;
      // The return value and the action's error have to agree, so that a caller may look at
      // either.
      EXPECT_EQ(a->error, c.error) << r.type << ": " << c.what;
      if (c.status >= 0) {
        EXPECT_EQ(a->status, c.status) << r.type << ": " << c.what;
      }
    }
  }
}

// Bytes are divided by 1024 and rounded down, except that an amount from 1 to 1023 counts as one
// kilobyte. So 1 gives 1, 1025 gives 1 and 2049 gives 2. A used space of 0 is fine, but a total of
// 0, like a missing number, is refused.
TEST_F(KestorProtocol, AccountFiguresFollowTheKilobyteRules) {
  struct Case {
    std::string total, used;
    int32 error, total_kb, used_kb;
  } cases[] = {
      {"1024", "1", SUCCESS, 1, 1},
      {"1", "0", SUCCESS, 1, 0},
      {"1025", "1024", SUCCESS, 1, 1},
      {"1048576", "2049", SUCCESS, 1024, 2},
      {"0", "0", KS_ERR_BAD_ATTR, 0, 0},
      {"", "0", KS_ERR_BAD_ATTR, 0, 0},
      {"x", "0", KS_ERR_BAD_ATTR, 0, 0},
  };
  for (const Case &c : cases) {
    auto a = make_action(KS_ACCOUNT);
    std::string doc = ok_doc("account_resp", "cookie=\"CK\" total_space=\"" + c.total + "\" used_space=\"" + c.used +
                                                 "\" ref_page=\"http://r/\"",
                             "<vip is_vip=\"true\" is_year=\"no\" level=\"3\" expire=\"2030-01-01\"/>");
    EXPECT_EQ(parse(ks_parse_resp_account_xml, a.get(), doc), c.error) << c.total;
    // A refused reply makes no promise about the account fields, so they are left unchecked.
    if (c.error != SUCCESS) continue;
    EXPECT_EQ(a->account.total_kb, c.total_kb) << c.total;
    EXPECT_EQ(a->account.used_kb, c.used_kb) << c.used;
    EXPECT_STREQ(a->account.cookie, "CK");
    EXPECT_STREQ(a->account.ref_page, "http://r/");
    // The flags are words on the wire: "true" gives 1, and another word such as "no" gives 0.
    EXPECT_EQ(a->account.is_vip, 1);
    EXPECT_EQ(a->account.is_year, 0);
    EXPECT_EQ(a->account.level, 3);
    EXPECT_STREQ(a->account.expire, "2030-01-01");
  }
  // The total is good here, so the error can only come from the empty cookie.
  auto no_cookie = make_action(KS_ACCOUNT);
  EXPECT_EQ(parse(ks_parse_resp_account_xml, no_cookie.get(), ok_doc("account_resp", "cookie=\"\" total_space=\"9999\"")),
            KS_ERR_BAD_ATTR);
}

// A missing session id and an empty one are refused alike, while one that is too long is cut to 63
// characters and accepted.
TEST_F(KestorProtocol, LoginNeedsItsSessionId) {
  struct Case {
    std::string response;
    int32 error;
    std::string session;
  } cases[] = {
      {"sessionid=\"abc\"", SUCCESS, "abc"},
      {"sessionid=\"\"", KS_ERR_BAD_ATTR, ""},
      {"", KS_ERR_BAD_ATTR, ""},
      {"sessionid=\"" + std::string(100, 's') + "\"", SUCCESS, std::string(63, 's')},
  };
  for (const Case &c : cases) {
    auto a = make_action(KS_LOGIN);
    EXPECT_EQ(parse(ks_parse_resp_login_xml, a.get(), ok_doc("login_resp", c.response)), c.error) << c.response;
    // Checked for refused replies as well, where the session has to stay empty.
    EXPECT_EQ(std::string(a->session_id), c.session);
  }
}

TEST_F(KestorProtocol, CommitRepliesReadTheirAction) {
  auto a = make_action(KS_ADD_FILE);
  std::string doc = ok_doc("add_resp", "",
                           "<action path=\"/d/f\" status=\"0\" need_upload=\"true\" nodeid=\"N1\" transaction_id=\"T1\" "
                           "url=\"http://up/\"/>");
  // ASSERT, since the field checks below mean nothing if the reply was refused.
  ASSERT_EQ(parse(ks_parse_resp_add_xml, a.get(), doc), SUCCESS);
  EXPECT_STREQ(a->commit.path, "/d/f");
  EXPECT_EQ(a->commit.need_upload, 1);
  EXPECT_STREQ(a->commit.node_id, "N1");
  EXPECT_STREQ(a->commit.transaction_id, "T1");
  EXPECT_STREQ(a->commit.url, "http://up/");
  // An action status other than 0 is the server's verdict on that path and becomes the error
  // itself, as 102 does, although the reply as a whole has status 200. The last case puts status
  // after need_upload to show that the order of attributes does not matter.
  struct Case {
    std::string attrs;
    int32 error;
  } cases[] = {
      {"path=\"/a\" status=\"102\"", 102},
      {"path=\"\" status=\"0\"", KS_ERR_BAD_ATTR},
      {"path=\"/a\" status=\"x\"", KS_ERR_BAD_ATTR},
      {"path=\"/a\" need_upload=\"false\" status=\"0\"", SUCCESS},
  };
  for (const Case &c : cases) {
    auto r = make_action(KS_DELETE);
    EXPECT_EQ(parse(ks_parse_resp_remove_xml, r.get(), ok_doc("remove_resp", "", "<action " + c.attrs + "/>")), c.error)
        << c.attrs;
  }
}

// The thumbnail address comes before the status in the node, so the reader cannot decide about it
// when it meets it and has to wait until the whole node has been read.
TEST_F(KestorProtocol, QueryReadsItsNodeAndTakesTheThumbnailOnlyWhenDone) {
  for (int status : {4, 2}) {
    auto a = make_action(KS_UPLOAD_QUERY);
    std::string doc = ok_doc("query_resp", "",
                             "<node thumbnail_url=\"http://t/\" path=\"/a\" status=\"" + std::to_string(status) +
                                 "\" progress=\"10000\" speed=\"77\" gcid=\"" + kGcid + "\" cid=\"" + kGcid +
                                 "\" size=\"18446744073709551615\" revision=\"5\" url=\"http://u/\" section=\"" +
                                 std::string(40, 's') + "\"/>");
    ASSERT_EQ(parse(ks_parse_resp_query_xml, a.get(), doc), SUCCESS);
    // The node's own status takes the place of the 200 that the Command element carried.
    EXPECT_EQ(a->status, status);
    EXPECT_EQ(a->query.progress, 10000);
    EXPECT_EQ(a->query.speed, 77);
    EXPECT_EQ(a->query.size, 18446744073709551615ull);
    EXPECT_EQ(a->query.gcid[0], 0x00);
    EXPECT_EQ(a->query.gcid[19], 0x33);
    EXPECT_EQ(a->query.revision, 5);
    EXPECT_STREQ(a->query.url, "http://u/");
    // The section sent has 40 characters and is cut to 31, without an error.
    EXPECT_EQ(std::string(a->query.section), std::string(31, 's'));
    EXPECT_STREQ(a->query.thumbnail_url, status == 4 ? "http://t/" : "");
  }
  // This id is too short and also holds letters that are no hex digits. Unlike overlong text, a
  // malformed id is refused and not cut.
  auto bad = make_action(KS_UPLOAD_QUERY);
  EXPECT_EQ(parse(ks_parse_resp_query_xml, bad.get(), ok_doc("query_resp", "", "<node gcid=\"00zz\"/>")), KS_ERR_BAD_ATTR);
}

TEST_F(KestorProtocol, StatAndPlayAsVideoReadTheirNode) {
  auto s = make_action(KS_STAT);
  ASSERT_EQ(parse(ks_parse_resp_stat_xml, s.get(),
                  ok_doc("stat_resp", "",
                         "<node path=\"/v\" status=\"0\" type=\"1\" revision=\"2\" size=\"10\" last_modified=\"Mon, 1 Jan\" "
                         "icon=\"MKV\" has_thumbnail=\"false\" dcid=\"D\" num_files=\"0\" num_dirs=\"0\" url=\"u\">"
                         "<props application_type=\"2\"/></node>")),
            SUCCESS);
  // The wire's type and the is_dir flag run opposite ways: type 1 is a file and gives 0, type 0 is
  // a directory and gives 1.
  EXPECT_EQ(s->stat.is_dir, 0);
  EXPECT_EQ(s->stat.file_kind, 2);  // props win over the icon
  // A date in words gives 0 and no error, so the rest of the node stays usable.
  EXPECT_EQ(s->stat.last_modified, 0);
  EXPECT_EQ(s->stat.size, 10u);
  auto v = make_action(KS_PLAY_VOD);
  ASSERT_EQ(parse(ks_parse_resp_playvod_xml, v.get(),
                  ok_doc("playvod_resp", "",
                         "<node path=\"/v\" status=\"0\" size=\"99\" vod_url=\"http://vod/\" video_time=\"600\" "
                         "remain_time=\"30\" trans_state=\"2\" bit_rate=\"800\" fram_rate=\"25\"/>")),
            SUCCESS);
  EXPECT_STREQ(v->vod.vod_url, "http://vod/");
  EXPECT_EQ(v->vod.video_time, 600);
  EXPECT_EQ(v->vod.remain_time, 30);
  EXPECT_EQ(v->vod.trans_state, 2);
  EXPECT_EQ(v->vod.bit_rate, 800);
  // The wire spells this attribute "fram_rate"; correcting the spelling in the document would
  // leave the field unread.
  EXPECT_EQ(v->vod.frame_rate, 25);
  // For a video reply a node status other than 0 gives KS_ERR_BAD_ATTR and not the status itself,
  // unlike the commit replies, where 102 comes back as 102.
  auto busy = make_action(KS_PLAY_VOD);
  EXPECT_EQ(parse(ks_parse_resp_playvod_xml, busy.get(),
                  ok_doc("playvod_resp", "", "<node path=\"/v\" status=\"3\" size=\"99\"/>")),
            KS_ERR_BAD_ATTR);
}

// Builds a file entry with all its attributes. The size is 2 to the power of 32, which would
// become 0 in a 32-bit field, and the name is repeated in the address, so a long name also makes a
// long address.
std::string list_node(const std::string &name, const std::string &extra = "") {
  return "<node name=\"" + name + "\" type=\"1\" revision=\"1\" gcid=\"" + kGcid + "\" cid=\"" + kGcid +
         "\" size=\"4294967296\" last_modified=\"1700000000\" section=\"sec\" url=\"http://f/" + name +
         "\" icon=\"avi\" has_thumbnail=\"true\" thumbnail_url=\"http://t/\" has_props=\"0\" dcid=\"DC\" "
         "num_files=\"0\" num_dirs=\"0\"" + extra + "/>";
}

// The reply claims two nodes but holds three, so the last one has to be left out. The first takes
// its kind from the icon, the second from its props element.
TEST_F(KestorProtocol, FileListReadsPlainAndEncodedFiles) {
  std::string doc = ok_doc("list_resp", "num_nodes=\"2\" total_nodes=\"40\" dcid=\"TOP\"",
                           list_node("a") + "<node name=\"d\" type=\"0\" revision=\"2\" size=\"0\" last_modified=\"1\" "
                                            "num_files=\"3\" num_dirs=\"4\" dcid=\"X\"><props application_type=\"1\"/></node>" +
                               list_node("ignored"));
  // Both rounds expect the same result, so decoding may not change what the list reader finds.
  for (bool encoded : {false, true}) {
    auto a = encoded ? make_action(KS_FILE_LIST, "k") : make_action(KS_FILE_LIST);
    std::string path = list_file(encoded ? codec("encode", "k", true, true, doc) : doc);
    ASSERT_EQ(ks_parse_resp_list_xml_file(path.c_str(), a.get()), SUCCESS) << encoded;
    // An encoded file holds the plain document afterwards: reading decodes it in place.
    EXPECT_EQ(lumeo_test::read_file(path), doc);
    // Decoding goes through this temporary file, which has to be gone after a successful read.
    EXPECT_FALSE(sd_file_exist((dir_.path() + "/kestor_list_xml_file/kestor_temp.xml").c_str()));
    // ASSERT protects the two index accesses below from a list that is too short.
    ASSERT_EQ(a->list.count, 2);
    EXPECT_EQ(a->list.total, 40);
    EXPECT_STREQ(a->list.dcid, "TOP");
    const KS_NODE_RECORD &f = a->list.nodes[0];
    EXPECT_STREQ(f.name, "a");
    EXPECT_EQ(f.is_dir, 0);
    EXPECT_EQ(f.file_kind, 4);
    EXPECT_EQ(f.size, 4294967296ull);
    EXPECT_EQ(f.last_modified, 1700000000);
    EXPECT_EQ(f.has_thumbnail, 1);
    EXPECT_STREQ(f.url, "http://f/a");
    EXPECT_STREQ(f.section, "sec");
    const KS_NODE_RECORD &d = a->list.nodes[1];
    EXPECT_EQ(d.is_dir, 1);
    EXPECT_EQ(d.file_kind, 1);
    EXPECT_EQ(d.num_files, 3);
    EXPECT_EQ(d.num_dirs, 4);
    // The records belong to the action and are released by this call, once for each list that was
    // read.
    ks_free_list_nodes(a.get());
  }
}

// The claimed number is an upper limit and not a size to allocate: a billion claimed with three
// nodes present gives three records, and one claimed gives one. A negative, overflowing or
// unreadable number fails the whole list with no records.
TEST_F(KestorProtocol, FileListRefusesHostileCountsAndValues) {
  std::string three = list_node("a") + list_node("b") + list_node("c");
  struct Case {
    const char *what;
    std::string doc;
    int32 error;
    int32 count;
  } cases[] = {
      {"a billion claimed", ok_doc("list_resp", "num_nodes=\"1000000000\" dcid=\"D\"", three), SUCCESS, 3},
      {"negative", ok_doc("list_resp", "num_nodes=\"-1\" dcid=\"D\"", three), KS_ERR_BAD_ATTR, 0},
      {"past 64 bits", ok_doc("list_resp", "num_nodes=\"100000000000000000000\" dcid=\"D\"", three), KS_ERR_BAD_ATTR, 0},
      {"not a number", ok_doc("list_resp", "num_nodes=\"x\" dcid=\"D\"", three), KS_ERR_BAD_ATTR, 0},
      {"fewer claimed", ok_doc("list_resp", "num_nodes=\"1\" dcid=\"D\"", three), SUCCESS, 1},
      {"empty name", ok_doc("list_resp", "num_nodes=\"1\" dcid=\"D\"", "<node name=\"\"/>"), KS_ERR_BAD_ATTR, 0},
      {"empty props", ok_doc("list_resp", "num_nodes=\"1\" dcid=\"D\"", "<node name=\"a\"><props application_type=\"\"/></node>"),
       KS_ERR_BAD_ATTR, 0},
      {"empty dcid", ok_doc("list_resp", "num_nodes=\"1\" dcid=\"\"", ""), KS_ERR_BAD_ATTR, 0},
      {"long values cut", ok_doc("list_resp", "num_nodes=\"1\" dcid=\"" + std::string(100000, 'd') + "\"",
                                 list_node(std::string(100000, 'n'))),
       SUCCESS, 1},
  };
  for (const Case &c : cases) {
    auto a = make_action(KS_FILE_LIST);
    std::string path = list_file(c.doc);
    EXPECT_EQ(ks_parse_resp_list_xml_file(path.c_str(), a.get()), c.error) << c.what;
    EXPECT_EQ(a->list.count, c.count) << c.what;
    // Three records must not need room for more than 16, whatever number the reply claimed.
    if (c.count > 0) {
      EXPECT_LE(a->list.capacity, 16) << c.what;
    }
    // These checks hang on the case's label, so changing its text in the table alone would
    // silently skip them.
    if (std::string(c.what) == "long values cut") {
      EXPECT_EQ(strlen(a->list.dcid), 63u);
      EXPECT_EQ(strlen(a->list.nodes[0].name), 511u);
      EXPECT_EQ(strlen(a->list.nodes[0].url), 1023u);
    }
    // Called after refused lists as well, so it has to accept a list without records.
    ks_free_list_nodes(a.get());
  }
}

TEST_F(KestorProtocol, HostileDocumentsGiveClearErrors) {
  std::string nested;
  // Makes 300,000 bytes of opening tags. The list reader gets them all from its file, while the
  // login reader sees just the part that fits its buffer.
  for (int i = 0; i < 100000; ++i) nested += "<e>";
  // Each entity repeats the one before it ten times: a has 10 letters, b has 100, and i would have
  // a billion. A document of about one kilobyte would fill a gigabyte if it were expanded.
  std::string laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE Kestor [<!ENTITY a \"aaaaaaaaaa\">"
      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
      "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
      "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
      "<!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\"><!ENTITY i \"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">]>"
      "<Kestor><Command type=\"login_resp\" status=\"200\"><Response sessionid=\"&i;\"/></Command></Kestor>";
  // The entity names a local file. If it were read in, text of that file would end up in the
  // session id, which the check for "root:" below looks for.
  std::string external =
      "<?xml version=\"1.0\"?><!DOCTYPE Kestor [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
      "<Kestor><Command type=\"login_resp\" status=\"200\"><Response sessionid=\"&x;\"/></Command></Kestor>";
  std::mt19937 rng(3);
  std::string noise(20000, '\0');
  for (char &c : noise) c = char(rng());
  struct Case {
    const char *what;
    std::string doc;
  } cases[] = {
      {"100,000 nested elements", "<Kestor>" + nested},
      {"billion laughs", laughs},
      {"external entity", external},
      {"random bytes", noise},
      {"100 KB attribute in a cut reply", "<Kestor><Command type=\"login_resp\" status=\"200\"><Response sessionid=\"" +
                                              std::string(100000, 'v')},
  };
  for (const Case &c : cases) {
    auto a = make_action(KS_LOGIN);
    int32 ret = parse(ks_parse_resp_login_xml, a.get(), c.doc);
    // Which error comes back depends on where reading stops, so the test asks for a failure and
    // for the same code in the action.
    EXPECT_NE(ret, SUCCESS) << c.what;
    EXPECT_EQ(a->error, ret) << c.what;
    EXPECT_EQ(strstr(a->session_id, "root:"), nullptr) << c.what;
    // The same document goes through the file reader too, where no reply buffer cuts it short.
    std::string path = list_file(c.doc);
    auto l = make_action(KS_FILE_LIST);
    EXPECT_NE(ks_parse_resp_list_xml_file(path.c_str(), l.get()), SUCCESS) << c.what;
    // A refused list leaves no records behind, which is why nothing is freed in this loop.
    EXPECT_EQ(l->list.nodes, nullptr) << c.what;
  }
}

TEST_F(KestorProtocol, PackedListReplyStopsAtItsCap) {
  std::string path = dir_.file("bomb.gz");
  std::string out;
  // The shell pipe packs a gigabyte of zeros without holding it in the test's memory.
  ASSERT_TRUE(lumeo_test::run_shell("head -c 1073741824 /dev/zero | gzip -1 > " + path, &out)) << out;
  auto a = make_action(KS_FILE_LIST);
  // Sets just the gzip flag. Without a session nothing is decrypted, so the error has to come from
  // unpacking.
  a->gzip = 1;
  EXPECT_EQ(ks_parse_resp_list_xml_file(path.c_str(), a.get()), KS_ERR_GUNZIP);
  // The half-written output has to be removed on failure as well, or it would keep taking up disk
  // space.
  EXPECT_FALSE(sd_file_exist((dir_.path() + "/kestor_list_xml_file/kestor_temp.xml").c_str()));
}

}  // namespace
