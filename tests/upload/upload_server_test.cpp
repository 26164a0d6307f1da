// The upload server on 127.0.0.x: life cycle, port search, the listening addresses, and the exact
// replies it gives to real clients.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/virtual_clock.h"
#include "upload/http_service.h"
#include "reception_support.h"
#include "upload_support.h"

using namespace upload_test;
using lumeo_test::read_file;
using lumeo_test::run_command;
using lumeo_test::shell_quote;

namespace {

// A child that holds listening sockets on 127.0.0.x ports until its standard input closes.
class PortHolder {
 public:
  // Forks a python3 child that binds and listens on the ports from first to last, both included,
  // and blocks until the child prints how many it got. When the constructor returns with a count,
  // those ports are already taken, so a server started next has to step around them.
  PortHolder(const std::string &ip, int first, int last) {
    int in[2];
    int out[2];
    // O_CLOEXEC makes exec close the four original pipe ends in the child, while the copies that
    // dup2 puts on 0 and 1 stay open. Without it python would inherit the write end of its own
    // standard input and never see it close.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    // Python's range leaves out its end, hence last + 1. Each held port costs the child one
    // descriptor, so the limit is raised first: 12345 to 15676 takes 3332 of them. A port that
    // cannot be bound is skipped and simply lowers the printed count.
    std::string script =
        "import socket,resource,sys\n"
        "resource.setrlimit(resource.RLIMIT_NOFILE,(8192,8192))\n"
        "held=[]\n"
        "for p in range(" + std::to_string(first) + "," + std::to_string(last + 1) + "):\n"
        "  s=socket.socket()\n"
        "  s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
        "  try:\n"
        "    s.bind(('" + ip + "',p)); s.listen(1); held.append(s)\n"
        "  except OSError:\n"
        "    s.close()\n"
        "print(len(held),flush=True)\n"
        "sys.stdin.read()\n";
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      execlp("python3", "python3", "-c", script.c_str(), static_cast<char *>(nullptr));
      // Reached when exec fails. _exit leaves without running the test program's exit handlers or
      // flushing its copied stdio buffers, and the parent then reads end of file instead of a
      // number.
      _exit(127);
    }
    // The parent drops the child's ends. If it kept out[1] open, the fscanf below would wait
    // forever for a child that died without printing.
    close(in[0]);
    close(out[1]);
    control_ = in[1];
    FILE *f = fdopen(out[0], "r");
    if (fscanf(f, "%d", &held_) != 1) held_ = -1;
    fclose(f);
  }
  // Closing the control pipe ends the child's sys.stdin.read(), and its exit frees the sockets.
  // Waiting for it means the ports are no longer held once the destructor returns, which lets a
  // test start the server on the same port right after the block.
  ~PortHolder() {
    if (control_ >= 0) close(control_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  // Number of ports the child is listening on, or -1 if the pipes failed or no count arrived.
  // Tests assert the exact number first, because a port that was not really taken would make their
  // later checks meaningless.
  int held() const { return held_; }

 private:
  pid_t pid_ = -1;
  int control_ = -1;
  int held_ = -1;
};

// The server is configured through process-wide calls, so the fixture clears the chosen address
// both before and after a test. Each test gets its own bundle with an index page already in place,
// and stops the server it started.
class UploadServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    http_set_server_ip(nullptr);
    bundle_.put("index.html", "<html>upload page</html>\n");
  }
  void TearDown() override { http_set_server_ip(nullptr); }

  // Starts on a free ephemeral port, away from the fixed range.
  int start() {
    int port = bundle_.start_server();
    // EXPECT rather than ASSERT, because a fatal gtest assertion can only be used in a function
    // returning void.
    EXPECT_GT(port, 0);
    return port;
  }
  // Asks for a port and returns the result of the start, 0 or -1. The port is where the search
  // begins, not a promise: with 12345 busy the server ends up on 12346, so callers read
  // http_get_server_port() afterwards.
  int start_at(int port) {
    EXPECT_EQ(http_set_server_port(port), 0);
    return http_start_server(bundle_.home().c_str(), bundle_.resource().c_str(),
                             bundle_.home().c_str());
  }

  // Declared ahead of the bundle, so it is constructed first and destroyed last.
  ConfigGuard guard_;
  Bundle bundle_;
};

TEST_F(UploadServerTest, PortSettingAndArgumentChecks) {
  // A known good value comes first, so that the refusal of 1024 can be seen to leave 2000 in
  // force. 1025 is the lowest port accepted and 65536 is refused at the other end.
  ASSERT_EQ(http_set_server_port(2000), 0);
  EXPECT_EQ(http_set_server_port(1024), -1);
  EXPECT_EQ(http_get_server_port(), 2000);
  EXPECT_EQ(http_set_server_port(65536), -1);
  EXPECT_EQ(http_set_server_port(1025), 0);
  EXPECT_EQ(http_get_server_port(), 1025);

  // Each start below lacks one of the three folders. Comparing the descriptor count before and
  // after shows that a refused start leaves no socket or file open, and the stop that follows
  // returns -1 because nothing is running.
  int before = lumeo_test::open_descriptor_count();
  EXPECT_EQ(http_start_server(nullptr, bundle_.resource().c_str(), bundle_.home().c_str()), -1);
  EXPECT_EQ(http_start_server(bundle_.home().c_str(), nullptr, bundle_.home().c_str()), -1);
  EXPECT_EQ(http_start_server(bundle_.home().c_str(), bundle_.resource().c_str(), nullptr), -1);
  EXPECT_EQ(g_tarn.thread_running, 0);
  EXPECT_EQ(lumeo_test::open_descriptor_count(), before);
  EXPECT_EQ(http_stop_server(), -1);

  // An address with five parts and the wildcard are both refused. A null pointer is a valid
  // argument and drops the address set just before.
  EXPECT_EQ(http_set_server_ip("10.1.2.3.4"), -1);
  EXPECT_EQ(http_set_server_ip("0.0.0.0"), -1);
  EXPECT_EQ(http_set_server_ip("127.0.0.2"), 0);
  EXPECT_EQ(http_set_server_ip(nullptr), 0);
}

TEST_F(UploadServerTest, StartsAt12345AndSearchesOnward) {
  // Capturing begins before the start, since the version and port lines are written while the
  // server comes up. The text is read after the stop, so it holds the closing line too.
  StderrCapture err(bundle_.root() + "/stderr.txt");
  ASSERT_EQ(start_at(12345), 0);
  EXPECT_EQ(http_get_server_port(), 12345);
  EXPECT_NE(round_trip(12345, "GET / HTTP/1.0\r\n\r\n").find("200 OK"), std::string::npos);
  EXPECT_EQ(start_at(12345), -1);  // a second start while running is refused
  ASSERT_EQ(http_stop_server(), 0);
  EXPECT_EQ(http_stop_server(), -1);
  std::string text = err.text();
  EXPECT_NE(text.find("tarn: server version Tarn/1.0.3\n"), std::string::npos) << text;
  EXPECT_NE(text.find("tarn: starting server pid=" + std::to_string(getpid()) + ", port 12345\n"),
            std::string::npos);
  // Matches a stamp of the form [01/Jan/1970:00:16:40 +0000]; the offset is fixed at +0000, while
  // the date and time may be anything of that shape.
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(\[\d\d/\w\w\w/\d{4}:\d\d:\d\d:\d\d \+0000\] =====stoped\n)")))
      << text;

  {
    // With this one port taken, the same request for 12345 has to succeed on 12346.
    PortHolder holder("127.0.0.1", 12345, 12345);
    ASSERT_EQ(holder.held(), 1);
    ASSERT_EQ(start_at(12345), 0);
    EXPECT_EQ(http_get_server_port(), 12346);
    EXPECT_NE(round_trip(12346, "GET / HTTP/1.0\r\n\r\n").find("200 OK"), std::string::npos);
    ASSERT_EQ(http_stop_server(), 0);
  }
  // The holder went out of scope and its child has been waited for, so 12345 is free again and the
  // search must stop at its first step instead of staying on 12346.
  ASSERT_EQ(start_at(12345), 0);
  EXPECT_EQ(http_get_server_port(), 12345);
  ASSERT_EQ(http_stop_server(), 0);
}

TEST_F(UploadServerTest, EveryPortHeldFailsWithoutThreadOrDescriptor) {
  PortHolder holder("127.0.0.1", 12345, 15676);
  // The range has 15676 - 12345 + 1 = 3332 ports. All of them must be held, as a single free one
  // would let the start succeed.
  ASSERT_EQ(holder.held(), 15676 - 12345 + 1);
  // Counted after the holder exists, because its control pipe is itself a descriptor of this
  // process.
  int before = lumeo_test::open_descriptor_count();
  EXPECT_EQ(start_at(12345), -1);
  EXPECT_EQ(g_tarn.thread_running, 0);
  EXPECT_EQ(lumeo_test::open_descriptor_count(), before);
  EXPECT_EQ(http_stop_server(), -1);
}

// The server listens on the address shown to the user and on loopback, nowhere else.
TEST_F(UploadServerTest, ListensOnTheShownAddressAndLoopbackOnly) {
  ASSERT_EQ(http_set_server_ip("127.0.0.2"), 0);
  ASSERT_EQ(start_at(12345), 0);
  EXPECT_EQ(http_get_server_port(), 12345);
  EXPECT_NE(round_trip(12345, "GET / HTTP/1.0\r\n\r\n", "127.0.0.2").find("200 OK"), std::string::npos);
  EXPECT_NE(round_trip(12345, "GET / HTTP/1.0\r\n\r\n", "127.0.0.1").find("200 OK"), std::string::npos);
  // A refused connection on a third loopback address shows that the sockets are bound to
  // particular addresses and not to the wildcard.
  EXPECT_EQ(connect_to("127.0.0.3", 12345), -1);
  // The redirect leads back to the shown address.
  bundle_.put("dir/index.html", "d");
  EXPECT_NE(round_trip(12345, "GET /dir HTTP/1.0\r\n\r\n").find("Location: http://127.0.0.2:12345/dir/\r\n"),
            std::string::npos);
  ASSERT_EQ(http_stop_server(), 0);

  {
    PortHolder holder("127.0.0.2", 12345, 12345);
    ASSERT_EQ(holder.held(), 1);
    ASSERT_EQ(start_at(12345), 0);
    EXPECT_EQ(http_get_server_port(), 12346);
    EXPECT_NE(round_trip(12346, "GET / HTTP/1.0\r\n\r\n", "127.0.0.2").find("200 OK"), std::string::npos);
    EXPECT_NE(round_trip(12346, "GET / HTTP/1.0\r\n\r\n", "127.0.0.1").find("200 OK"), std::string::npos);
    ASSERT_EQ(http_stop_server(), 0);
  }

  ASSERT_EQ(http_set_server_ip(nullptr), 0);
  ASSERT_EQ(start_at(12345), 0);
  EXPECT_NE(round_trip(12345, "GET / HTTP/1.0\r\n\r\n").find("200 OK"), std::string::npos);
  EXPECT_EQ(connect_to("127.0.0.2", 12345), -1);
  ASSERT_EQ(http_stop_server(), 0);
}

TEST_F(UploadServerTest, RootPageExactReply) {
  // The clock counts milliseconds: 1000000 is 1000 seconds after the epoch, or 16 minutes 40
  // seconds, which gives the 00:16:40 in the expected Date header.
  lumeo_test::VirtualClock clock(1000000);
  std::string page = read_file(bundle_.www() + "/index.html");
  int port = start();
  struct stat st;
  // Last-Modified follows the file's own time on disk, which the virtual clock does not fix, so
  // the expected value is built from stat.
  ASSERT_EQ(stat((bundle_.www() + "/index.html").c_str(), &st), 0);
  char modified[32];
  rfc822_time_buf(modified, st.st_mtime);
  // The whole header is compared as one string, so the order of the lines counts as much as their
  // text. For the 25-byte page from SetUp the length line reads Content-Length: 25.
  std::string expected_head =
      "HTTP/1.0 200 OK\r\nDate: Thu, 01 Jan 1970 00:16:40 GMT\r\nServer: Tarn/1.0.3\r\n"
      "Connection: close\r\nContent-Length: " + std::to_string(page.size()) +
      "\r\nLast-Modified: " + modified + "\r\nContent-Type: text/html\r\n\r\n";
  EXPECT_EQ(round_trip(port, "GET / HTTP/1.0\r\n\r\n"), expected_head + page);
  // HEAD must announce the length of the page it leaves out, so its reply equals the GET header
  // byte for byte.
  EXPECT_EQ(round_trip(port, "HEAD / HTTP/1.0\r\n\r\n"), expected_head);

  std::string ka_head = expected_head;
  // 19 is the length of the replaced line, 17 characters plus CR LF. The rest of the header stays
  // as it was, including HTTP/1.0 in the status line although the request says HTTP/1.1.
  ka_head.replace(ka_head.find("Connection: close\r\n"), 19,
                  "Connection: Keep-Alive\r\nKeep-Alive: timeout=1, max=1000\r\n");
  EXPECT_EQ(round_trip(port, "GET / HTTP/1.1\r\nConnection: Keep-Alive\r\n\r\n"), ka_head + page);
  ASSERT_EQ(http_stop_server(), 0);
}

// Builds the server's error body for exact comparison. The title appears twice, and the message
// has to bring its own final newline.
std::string error_page(const std::string &title, const std::string &message) {
  return "<HTML><HEAD><TITLE>" + title + "</TITLE></HEAD>\n<BODY><H1>" + title + "</H1>\n" +
         message + "</BODY></HTML>\n";
}

TEST_F(UploadServerTest, RequestTable) {
  // The files have different contents, so the body check also tells which file was sent. pic.PNG
  // and p.png show that the extension is matched by case: the first is served as text/html, the
  // second as image/png.
  bundle_.put("a b.html", "spaced");
  bundle_.put("x.html", "x page");
  bundle_.put("pic.PNG", "P");
  bundle_.put("m.swf", "S");
  bundle_.put("s.js", "J");
  bundle_.put("c.css", "C");
  bundle_.put("p.png", "N");
  bundle_.put("g.gif", "G");
  bundle_.put("d.xml", "X");
  // A name ending in a dot has an empty extension and falls back to text/html.
  bundle_.put("dot.", "D");
  bundle_.put("dir/index.html", "dir index");
  // A folder without an index page must answer 403 rather than list its contents.
  std::filesystem::create_directories(bundle_.www() + "/empty");
  // The server starts before the table is built, because the redirect row contains the actual
  // port.
  int port = start();
  const std::string bad = error_page("400 Bad Request",
                                     "Your client has issued a malformed or illegal request.\n");
  // The closing blank line is left off so that both variants can share these 44 headers. Ending
  // them here gives the largest accepted request, and one more header makes 45, which is answered
  // with 400.
  std::string many_headers = "GET / HTTP/1.0\r\n";
  for (int i = 0; i < 44; ++i) many_headers += "X-H" + std::to_string(i) + ": v\r\n";
  std::string forty_four = many_headers + "\r\n";
  std::string forty_five = many_headers + "X-Last: v\r\n\r\n";
  const struct {
    std::string name;
    std::string request;
    // "<close>" means the connection must end without a single byte of reply. With an empty status
    // the whole reply has to equal the body, as in the request form that carries no version.
    std::string status;  // "" for no status line
    std::string body;    // checked when not "*"
    // Text that must occur somewhere in the header; empty skips the check. A part ending in a
    // blank line also requires that line to be the last header.
    std::string header_part;
  } cases[] = {
      {"delete", "DELETE / HTTP/1.0\r\n\r\n", "HTTP/1.0 501 Not Implemented",
       error_page("501 Not Implemented", "POST to non-script is not supported in Tarn.\n"),
       "Connection: close\r\nContent-Type: text/html; charset=ISO-8859-1\r\n\r\n"},
      {"http2", "GET / HTTP/2.0\r\n\r\n", "HTTP/1.0 400 Bad Request", bad, ""},
      {"simple get", "GET /x.html\r\n", "", "x page", ""},
      {"simple head", "HEAD /x.html\r\n", "HTTP/1.0 400 Bad Request", "", ""},
      {"long uri", "GET /" + std::string(1024, 'a') + " HTTP/1.0\r\n\r\n",
       "HTTP/1.0 400 Bad Request", bad, ""},
      {"path too long", "GET /" + std::string(1023, 'a') + " HTTP/1.0\r\n\r\n",
       "HTTP/1.0 400 Bad Request", bad, ""},
      {"no colon", "GET / HTTP/1.0\r\nNoColonHere\r\n\r\n", "<close>", "", ""},
      {"44 headers", forty_four, "HTTP/1.0 200 OK", "*", ""},
      {"45 headers", forty_five, "HTTP/1.0 400 Bad Request", bad, ""},
      {"oversized header", "GET / HTTP/1.0\r\nX: " + std::string(9000, 'h') + "\r\n\r\n",
       "<close>", "", ""},
      {"space", "GET /a%20b.html HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "spaced", ""},
      {"bad escape", "GET /a%2 HTTP/1.0\r\n\r\n", "HTTP/1.0 400 Bad Request", bad, ""},
      {"dotdot", "GET /../x.html HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "x page", ""},
      {"PNG", "GET /pic.PNG HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "P", "Content-Type: text/html\r\n"},
      {"swf", "GET /m.swf HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "S",
       "Content-Type: application/x-shockwave-flash\r\n"},
      {"js", "GET /s.js HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "J",
       "Content-Type: application/x-javascript\r\n"},
      {"css", "GET /c.css HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "C", "Content-Type: text/css\r\n"},
      {"png", "GET /p.png HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "N", "Content-Type: image/png\r\n"},
      {"gif", "GET /g.gif HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "G", "Content-Type: image/gif\r\n"},
      {"xml", "GET /d.xml HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "X", "Content-Type: text/xml\r\n"},
      {"final dot", "GET /dot. HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "D",
       "Content-Type: text/html\r\n"},
      {"dir without slash", "GET /dir HTTP/1.0\r\n\r\n", "HTTP/1.0 301 Moved Permanently",
       "<HTML><HEAD><TITLE>301 Moved Permanently</TITLE></HEAD>\n<BODY>\n<H1>301 Moved</H1>The "
       "document has moved\n<A HREF=\"http://127.0.0.1:" + std::to_string(port) +
           "/dir/\">here</A>.\n</BODY></HTML>\n",
       "Location: http://127.0.0.1:" + std::to_string(port) + "/dir/\r\n\r\n"},
      {"dir index", "GET /dir/ HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "dir index",
       "Content-Type: text/html\r\n"},
      {"dir without index", "GET /empty/ HTTP/1.0\r\n\r\n", "HTTP/1.0 403 Forbidden",
       error_page("403 Forbidden",
                  "Your client does not have permission to get URL index.html from this server.\n"),
       ""},
      {"missing", "GET /no<b>pe.html HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found",
       error_page("404 Not Found",
                  "The requested URL /no&lt;b&gt;pe.html was not found on this server.\n"),
       ""},
      {"nul in path", "GET /index.html%00.jpg HTTP/1.0\r\n\r\n", "HTTP/1.0 400 Bad Request", bad,
       ""},
      {"nul in post path", "POST /a.mp4%00.html HTTP/1.0\r\nCookie: KEY=1\r\nContent-Length: 3\r\n\r\nabc",
       "HTTP/1.0 400 Bad Request", bad, ""},
  };
  // One server answers all the rows in turn, so a row that ends in a bare close also proves,
  // through the rows after it, that the server keeps serving.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string reply = round_trip(port, c.request);
    if (c.status == "<close>") {
      EXPECT_EQ(reply, "");
      continue;
    }
    if (c.status.empty()) {
      EXPECT_EQ(reply, c.body);
      continue;
    }
    // The two extra characters are CR LF, so the full status line is compared. A reply starting
    // with "HTTP/1.0 200 OK-GUNZIP" would not pass for "HTTP/1.0 200 OK".
    ASSERT_EQ(reply.compare(0, c.status.size() + 2, c.status + "\r\n"), 0) << reply;
    std::string head = header_of(reply);
    EXPECT_NE(head.find("\r\nServer: Tarn/1.0.3\r\n"), std::string::npos);
    // This test leaves the clock alone, so only the shape of the date is checked.
    EXPECT_TRUE(std::regex_search(head, std::regex("\r\nDate: \\w{3}, \\d\\d \\w{3} \\d{4} \\d\\d:\\d\\d:\\d\\d GMT\r\n")));
    if (c.body != "*") {
      EXPECT_EQ(body_of(reply), c.body);
    }
    if (!c.header_part.empty()) {
      EXPECT_NE(head.find(c.header_part), std::string::npos) << head;
    }
  }
  ASSERT_EQ(http_stop_server(), 0);
}

// The five calls alone make a server that takes uploads; only a test that removes the reception
// sees POST refused with 501.
TEST_F(UploadServerTest, TheFiveCallsAloneTakeUploads) {
  // Created before the server so that the first event of the upload is recorded as well.
  EventLog events;
  int port = start();
  std::string reply = round_trip(
      port, "POST /clip.mp4 HTTP/1.0\r\nCookie: KEY=1\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_EQ(reply.compare(0, 17, "HTTP/1.0 200 OK\r\n"), 0) << reply;
  // home() is joined without a separator here, while www() is followed by a slash wherever it is
  // used.
  EXPECT_EQ(read_file(bundle_.home() + "ZRWifi/clip.mp4"), "hello");
  // A snapshot of the events so far. Its size is compared again after the refused upload, which
  // must not have added one.
  std::vector<int32> types = events.types();
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types.front(), UPLOAD_EVENT_NEW);
  EXPECT_EQ(types.back(), UPLOAD_EVENT_COMPLETE);

  // A NUL in the decoded path is refused before any file is named.
  reply = round_trip(
      port, "POST /cut.mp4%00.html HTTP/1.0\r\nCookie: KEY=1\r\nContent-Length: 3\r\n\r\nabc");
  EXPECT_EQ(reply.compare(0, 26, "HTTP/1.0 400 Bad Request\r\n"), 0) << reply;
  EXPECT_FALSE(std::filesystem::exists(bundle_.home() + "ZRWifi/cut.mp4"));
  EXPECT_EQ(events.types().size(), types.size());

  // Takes effect on the running server, so it comes after the uploads that need the handler.
  tarn_set_post_handler(nullptr);
  reply = round_trip(port, "POST /up HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc");
  EXPECT_EQ(reply.compare(0, 30, "HTTP/1.0 501 Not Implemented\r\n"), 0) << reply;
  ASSERT_EQ(http_stop_server(), 0);
}

// No reply ever carries the canary beside the document root.
TEST_F(UploadServerTest, TraversalNeverLeavesTheRoot) {
  // The process id makes the text specific to this run, so finding it in a reply means the file
  // outside the root was read.
  std::string canary = "CANARY-" + std::to_string(getpid());
  lumeo_test::TempDir unused;
  {
    FILE *f = fopen((bundle_.resource() + "secret.txt").c_str(), "w");
    fputs(canary.c_str(), f);
    fclose(f);
  }
  bundle_.put("x.html", "inside");
  int port = start();
  // The same climb in several spellings: plain dots, dots or slashes as percent escapes, doubled
  // slashes, a backslash, and a path that first goes down into a folder.
  const char *uris[] = {"/..", "/../", "/a/..", "/%2e%2e/", "/..%2f..%2fx", "//../", "/./../",
                        "/..\\x", "/../secret.txt", "/..%2fsecret.txt", "/%2e%2e/secret.txt",
                        "/a/../../secret.txt", "/..", "/.%2e/secret.txt"};
  for (const char *uri : uris) {
    SCOPED_TRACE(uri);
    std::string reply = round_trip(port, std::string("GET ") + uri + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(reply.find(canary), std::string::npos);
    EXPECT_EQ(reply.find("Location: http://127.0.0.1:" + std::to_string(port) + "/../"),
              std::string::npos);
    EXPECT_EQ(reply.find("301"), std::string::npos) << reply;
  }
  // Climbing above the root stops at the root, so "/.." yields the index page itself and not an
  // error.
  EXPECT_NE(round_trip(port, "GET /.. HTTP/1.0\r\n\r\n").find("<html>upload page</html>"),
            std::string::npos);
  ASSERT_EQ(http_stop_server(), 0);
}

std::string sha256_of(const std::string &path) {
  std::string out;
  run_command("sha256sum " + shell_quote(path), &out);
  // sha256sum prints the digest as 64 hex digits followed by the file name; the cut drops the
  // name, which differs between the two files compared.
  return out.substr(0, 64);
}

TEST_F(UploadServerTest, FilesArriveIdenticalThroughCurl) {
  const struct {
    const char *name;
    uint64_t size;
  } files[] = {{"zero.bin", 0}, {"map.bin", 102400}, {"buffer.bin", 102401},
               {"big.bin", 200ull * 1000 * 1000}};
  for (const auto &f : files) {
    std::string path = bundle_.www() + "/" + f.name;
    ASSERT_EQ(run_command("head -c " + std::to_string(f.size) + " /dev/urandom > " + shell_quote(path)), 0);
  }
  int port = start();
  // The second round asks for files the server has already sent once, so whatever it kept from the
  // first round must still give the same bytes.
  for (int round = 0; round < 2; ++round) {
    for (const auto &f : files) {
      SCOPED_TRACE(f.name);
      std::string out = bundle_.root() + "/got.bin";
      std::string head;
      // The options send the headers to standard output and the body to a file, so head holds no
      // page data.
      ASSERT_EQ(run_command("curl -s -D - -o " + shell_quote(out) + " http://127.0.0.1:" +
                                std::to_string(port) + "/" + f.name, &head), 0);
      EXPECT_NE(head.find("Content-Length: " + std::to_string(f.size) + "\r\n"), std::string::npos);
      EXPECT_EQ(sha256_of(out), sha256_of(bundle_.www() + "/" + f.name));
      // Removes the download so that the next comparison cannot be made against an old file.
      unlink(out.c_str());
    }
  }
  // A client that resets in the middle of a large file ends only its own request.
  int fd = connect_to("127.0.0.1", port);
  ASSERT_GE(fd, 0);
  send_all(fd, "GET /big.bin HTTP/1.0\r\n\r\n");
  char buf[65536];
  pollfd p{fd, POLLIN, 0};
  // Waiting for the first bytes puts the reset in the middle of the reply: at most 65536 of
  // 200000000 bytes have been read when the socket closes.
  ASSERT_GT(poll(&p, 1, kSafetyMs), 0);
  ASSERT_GT(recv(fd, buf, sizeof(buf), 0), 0);
  // Lingering with a timeout of zero makes close() send a reset instead of an orderly end, so the
  // server's next write fails.
  linger lg{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
  close(fd);
  EXPECT_NE(round_trip(port, "GET /map.bin HTTP/1.0\r\n\r\n").find("200 OK"), std::string::npos);
  ASSERT_EQ(http_stop_server(), 0);
  // After the stop no file mapping may remain in use, not even the one for the request that was
  // cut off.
  EXPECT_EQ(tarn_mmap_entries_used(), 0);
}

TEST_F(UploadServerTest, CompressedTwinIsSentDecompressed) {
  std::string original;
  // The numbered lines make a lost, repeated or swapped block visible. Together they come to
  // 108890 bytes.
  for (int i = 0; i < 5000; ++i) original += "line " + std::to_string(i) + " of the page\n";
  bundle_.put("x.html", original);
  // gzip replaces x.html with x.html.gz, so the plain name no longer exists and the request can be
  // answered from the compressed file alone.
  ASSERT_EQ(run_command("gzip -9 " + shell_quote(bundle_.www() + "/x.html")), 0);
  bundle_.put("zdir/index.html", "small index");
  ASSERT_EQ(run_command("gzip " + shell_quote(bundle_.www() + "/zdir/index.html")), 0);
  int port = start();
  std::string reply = round_trip(port, "GET /x.html HTTP/1.0\r\n\r\n");
  // rfind with position 0 can match at the start only, which makes it a prefix test.
  ASSERT_EQ(reply.rfind("HTTP/1.0 200 OK-GUNZIP\r\nDate: ", 0), 0u) << reply.substr(0, 200);
  std::string head = header_of(reply);
  // Given as one run of text, this also shows that no Content-Length stands between these headers.
  EXPECT_NE(head.find("\r\nServer: Tarn/1.0.3\r\nConnection: close\r\nContent-Type: text/html\r\nLast-Modified: "),
            std::string::npos) << head;
  EXPECT_EQ(body_of(reply), original);
  // The index page of a folder is found through its compressed file in the same way.
  EXPECT_EQ(body_of(round_trip(port, "GET /zdir/ HTTP/1.0\r\n\r\n")), "small index");
  EXPECT_EQ(body_of(round_trip(port, "HEAD /x.html HTTP/1.0\r\n\r\n")), "");
  ASSERT_EQ(http_stop_server(), 0);
}

// Unreadable files answer 403; root reads everything, so then a child without privileges serves.
TEST_F(UploadServerTest, UnreadableFileIsForbidden) {
  bundle_.put("secret.html", "hidden");
  ASSERT_EQ(chmod((bundle_.www() + "/secret.html").c_str(), 0), 0);
  const std::string expected = error_page(
      "403 Forbidden", "Your client does not have permission to get URL /secret.html from this server.\n");
  // Without root rights the mode of 0 already blocks this process, so it can run the server
  // itself.
  if (geteuid() != 0) {
    int port = start();
    std::string reply = round_trip(port, "GET /secret.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ(reply.rfind("HTTP/1.0 403 Forbidden\r\n", 0), 0u);
    EXPECT_EQ(body_of(reply), expected);
    ASSERT_EQ(http_stop_server(), 0);
    return;
  }
  const std::string folders[] = {bundle_.root(), bundle_.root() + "/res", bundle_.www(),
                                 bundle_.home()};
  // The unprivileged child must be able to pass through the folders; otherwise the refusal could
  // come from a folder and not from the mode of the file.
  for (const std::string &d : folders) chmod(d.c_str(), 0755);
  int port = lumeo_test::pick_free_port();
  // Two pipes order the two processes: ready brings the bound port to the parent, and hold keeps
  // the child serving until the parent closes it.
  int ready[2];
  int hold[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(hold, O_CLOEXEC), 0);
  pid_t pid = lumeo_test::fork_alone();
  if (pid == 0) {
    close(ready[0]);
    // If the child kept its copy of this end, its own read on hold would never see end of file.
    close(hold[1]);
    // The group is changed first, because after setuid the process has lost the right to do so.
    // Each step runs only if the ones before it succeeded, so the server never starts with root
    // rights.
    int ok = setgid(65534) == 0 && setuid(65534) == 0 && http_set_server_port(port) == 0 &&
             http_start_server(bundle_.home().c_str(), bundle_.resource().c_str(),
                               bundle_.home().c_str()) == 0;
    // The port is read back since the server may have moved past the one asked for. On failure -1
    // is sent, so the parent fails at once instead of waiting.
    int bound = ok ? http_get_server_port() : -1;
    ssize_t w = write(ready[1], &bound, sizeof(bound));
    char c;
    // Blocks until the parent closes its end, while the server goes on answering; it also returns
    // if the parent dies.
    ssize_t r = read(hold[0], &c, 1);
    (void)w;
    (void)r;
    if (ok) http_stop_server();
    // Leaves without returning into the test runner or running the fixture's destructors in the
    // child.
    _exit(ok ? 0 : 1);
  }
  // With this copy closed, the read below ends if the child dies before it reports a port.
  close(ready[1]);
  close(hold[0]);
  int bound = -1;
  ASSERT_EQ(read(ready[0], &bound, sizeof(bound)), ssize_t(sizeof(bound)));
  ASSERT_GT(bound, 0);
  std::string reply = round_trip(bound, "GET /secret.html HTTP/1.0\r\n\r\n");
  // Closed only after the reply is in, as this is what tells the child to stop its server and
  // exit.
  close(hold[1]);
  close(ready[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(reply.rfind("HTTP/1.0 403 Forbidden\r\n", 0), 0u) << reply;
  EXPECT_EQ(body_of(reply), expected);
  // Exit status 0 confirms that the child gave up its rights and started the server, so the 403
  // came from an unprivileged process.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
