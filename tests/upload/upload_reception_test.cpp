// Upload reception: multipart and raw bodies becoming staged files, the coded refusals, names that
// must not reach the file system, failures, progress in virtual time, and real clients.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/sd_types.h"
#include "reception_support.h"
#include "support/fault_table.h"
#include "support/loop_runner.h"
#include "support/process.h"
#include "support/virtual_clock.h"

using namespace upload_test;
using lumeo_test::read_file;
using lumeo_test::run_command;
using lumeo_test::shell_quote;
namespace fs = std::filesystem;

namespace {

class ReceptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    http_set_server_ip(nullptr);
    snprintf(g_tarn_config.tempdir, sizeof(g_tarn_config.tempdir), "%s", staging().c_str());
    bundle_.put("index.html", "<html>upload page</html>\n");
  }
  void TearDown() override {
    if (g_tarn.thread_running) http_stop_server();
  }
  std::string staging() const { return bundle_.home() + "ZRWifi"; }
  std::string staged(const std::string &name) const { return staging() + "/" + name; }
  std::vector<std::string> staged_names() const {
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(staging())) out.push_back(e.path().filename());
    return out;
  }
  int start() {
    int port = bundle_.start_server();
    EXPECT_GT(port, 0);
    return port;
  }
  // A multipart upload driven in the pieces given; the request must have ended.
  std::string drive(const std::vector<std::string> &pieces) {
    DrivenRequest r;
    for (const std::string &p : pieces) r.feed(p);
    EXPECT_TRUE(r.ended());
    return r.reply();
  }

  ConfigGuard guard_;
  Bundle bundle_;
  EventLog log_;
};

void write_file(const std::string &path, const std::string &bytes) {
  FILE *f = fopen(path.c_str(), "wbe");
  ASSERT_NE(f, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// Splits bytes into pieces at the given offsets.
std::vector<std::string> cut(const std::string &bytes, std::vector<size_t> at) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t a : at) {
    out.push_back(bytes.substr(from, a - from));
    from = a;
  }
  out.push_back(bytes.substr(from));
  return out;
}

TEST_F(ReceptionTest, MultipartFileEndsAtItsDelimiterWhateverTheReads) {
  const std::string data =
      random_bytes(20000, 7) + "--XyZ inside, no CRLF before it\r\n-" + random_bytes(100, 8);
  const std::string body = multipart_body("XyZ", "clip.mp4", data);
  const std::string request = post_header(body.size()) + body;
  const size_t header = post_header(body.size()).size();
  const size_t delimiter = header + part_header("XyZ", "clip.mp4").size() + data.size();
  struct Case {
    const char *what;
    std::vector<std::string> pieces;
  } cases[] = {
      {"all at once", {request}},
      {"header alone, body later", cut(request, {header})},
      {"header and a few body bytes", cut(request, {header + 3, header + 40})},
      {"a byte at a time around the delimiter",
       cut(request, {delimiter - 2, delimiter - 1, delimiter, delimiter + 1, delimiter + 2,
                     delimiter + 3, delimiter + 4, delimiter + 5, delimiter + 6})},
      {"the part header cut inside the name", cut(request, {header + 60})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(staged("clip.mp4"));
    EventLog log;
    std::string reply = drive(c.pieces);
    EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << reply;
    EXPECT_EQ(read_file(staged("clip.mp4")), data);
    std::vector<Event> events = log.take();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front().type, UPLOAD_EVENT_NEW);
    EXPECT_EQ(events.front().size, body.size());
    EXPECT_EQ(events.back().type, UPLOAD_EVENT_COMPLETE);
    EXPECT_EQ(events.back().size, body.size());
    EXPECT_EQ(events.back().recved, body.size());
    EXPECT_EQ(events.back().method, uint32(UPLOAD_METHOD_MULTIPART));
  }
}

TEST_F(ReceptionTest, TrailerOfAnyLengthKeepsEveryFileByte) {
  // A 153-byte trailer and a bare one leave the same N bytes.
  const std::string data = random_bytes(5000, 3);
  const std::string field = "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"submit\"\r\n\r\n";
  const std::string end = "\r\n--XyZ--\r\n";
  const std::string trailer_153 = field + std::string(153 - field.size() - end.size(), 'p') + end;
  ASSERT_EQ(trailer_153.size(), 153u);
  for (const std::string &trailer : {trailer_153, std::string("\r\n--XyZ--\r\n")}) {
    fs::remove(staged("t.bin"));
    std::string body = part_header("XyZ", "t.bin") + data + trailer;
    std::string reply = drive({post_header(body.size()) + body});
    EXPECT_NE(reply.find("200 OK"), std::string::npos);
    EXPECT_EQ(read_file(staged("t.bin")), data);
  }
}

TEST_F(ReceptionTest, BodyWithoutDelimiterIsRefusedAndRemoved) {
  std::string body = part_header("XyZ", "cut.mp4") + random_bytes(3000, 2);
  std::string reply = drive(cut(post_header(body.size()) + body, {500, 2000}));
  EXPECT_EQ(reply.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u) << reply;
  EXPECT_FALSE(fs::exists(staged("cut.mp4")));
  std::vector<int32> types = log_.types();
  std::erase(types, int32(UPLOAD_EVENT_PROGRESS));  // due or not by the wall clock
  EXPECT_EQ(types, (std::vector<int32>{UPLOAD_EVENT_NEW, UPLOAD_EVENT_INTERRUPTED}));
}

TEST_F(ReceptionTest, RawUploadAndResume) {
  const std::string clip = random_bytes(5000, 11);
  auto raw = [&](const std::string &bytes, const std::string &more) {
    return drive({"POST /name.mp4 HTTP/1.0\r\nCookie: KEY=1\r\n" + more +
                  "Content-Length: " + std::to_string(bytes.size()) + "\r\n\r\n" + bytes});
  };
  std::string reply = raw(clip, "");
  EXPECT_NE(reply.find("200 OK"), std::string::npos);
  EXPECT_NE(reply.find("\r\nCookie: KEY=1\r\n"), std::string::npos) << reply;
  EXPECT_EQ(read_file(staged("name.mp4")), clip);
  EXPECT_EQ(body_of(raw(clip, "")), "25604");

  // A staged head of 1000 bytes: asked to resume, then the rest appended.
  write_file(staged("name.mp4"), clip.substr(0, 1000));
  EventLog log;
  EXPECT_EQ(body_of(raw(clip, "")), "25607, received bytes=1000");
  reply = raw(clip.substr(1000), "Content-Range: bytes 1000-4999/5000\r\n");
  EXPECT_NE(reply.find("200 OK"), std::string::npos);
  EXPECT_EQ(read_file(staged("name.mp4")), clip);
  std::vector<Event> events = log.take();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front().type, UPLOAD_EVENT_RESUME);
  EXPECT_EQ(events.front().size, 5000u);
  EXPECT_EQ(events.front().recved, 1000u);
  EXPECT_EQ(events.back().type, UPLOAD_EVENT_COMPLETE);
  EXPECT_EQ(events.back().size, 5000u);
  EXPECT_EQ(events.back().recved, 5000u);
  EXPECT_EQ(events.back().method, uint32(UPLOAD_METHOD_RAW));

  // A resumed total past 32 bits cannot be reported: refused, the staged file untouched.
  fs::resize_file(staged("name.mp4"), 4294967000u);
  reply = raw(clip.substr(0, 1000), "Content-Range: bytes 4294967000-/4294968000\r\n");
  EXPECT_NE(body_of(reply).find("malformed or illegal request"), std::string::npos) << reply;
  EXPECT_EQ(fs::file_size(staged("name.mp4")), 4294967000u);

  // The same name by a form: taken.
  std::string body = multipart_body("XyZ", "name.mp4", "x");
  EXPECT_EQ(body_of(drive({post_header(body.size()) + body})), "25604");
}

TEST_F(ReceptionTest, RefusalsLeaveNothingBehind) {
  lumeo_test::Faults faults;
  std::string body = multipart_body("XyZ", "r.mp4", "abc");
  auto with_length = [&](const std::string &value) {
    return "POST / HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=XyZ\r\n" + value +
           "\r\n" + body;
  };
  struct Case {
    const char *what;
    std::string request;
    uint64_t free_kb;
    const char *body;  // the coded reply body, or null for a plain 400
  } cases[] = {
      {"no length", with_length(""), 1u << 30, nullptr},
      {"zero", with_length("Content-Length: 0\r\n"), 1u << 30, nullptr},
      {"letters", with_length("Content-Length: abc\r\n"), 1u << 30, nullptr},
      {"negative", with_length("Content-Length: -5\r\n"), 1u << 30, nullptr},
      {"over 32 bits", with_length("Content-Length: 4294967296\r\n"), 1u << 30, nullptr},
      {"over 64 bits", with_length("Content-Length: 99999999999999999999999\r\n"), 1u << 30,
       nullptr},
      {"no room", post_header(body.size()) + body, 102399, "25603"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    faults.free_disk_kb(c.free_kb);
    int before = lumeo_test::open_descriptor_count();
    std::string reply = drive({c.request});
    EXPECT_EQ(reply.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u) << reply;
    if (c.body) {
      EXPECT_EQ(body_of(reply), c.body);
      EXPECT_NE(reply.find("Content-Length: 5\r\n"), std::string::npos);
    } else {
      EXPECT_NE(body_of(reply).find("malformed or illegal request"), std::string::npos);
    }
    EXPECT_TRUE(staged_names().empty());
    EXPECT_TRUE(log_.take().empty());
    EXPECT_EQ(lumeo_test::open_descriptor_count(), before);
  }
  // Past 4 TiB free the figure still holds (a 32-bit product would wrap to "25603").
  faults.free_disk_kb((5ull << 30) + 0);
  EXPECT_NE(drive({post_header(body.size()) + body}).find("200 OK"), std::string::npos);
  EXPECT_EQ(read_file(staged("r.mp4")), "abc");
}

TEST_F(ReceptionTest, NamesThatMustNotReachTheFileSystem) {
  const std::string cjk = "\xE4\xB8\xAD";  // one three-byte character
  std::string long_mp4;
  while (long_mp4.size() < 296) long_mp4 += cjk;
  long_mp4 += ".mp4";
  struct Case {
    const char *what;
    std::string name;
    const char *expect;  // the staged name, or null for "25605"
  } cases[] = {
      {"empty", "", nullptr},
      {"dot", ".", nullptr},
      {"dot dot", "..", nullptr},
      {"slash", "a/b.mp4", nullptr},
      {"climbing", "../../x.mp4", nullptr},
      {"backslash", "..\\x", nullptr},
      {"control byte", "a\x01" "b", nullptr},
      {"300 bytes without a dot", std::string(300, 'n'), nullptr},
      {"2000 bytes, 300-byte extension", std::string(1700, 'n') + "." + std::string(299, 'e'),
       nullptr},
      {"long name with a short extension", long_mp4, "keep"},
      {"2000-byte name", std::string(1996, 'k') + ".mp4", "keep"},
      {"plain", "ok.mp4", "ok.mp4"},
  };
  for (const Case &c : cases) {
    for (int method : {1, 2}) {
      SCOPED_TRACE(std::string(c.what) + " by method " + std::to_string(method));
      if (method == 1 && (c.name.size() > 1000 || c.name.find(' ') != std::string::npos)) continue;
      for (const std::string &n : staged_names()) fs::remove(staged(n));
      std::string request;
      if (method == 1) {
        request = "POST /" + c.name + " HTTP/1.0\r\nCookie: KEY=1\r\nContent-Length: 3\r\n\r\nabc";
      } else {
        std::string body = multipart_body("XyZ", c.name, "abc");
        request = post_header(body.size()) + body;
      }
      std::string reply = drive({request});
      std::vector<std::string> names = staged_names();
      if (c.expect == nullptr) {
        EXPECT_EQ(body_of(reply), "25605") << reply.substr(0, 200);
        EXPECT_TRUE(names.empty());
        continue;
      }
      ASSERT_EQ(names.size(), 1u) << reply.substr(0, 200);
      const std::string &got = names[0];
      EXPECT_EQ(read_file(staged(got)), "abc");
      EXPECT_LE(got.size(), 255u);
      EXPECT_EQ(got.substr(got.size() - 4), ".mp4");
      if (std::string(c.expect) != "keep") {
        EXPECT_EQ(got, c.expect);
      }
      if (c.name == long_mp4) {
        EXPECT_EQ(got.size(), 253u);  // 83 whole characters and ".mp4"
        EXPECT_EQ(got.substr(0, got.size() - 4).size() % 3, 0u);
      }
    }
  }
  // Nothing was written beside the staging folder.
  EXPECT_FALSE(fs::exists(bundle_.home() + "x.mp4"));
  EXPECT_FALSE(fs::exists(bundle_.root() + "/x.mp4"));
}

TEST_F(ReceptionTest, WriteFailures) {
  struct Case {
    int err;
    int method;
    const char *status;
    bool kept;
  } cases[] = {
      {ENOSPC, 2, "HTTP/1.0 400 Bad Request", false},
      {EIO, 2, "HTTP/1.0 500 Server Error", false},
      {ENOSPC, 1, "HTTP/1.0 400 Bad Request", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.err);
    for (const std::string &n : staged_names()) fs::remove(staged(n));
    lumeo_test::Faults faults;
    faults.fail_writes(c.err);
    EventLog log;
    std::string request;
    if (c.method == 1) {
      request = "POST /w.mp4 HTTP/1.0\r\nCookie: KEY=1\r\nContent-Length: 3\r\n\r\nabc";
    } else {
      std::string body = multipart_body("XyZ", "w.mp4", "abc");
      request = post_header(body.size()) + body;
    }
    std::string reply = drive({request});
    EXPECT_EQ(reply.rfind(c.status, 0), 0u) << reply;
    EXPECT_EQ(fs::exists(staged("w.mp4")), c.kept);
    EXPECT_EQ(log.types(), (std::vector<int32>{UPLOAD_EVENT_NEW, UPLOAD_EVENT_WRITE_FAILED}));
  }
}

TEST_F(ReceptionTest, ProgressAtMostOncePerSecondOrEveryTwoMegabytes) {
  lumeo_test::VirtualClock clock;
  const std::string data = random_bytes(6 << 20, 5);
  std::string body = multipart_body("XyZ", "p.bin", data);
  DrivenRequest r;
  r.feed(post_header(body.size()));
  // The clock held: progress comes from the byte count alone.
  size_t sent = 0;
  size_t step = 64 << 10;
  while (sent < body.size() / 2) {
    r.feed(body.substr(sent, step));
    sent += step;
  }
  std::vector<Event> events = log_.take();
  uint32 last = 0;
  int progress = 0;
  for (const Event &e : events) {
    if (e.type != UPLOAD_EVENT_PROGRESS) continue;
    ++progress;
    EXPECT_LE(e.recved - last, 2097152u + 8192u);
    if (progress > 1) {
      EXPECT_GT(e.recved - last, 2097152u);
    }
    last = e.recved;
  }
  EXPECT_GE(progress, 1);
  // Time moving: one event a second for small amounts.
  size_t before = log_.take().size();
  for (int second = 0; second < 5; ++second) {
    clock.advance(1000);
    r.feed(body.substr(sent, 1000));
    sent += 1000;
    r.feed(body.substr(sent, 1000));
    sent += 1000;
  }
  EXPECT_EQ(log_.take().size() - before, 5u);
  r.feed(body.substr(sent));
  EXPECT_NE(r.reply().find("200 OK"), std::string::npos);
  EXPECT_EQ(read_file(staged("p.bin")), data);
}

TEST_F(ReceptionTest, CurlAndPythonClientsThroughTheServer) {
  int port = start();
  const std::string clip = random_bytes(300000, 21);
  std::string src = bundle_.root() + "/clip.mp4";
  write_file(src, clip);
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  ASSERT_EQ(run_command("curl -s -o /dev/null -H 'Expect:' -F file=@" + shell_quote(src) + " " +
                        url),
            0);
  EXPECT_EQ(read_file(staged("clip.mp4")), clip);
  std::vector<Event> events = log_.take();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front().type, UPLOAD_EVENT_NEW);
  EXPECT_EQ(events.back().type, UPLOAD_EVENT_COMPLETE);
  EXPECT_EQ(events.back().recved, events.front().size);

  // Raw body with the cookie marker, to a name.
  std::string out;
  ASSERT_EQ(run_command("curl -s -i -H 'Expect:' -H 'Cookie: KEY=1' --data-binary @" +
                            shell_quote(src) + " " + url + "raw.mp4",
                        &out),
            0);
  EXPECT_NE(out.find("Cookie: KEY=1"), std::string::npos) << out;
  EXPECT_EQ(read_file(staged("raw.mp4")), clip);

  // A form with text fields before and after the file.
  std::string script =
      "import http.client,sys\n"
      "data=open(sys.argv[2],'rb').read()\n"
      "b=b'----pyBound'\n"
      "body=(b'--'+b+b'\\r\\nContent-Disposition: form-data; name=\"note\"\\r\\n\\r\\nbefore\\r\\n'"
      "+b'--'+b+b'\\r\\nContent-Disposition: form-data; name=\"f\"; filename=\"py.bin\"\\r\\n'"
      "+b'Content-Type: application/octet-stream\\r\\n\\r\\n'+data+b'\\r\\n'"
      "+b'--'+b+b'\\r\\nContent-Disposition: form-data; name=\"after\"\\r\\n\\r\\nafter\\r\\n'"
      "+b'--'+b+b'--\\r\\n')\n"
      "c=http.client.HTTPConnection('127.0.0.1',int(sys.argv[1]))\n"
      "c.request('POST','/',body,{'Content-Type':'multipart/form-data; boundary='+b.decode()})\n"
      "r=c.getresponse(); sys.exit(0 if r.status==200 else 1)\n";
  EXPECT_EQ(run_command("python3 -c " + shell_quote(script) + " " + std::to_string(port) + " " +
                        shell_quote(src)),
            0);
  EXPECT_EQ(read_file(staged("py.bin")), clip);
}

TEST_F(ReceptionTest, BrowserSubmitsTheBundledForm) {
  bundle_.copy_shipped_pages();
  int port = start();
  const std::string clip = random_bytes(200000, 33);
  std::string src = bundle_.root() + "/browser clip.mp4";
  write_file(src, clip);
  lumeo_test::TempDir profile;
  std::string script =
      "import sys\n"
      "from selenium import webdriver\n"
      "from selenium.webdriver.chrome.service import Service\n"
      "from selenium.webdriver.common.by import By\n"
      "from selenium.webdriver.support.ui import WebDriverWait\n"
      "o=webdriver.ChromeOptions()\n"
      "for a in ['--headless','--no-sandbox','--disable-gpu','--no-first-run',\n"
      "  '--disable-background-networking','--disable-component-update','--disable-sync',\n"
      "  '--user-data-dir='+sys.argv[3]]: o.add_argument(a)\n"
      "d=webdriver.Chrome(service=Service('/usr/bin/chromedriver'),options=o)\n"
      "d.set_page_load_timeout(60)\n"
      "try:\n"
      "  d.get('http://127.0.0.1:'+sys.argv[1]+'/')\n"
      "  d.find_element(By.ID,'file').send_keys(sys.argv[2])\n"
      "  d.find_element(By.CSS_SELECTOR,'button[type=submit]').click()\n"
      "  WebDriverWait(d,120).until(lambda d: not d.find_elements(By.ID,'file'))\n"
      "finally:\n"
      "  d.quit()\n";
  ASSERT_EQ(run_command("timeout 180 /usr/bin/python3 -c " + shell_quote(script) + " " +
                        std::to_string(port) + " " + shell_quote(src) + " " +
                        shell_quote(profile.path()) + " >/dev/null 2>&1"),
            0);
  ASSERT_TRUE(lumeo_test::eventually([&] {
    std::vector<int32> types = log_.types();
    return !types.empty() && types.back() == UPLOAD_EVENT_COMPLETE;
  }));
  EXPECT_EQ(read_file(staged("browser clip.mp4")), clip);
  std::vector<Event> events = log_.take();
  EXPECT_EQ(events.back().recved, events.front().size);
}

TEST_F(ReceptionTest, InterruptedUploads) {
  lumeo_test::VirtualClock clock;
  int port = start();
  std::string body = multipart_body("XyZ", "i.mp4", random_bytes(100000, 4));
  const std::string head = post_header(body.size()) + body.substr(0, 5000);

  // The client goes away mid-body.
  {
    StderrCapture err(bundle_.root() + "/err.txt");
    int fd = connect_to("127.0.0.1", port);
    send_all(fd, head);
    shutdown(fd, SHUT_WR);
    EXPECT_NE(read_to_close(fd).find("400 Bad Request"), std::string::npos);
    close(fd);
    EXPECT_NE(err.text().find("Premature end of body!!"), std::string::npos);
  }
  EXPECT_EQ(log_.types().back(), UPLOAD_EVENT_INTERRUPTED);
  EXPECT_FALSE(fs::exists(staged("i.mp4")));

  // Silent for a minute of virtual time: no reply.
  int fd = connect_to("127.0.0.1", port);
  send_all(fd, head);
  ASSERT_TRUE(lumeo_test::eventually([&] { return fs::exists(staged("i.mp4")); }));
  clock.advance(61000);
  round_trip(port, "GET / HTTP/1.0\r\n\r\n");  // wakes the loop
  EXPECT_EQ(read_to_close(fd), "");
  close(fd);
  EXPECT_EQ(log_.types().back(), UPLOAD_EVENT_INTERRUPTED);
  EXPECT_FALSE(fs::exists(staged("i.mp4")));

  // The server stops under an upload.
  fd = connect_to("127.0.0.1", port);
  send_all(fd, head);
  ASSERT_TRUE(lumeo_test::eventually([&] { return fs::exists(staged("i.mp4")); }));
  const size_t before = log_.take().size();
  ASSERT_EQ(http_stop_server(), 0);
  close(fd);
  // Progress of the bytes already sent may still be told; the stop ends it with one interruption.
  std::vector<Event> events = log_.take();
  ASSERT_GT(events.size(), before);
  EXPECT_EQ(events.back().type, UPLOAD_EVENT_INTERRUPTED);
  EXPECT_EQ(1, std::count_if(events.begin() + std::ptrdiff_t(before), events.end(),
                             [](const Event &e) { return e.type == UPLOAD_EVENT_INTERRUPTED; }));
  EXPECT_FALSE(fs::exists(staged("i.mp4")));
}

// A resume names a staged file; while another connection still writes it, the resume is refused
// and the first upload ends with its own bytes only.
TEST_F(ReceptionTest, AResumeOfAnUploadInProgressIsRefused) {
  int port = start();
  const std::string clip = random_bytes(5000, 21);
  int first = connect_to("127.0.0.1", port);
  ASSERT_GE(first, 0);
  ASSERT_TRUE(send_all(first, "POST /r.mp4 HTTP/1.0\r\nCookie: KEY=1\r\nContent-Length: 5000\r\n\r\n" +
                                  clip.substr(0, 1000)));
  ASSERT_TRUE(lumeo_test::eventually([&] {
    std::error_code ec;
    return fs::file_size(staged("r.mp4"), ec) == 1000;
  }));
  std::string reply = round_trip(port,
                                 "POST /r.mp4 HTTP/1.0\r\nCookie: KEY=1\r\n"
                                 "Content-Range: bytes 1000-4999/5000\r\nContent-Length: 4000\r\n\r\n" +
                                     std::string(4000, 'x'));
  EXPECT_EQ(reply.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u) << reply;
  EXPECT_EQ(body_of(reply), "25604");
  ASSERT_TRUE(send_all(first, clip.substr(1000)));
  EXPECT_NE(read_to_close(first).find("200 OK"), std::string::npos);
  close(first);
  EXPECT_EQ(read_file(staged("r.mp4")), clip);
  std::vector<int32> types = log_.types();
  EXPECT_EQ(std::count(types.begin(), types.end(), int32(UPLOAD_EVENT_RESUME)), 0);
}

// A resume is appended only where the staged file ends: a range starting elsewhere gets the staged
// size back, as a plain re-POST does, and a range at odds with the body is refused; neither writes.
TEST_F(ReceptionTest, AResumeMustContinueTheStagedFile) {
  int port = start();
  const std::string clip = random_bytes(100000, 31);
  auto resume = [&](const std::string &name, const std::string &range, size_t from, size_t len) {
    return round_trip(port, "POST /" + name + " HTTP/1.0\r\nCookie: KEY=1\r\nContent-Range: " +
                                range + "\r\nContent-Length: " + std::to_string(len) +
                                "\r\n\r\n" + clip.substr(from, len));
  };
  write_file(staged("r.mp4"), clip.substr(0, 30000));
  const std::string partial = "25607, received bytes=30000";
  const struct {
    const char *range;
    size_t from;
    size_t len;
    const char *body;  // the coded reply body, or null for a plain 400
  } cases[] = {
      {"bytes 20000-99999/100000", 20000, 80000, partial.c_str()},
      {"bytes 40000-99999/100000", 40000, 60000, partial.c_str()},
      {"bytes 0-99999/100000", 0, 100000, partial.c_str()},
      {"bytes 30000-89999/100000", 30000, 70000, nullptr},   // the range is not the body
      {"bytes 30000-99999/120000", 30000, 70000, nullptr},   // nor is the total
      {"bytes */100000", 30000, 70000, nullptr},
      {"30000-99999/100000", 30000, 70000, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.range);
    std::string reply = resume("r.mp4", c.range, c.from, c.len);
    EXPECT_EQ(reply.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u) << reply.substr(0, 200);
    if (c.body) {
      EXPECT_EQ(body_of(reply), c.body);
    } else {
      EXPECT_NE(body_of(reply).find("malformed or illegal request"), std::string::npos);
    }
    EXPECT_EQ(read_file(staged("r.mp4")), clip.substr(0, 30000));
  }
  // A resume of a name with nothing staged starts at 0 or is told so, leaving nothing behind.
  EXPECT_EQ(body_of(resume("none.mp4", "bytes 500-99999/100000", 500, 99500)),
            "25607, received bytes=0");
  EXPECT_EQ(staged_names(), std::vector<std::string>{"r.mp4"});
  EXPECT_TRUE(log_.take().empty());

  std::string reply = resume("r.mp4", "bytes 30000-99999/100000", 30000, 70000);
  EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << reply.substr(0, 200);
  EXPECT_EQ(read_file(staged("r.mp4")), clip);
}

// Anyone may plant a link or a pipe in the staging folder: an upload of that name neither writes
// through the link nor waits on the pipe.
TEST_F(ReceptionTest, LinksAndPipesInTheStagingFolderAreRefused) {
  int port = start();
  const std::string outside = bundle_.root() + "/outside.mp4";
  write_file(outside, "outside bytes");
  ASSERT_EQ(symlink(outside.c_str(), staged("link.mp4").c_str()), 0);
  ASSERT_EQ(mkfifo(staged("pipe.mp4").c_str(), 0600), 0);
  for (const char *name : {"link.mp4", "pipe.mp4"}) {
    for (const char *more : {"Content-Range: bytes 13-15/16\r\n", ""}) {
      SCOPED_TRACE(std::string(name) + " " + more);
      std::string reply = round_trip(port, "POST /" + std::string(name) +
                                               " HTTP/1.0\r\nCookie: KEY=1\r\n" + more +
                                               "Content-Length: 3\r\n\r\nNEW");
      EXPECT_EQ(reply.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u) << reply.substr(0, 200);
      EXPECT_EQ(body_of(reply), "25605");
    }
  }
  EXPECT_EQ(read_file(outside), "outside bytes");
  EXPECT_TRUE(log_.take().empty());
  EXPECT_NE(round_trip(port, "GET / HTTP/1.0\r\n\r\n").find("200 OK"), std::string::npos);
}

// A form is answered by what it holds: its one file kept (fields before and after it skipped,
// whatever they say), or no 200 at all.
TEST_F(ReceptionTest, FormsAnsweredByWhatTheyHold) {
  int port = start();
  const std::string data = random_bytes(20000, 41);
  auto field = [](const std::string &boundary, const std::string &value) {
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\n" + value +
           "\r\n";
  };
  const std::string long_boundary(252, 'b');
  const struct {
    const char *what;
    std::string body;
    const char *status;
    bool kept;  // data staged as "f.mp4"
  } cases[] = {
      {"a second file", part_header("XyZ", "f.mp4") + data + "\r\n" + multipart_body("XyZ", "g.mp4", data),
       "HTTP/1.0 500 Server Error", false},
      {"the word in a field first", field("XyZ", "my filename=\"x.mp4\" is") + multipart_body("XyZ", "f.mp4", data),
       "HTTP/1.0 200 OK", true},
      {"8 KB of fields first",
       field("XyZ", std::string(3000, 'a')) + field("XyZ", std::string(3000, 'b')) +
           field("XyZ", std::string(3000, 'c')) + multipart_body("XyZ", "f.mp4", data),
       "HTTP/1.0 200 OK", true},
      {"a field after", part_header("XyZ", "f.mp4") + data + "\r\n" + field("XyZ", "after") + "--XyZ--\r\n",
       "HTTP/1.0 200 OK", true},
      {"a boundary of 252", multipart_body(long_boundary, "f.mp4", data), "HTTP/1.0 400 Bad Request", false},
      {"a name without its closing quote",
       "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f.mp4\r\n\r\n" + data +
           "\r\n--XyZ--\r\n",
       "HTTP/1.0 400 Bad Request", false},
      {"no file", field("XyZ", "only") + "--XyZ--\r\n", "HTTP/1.0 400 Bad Request", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string reply = round_trip(port, post_header(c.body.size()) + c.body);
    EXPECT_EQ(reply.rfind(std::string(c.status) + "\r\n", 0), 0u) << reply.substr(0, 200);
    if (c.kept) {
      EXPECT_EQ(read_file(staged("f.mp4")), data);
      EXPECT_EQ(staged_names(), std::vector<std::string>{"f.mp4"});
    } else {
      EXPECT_TRUE(staged_names().empty());
    }
    for (const std::string &n : staged_names()) fs::remove(staged(n));
  }
}

// A completed upload whose file the callback could not keep is answered 500, never 200.
TEST_F(ReceptionTest, AnUnkeptFileIsNeverAcknowledged) {
  int port = start();
  http_set_server_callback([](t_hnf *info) { return info->type == UPLOAD_EVENT_COMPLETE ? -1 : 0; });
  std::string body = multipart_body("XyZ", "lost.mp4", "abc");
  std::string reply = round_trip(port, post_header(body.size()) + body);
  EXPECT_EQ(reply.rfind("HTTP/1.0 500 Server Error\r\n", 0), 0u) << reply;
  reply = round_trip(port, "POST /raw.mp4 HTTP/1.0\r\nCookie: KEY=1\r\nContent-Length: 3\r\n\r\nabc");
  EXPECT_EQ(reply.rfind("HTTP/1.0 500 Server Error\r\n", 0), 0u) << reply;
  http_set_server_callback(nullptr);
  body = multipart_body("XyZ", "kept.mp4", "abc");
  EXPECT_EQ(round_trip(port, post_header(body.size()) + body).rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
}

TEST_F(ReceptionTest, IdsRiseAcrossUploadsAndRestarts) {
  int port = start();
  auto upload = [&](const std::string &name) {
    std::string body = multipart_body("XyZ", name, "abc");
    return round_trip(port, post_header(body.size()) + body);
  };
  std::vector<std::thread> clients;
  for (int i = 0; i < 4; ++i) clients.emplace_back([&, i] { upload("c" + std::to_string(i)); });
  for (auto &t : clients) t.join();
  ASSERT_EQ(http_stop_server(), 0);
  port = start();
  EXPECT_NE(upload("after").find("200 OK"), std::string::npos);
  std::vector<uint32> ids;
  for (const Event &e : log_.take()) {
    if (e.type == UPLOAD_EVENT_NEW) ids.push_back(e.id);
  }
  ASSERT_EQ(ids.size(), 5u);
  for (size_t i = 1; i < ids.size(); ++i) EXPECT_GT(ids[i], ids[i - 1]);
}

}  // namespace
