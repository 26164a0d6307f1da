// The small HTTP jobs through the real task manager and the real engine against a loopback server:
// get-file events and the file's replacement, bodies that fail keeping the old file, replies that
// beat the request's bookkeeping, a reply larger than the caller's buffer, POSTs, cancel and stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include "engine/engine_links.h"
#include "platform/files/sd_file.h"
#include "platform/loop/sd_time.h"
#include "platform/net/net_facts.h"
#include "platform/platform_start.h"
#include "platform/sd_errcode.h"
#include "support/file_call_log.h"
#include "support/http_test_server.h"
#include "support/loop_runner.h"
#include "support/taskman_real_engine.h"
#include "support/temp_dir.h"
#include "support/virtual_clock.h"
#include "taskman/ecm_http.h"
#include "engine/ec_interface.h"
#include "taskman/ecm_interface.h"
#include "taskman/runtime/em_ec_adapter.h"
#include "taskman/runtime/em_startup.h"
#include "transfer/transfer_links.h"

namespace {

using lumeo_test::HttpTestReply;
using lumeo_test::HttpTestServer;
using lumeo_test::TempDir;

// What one owner heard.
struct Heard {
  // Callbacks arrive on another thread, so on_get_file and on_mini write the fields under this
  // lock. The tests read them without it after wait() has returned, which holds as long as nothing
  // more is reported once done is set.
  std::mutex lock;
  std::condition_variable changed;
  std::vector<int> events;
  uint32 status = 0;
  uint64 length = 0;
  // 99 is none of the results the tests expect (0, -1, -2, 404), so a finish that left the field
  // alone would show up as a mismatch.
  int64_t result = 99;
  bool done = false;
  // Mini jobs.
  uint32 received = 0;

  // Waiting on the flag, not just on the signal, covers a job that finished before the test got
  // here. There is no time limit: a job whose last callback does not come hangs the test.
  void wait() {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [&] { return done; });
  }
};

// Copies what the test needs out of the record during the call. The notify happens with the lock
// still held, so the waiting test cannot return and destroy its Heard on the stack while the
// notify is running.
void on_get_file(const MINI_HTTP_CALLBACK_PARAM *param) {
  Heard *h = static_cast<Heard *>(param->_user_data);
  std::lock_guard<std::mutex> guard(h->lock);
  h->events.push_back(int(param->_type));
  if (param->_type == MINI_HTTP_EVENT_HEADER) {
    h->status = param->_header->_status_code;
    h->length = param->_header->_content_length;
  } else if (param->_type == MINI_HTTP_EVENT_FINISHED) {
    h->result = param->_result;
    h->done = true;
    h->changed.notify_all();
  }
}

// A mini job has no event types: one call ends it, so events stays empty and done is set at once.
// A null header is recorded as status 0.
void on_mini(void *user_data, int32 result, char *, uint32 received, const MINI_HTTP_HEADER *header, char *) {
  Heard *h = static_cast<Heard *>(user_data);
  std::lock_guard<std::mutex> guard(h->lock);
  h->result = result;
  h->received = received;
  h->status = header != nullptr ? header->_status_code : 0;
  h->done = true;
  h->changed.notify_all();
}

class HttpJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    // The platform may still be up from an earlier test in the same process, and TearDown leaves
    // it up, so it is started just when needed.
    if (!ec_os_is_initialized()) ec_os_init(nullptr);
    lumeo_test::use_real_engine_in_taskman();
    EM_MODULE mini{init_mini_task_module, uninit_mini_task_module, mini_clear};
    // The module has to be in its slot before ecm_init, because that call runs the modules' init
    // functions.
    em_set_module(EM_MODULE_MINI_HTTP, &mini);
    ASSERT_TRUE(server_.start());
    folder_ = dir_.path() + "/docs";
    ASSERT_EQ(0, sd_mkdir(folder_.c_str()));
    ASSERT_EQ(0, ecm_init(dir_.path().c_str(), uint32(dir_.path().size())));
    ASSERT_EQ(0, ecm_init_network(-1));
    // The status is polled until it leaves NONE, so that a test's first job does not start before
    // the network counts as up.
    ASSERT_TRUE(lumeo_test::eventually([] { return sd_get_network_status() != NET_STATUS_NONE; }));
  }
  // The result of ecm_uninit is ignored because some tests have already stopped the task manager,
  // and a second stop answers with an error. The server goes last, when no job needs it any more.
  void TearDown() override {
    ecm_uninit();
    sd_uninit_network();
    server_.stop();
  }

  // The return value says whether the job was accepted; its outcome reaches heard through
  // on_get_file. The URL and extra header are held in members because the record merely points at
  // them. A second call overwrites both, so this helper is not for several threads at once.
  int32 get_file(const std::string &path, const std::string &folder, const std::string &name, Heard *heard,
                 uint32 *id, const std::string &extra = "") {
    url_ = server_.url(path);
    extra_ = extra;
    ECM_HTTP_GET_FILE_PARAM p;
    // Fields not set below stay null or zero, which is how a job without an extra header is
    // described.
    memset(&p, 0, sizeof p);
    p._url = url_.data();
    p._url_len = uint32(url_.size());
    if (!extra_.empty()) {
      p._extra_header = extra_.data();
      p._extra_header_len = uint32(extra_.size());
    }
    // Folder and name are copied into arrays inside the record, unlike the URL, and their lengths
    // are passed separately. Both must fit their arrays for text and length to agree.
    snprintf(p._file_path, sizeof p._file_path, "%s", folder.c_str());
    p._file_path_len = uint32(folder.size());
    snprintf(p._file_name, sizeof p._file_name, "%s", name.c_str());
    p._file_name_len = uint32(name.size());
    p._callback = on_get_file;
    p._user_data = heard;
    return ecm_http_get_file(&p, id);
  }
  // The caller keeps ownership of url and buffer, and the buffer must stay alive until on_mini has
  // run, since the reply is written there.
  int32 mini_get(const std::string &url, char *buffer, uint32 size, Heard *heard) {
    ECM_MINI_FILE_PARAM p;
    memset(&p, 0, sizeof p);
    p._url = const_cast<char *>(url.c_str());
    p._url_len = uint32(url.size());
    p._recv_buffer = buffer;
    p._recv_buffer_size = size;
    p._callback = on_mini;
    p._user_data = heard;
    return ecm_get_mini_file_from_url(&p);
  }
  std::string read(const std::string &name) { return lumeo_test::read_file(folder_ + "/" + name); }
  bool exists(const std::string &name) { return sd_file_exist((folder_ + "/" + name).c_str()) != FALSE; }

  HttpTestServer server_;
  TempDir dir_;
  std::string folder_;
  std::string url_;
  std::string extra_;
};

TEST_F(HttpJobs, GetFileWithoutLengthReplacesTheFileAndReportsItsLength) {
  // The old file is 5000 bytes and the new body 28, so writing over the old one in place would
  // leave a tail that the comparison below catches.
  dir_.write("docs/page.xml", std::string(5000, 'o'));
  const std::string body = "<catalogue>fresh</catalogue>";
  // With no Content-Length, the closing of the connection is what marks the end of the body.
  server_.script(HttpTestReply::raw("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body, true));
  Heard heard;
  uint32 id = 0;
  // The folder already ends in '/': no second one.
  ASSERT_EQ(0, get_file("/page.xml", folder_ + "/", "page.xml", &heard, &id));
  EXPECT_NE(0u, id);
  heard.wait();
  // 0 is the header event and 5 the finish. The two are expected once each and in that order.
  EXPECT_EQ((std::vector<int>{0, 5}), heard.events);
  EXPECT_EQ(200u, heard.status);
  // The reply named no length, so the 28 reported here has to come from the bytes that actually
  // arrived.
  EXPECT_EQ(body.size(), heard.length);
  EXPECT_EQ(0, heard.result);
  EXPECT_EQ(body, read("page.xml"));
  EXPECT_FALSE(exists("page.xml.part"));
}

TEST_F(HttpJobs, NotModifiedKeepsTheFile) {
  // The date given to the server equals the one in the request's If-Modified-Since line, which
  // leads to the 304. The server's text differs from the one on disk, so a wrong replacement would
  // be visible.
  server_.put_file("/poster.jpg", "new poster", "Sat, 12 Dec 2026 10:00:00 GMT");
  dir_.write("docs/poster.jpg", "old poster");
  Heard heard;
  uint32 id = 0;
  ASSERT_EQ(0, get_file("/poster.jpg", folder_, "poster.jpg", &heard, &id,
                        "If-Modified-Since: Sat, 12 Dec 2026 10:00:00 GMT\r\n"));
  heard.wait();
  EXPECT_EQ(304u, heard.status);
  EXPECT_EQ("old poster", read("poster.jpg"));
  EXPECT_FALSE(exists("poster.jpg.part"));
}

// A reply that does not bring a whole good body leaves the caller's copy as it was.
TEST_F(HttpJobs, FailedBodiesKeepTheOldFile) {
  struct Case {
    const char *what;
    HttpTestReply reply;
    uint32 status;
  };
  // The first case delivers 300 of 1000 announced bytes and the second none of them. The third is
  // a complete body, but it belongs to an error page and must not become the document.
  const Case cases[] = {
      {"cut mid-way", HttpTestReply::raw("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(300, 'x'), true),
       200},
      {"closed after the header", HttpTestReply::raw("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", true), 200},
      {"404 with a body", HttpTestReply::status(404, "", std::string(700, 'e')), 404},
  };
  const std::string old = "the configuration the caller had";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The old text is written again for each case, so damage done by one case cannot carry over
    // into the next.
    dir_.write("docs/config.xml", old);
    server_.script(c.reply);
    Heard heard;
    uint32 id = 0;
    ASSERT_EQ(0, get_file("/config.xml", folder_, "config.xml", &heard, &id));
    heard.wait();
    EXPECT_EQ((std::vector<int>{0, 5}), heard.events);
    EXPECT_EQ(c.status, heard.status);
    // The 404 transfer itself was complete, so its result is left out here; the test with the
    // frozen clock expects 404 as the result of such a job.
    if (c.status == 200) {
      EXPECT_NE(0, heard.result);
    }
    EXPECT_EQ(old, read("config.xml"));
    EXPECT_FALSE(exists("config.xml.part"));
  }
}

// A body arrives in pieces that are not synced one by one; the whole of it reaches the disk before
// it takes the document's name, and that name before the owner hears: a crash leaves the old
// document or the whole new one, never a part of it under the document's name.
TEST_F(HttpJobs, TheWholeBodyIsOnDiskBeforeItTakesTheName) {
  dir_.write("docs/poster.jpg", "old poster");
  // 100 KiB is large enough to arrive in several pieces, which the check for more than one write
  // relies on.
  const std::string body(100 * 1024, 'p');
  server_.put_file("/poster.jpg", body);
  // Log entries are compared with this folder as text, so symbolic links in the temporary path
  // have to be resolved first.
  const std::string folder = std::filesystem::canonical(folder_).string();
  const std::string part = folder + "/poster.jpg.part", target = folder + "/poster.jpg";
  lumeo_test::CallLog log;
  Heard heard;
  uint32 id = 0;
  ASSERT_EQ(0, get_file("/poster.jpg", folder_, "poster.jpg", &heard, &id));
  heard.wait();
  ASSERT_EQ(0, heard.result);
  std::vector<std::string> others;
  // An entry is a letter, a space and a path, so the comparison starts at index 2. Writes are left
  // out because their number depends on how the body was split; the syncs and the rename have a
  // fixed order.
  for (const std::string &c : log.calls()) {
    if (c.compare(2, folder.size(), folder) == 0 && c[0] != 'w') others.push_back(c);
  }
  EXPECT_GT(log.writes(part), 1u);
  // Nothing may have been written to the part file after its last sync, or the rename could
  // publish bytes that are not yet on disk.
  EXPECT_TRUE(log.unsynced(part).empty());
  // First the part file is synced, then it is renamed over the target, then the folder is synced
  // so that the new name itself lasts. The log is read after wait(), so the last step has to
  // precede the finish event.
  EXPECT_EQ((std::vector<std::string>{"s " + part, "r " + part + " " + target, "s " + folder}), others);
  EXPECT_EQ(body, read("poster.jpg"));
}

// With the clock standing still neither the task manager's 100 ms poll nor the client's scan ever
// comes round: each job below reaches its owner because its answer woke the step that ends it.
TEST_F(HttpJobs, AnswersReachTheirOwnersWithoutWaitingForATick) {
  struct Case {
    const char *what;
    const char *path;
    const char *extra;
    uint32 status;
    // -1 means that the result is not compared for this case, as with the 304, where the status
    // alone is checked.
    int64_t result;
    bool mini;
  };
  const Case cases[] = {
      {"get-file", "/doc.xml", "", 200, 0, false},
      {"get-file of a missing document", "/missing.xml", "", 404, 404, false},
      {"get-file not modified", "/poster.jpg", "If-Modified-Since: Sat, 12 Dec 2026 10:00:00 GMT\r\n", 304, -1, false},
      {"mini GET", "/doc.xml", "", 200, 0, true},
  };
  server_.put_file("/doc.xml", "<doc>fresh</doc>");
  server_.put_file("/poster.jpg", "new poster", "Sat, 12 Dec 2026 10:00:00 GMT");
  // The frozen clock starts at the present time, so the running threads see time stop rather than
  // jump.
  uint32 now = 0;
  sd_time_ms(&now);
  lumeo_test::VirtualClock frozen(now);
  // Taken after the clock stops; the equal count at the end shows that no poll took place while
  // the jobs ran.
  const uint32 ticks = mini_poll_ticks();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Heard heard;
    std::vector<char> buffer(1024);
    if (c.mini) {
      ASSERT_EQ(0, mini_get(server_.url(c.path), buffer.data(), uint32(buffer.size()), &heard));
    } else {
      uint32 id = 0;
      ASSERT_EQ(0, get_file(c.path, folder_, "out", &heard, &id, c.extra));
    }
    heard.wait();
    EXPECT_EQ(c.status, heard.status);
    if (c.result != -1) {
      EXPECT_EQ(c.result, heard.result);
    }
  }
  EXPECT_EQ(ticks, mini_poll_ticks());
  // Hearing the result is not enough: the job must also have left the table without the help of a
  // tick.
  EXPECT_EQ(0u, mini_job_count());
}

// A server that answers at once: every job succeeds with its own bytes, eight at a time.
TEST_F(HttpJobs, QuickRepliesNeverFailAGoodRequest) {
  std::vector<std::string> bodies;
  for (int i = 0; i < 8; ++i) {
    // Lengths run from 2000 to 2259 in steps of 37 and each body has its own letter, so a reply
    // delivered to the wrong job differs in both size and content.
    bodies.push_back(std::string(2000 + i * 37, char('a' + i)));
    server_.put_file("/f" + std::to_string(i), bodies.back());
  }
  // Workers count failures in an atomic and the main thread checks the sum after the join, because
  // a fatal assertion in a worker would leave just that worker's function.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while the threads run; the shared objects
    // are captured by reference and outlive the joins below.
    threads.emplace_back([&, t] {
      // Each thread has its own target name, so two jobs do not write the same part file.
      const std::string name = "got" + std::to_string(t);
      // 63 rounds make 32 get-file jobs and 31 mini GETs per thread, 504 jobs in all.
      for (int n = 0; n < 63; ++n) {
        Heard heard;
        if (n % 2 == 0) {
          // The record is built here because get_file() keeps its URL in a fixture member, which
          // the threads would overwrite for one another.
          const std::string url = server_.url("/f" + std::to_string(t));
          ECM_HTTP_GET_FILE_PARAM p;
          memset(&p, 0, sizeof p);
          p._url = const_cast<char *>(url.c_str());
          p._url_len = uint32(url.size());
          snprintf(p._file_path, sizeof p._file_path, "%s", folder_.c_str());
          p._file_path_len = uint32(folder_.size());
          snprintf(p._file_name, sizeof p._file_name, "%s", name.c_str());
          p._file_name_len = uint32(name.size());
          p._callback = on_get_file;
          p._user_data = &heard;
          uint32 id = 0;
          if (ecm_http_get_file(&p, &id) != 0) {
            ++failures;
            // A refused job is skipped without waiting, since wait() would block for good if no
            // callback came.
            continue;
          }
          heard.wait();
          if (heard.result != 0 || read(name) != bodies[size_t(t)]) ++failures;
        } else {
          // Far more than the largest body of 2259 bytes, so cutting at the buffer's end plays no
          // part here.
          std::vector<char> buffer(16384);
          if (mini_get(server_.url("/f" + std::to_string(t)), buffer.data(), uint32(buffer.size()), &heard) != 0) {
            ++failures;
            continue;
          }
          heard.wait();
          if (heard.result != 0 || std::string(buffer.data(), heard.received) != bodies[size_t(t)]) ++failures;
        }
      }
    });
  }
  for (auto &thread : threads) thread.join();
  EXPECT_EQ(0, failures.load());
}

// Only what fits the caller's buffer is counted; the rest is dropped, not read past its end.
TEST_F(HttpJobs, AReplyLargerThanTheBufferIsCutAtIt) {
  std::string big(100 * 1024, '\0');
  // The repeating alphabet makes a lost or shifted piece visible, which a body of one letter would
  // hide.
  for (size_t i = 0; i < big.size(); ++i) big[i] = char('A' + i % 26);
  server_.put_file("/big", big);
  // The 16 extra bytes are a guard the job is not told about: it is given 16384 as the size. '#'
  // does not occur in the body, so a write past the end shows.
  std::vector<char> buffer(16384 + 16, '#');
  Heard heard;
  ASSERT_EQ(0, mini_get(server_.url("/big"), buffer.data(), 16384, &heard));
  heard.wait();
  EXPECT_EQ(0, heard.result);
  // Fewer bytes than the buffer holds are accepted too; what is counted must be a true prefix of
  // the 102400-byte body. The cut itself is no error, so the result stays 0.
  EXPECT_LE(heard.received, 16384u);
  EXPECT_EQ(big.substr(0, heard.received), std::string(buffer.data(), heard.received));
  EXPECT_EQ(std::string(16, '#'), std::string(buffer.data() + 16384, 16));
}

TEST_F(HttpJobs, CancelTellsTheOwnerAndStopsThePoll) {
  // Replies are held before the request goes out, so the job cannot finish before the cancel.
  server_.hold_replies(true);
  server_.put_file("/slow", "slow body");
  Heard heard;
  uint32 id = 0;
  ASSERT_EQ(0, get_file("/slow", folder_, "slow", &heard, &id));
  // Waiting until the server has the request makes sure that a running job is cancelled, not one
  // that has yet to be sent.
  ASSERT_TRUE(lumeo_test::eventually([&] { return server_.in_flight() == 1; }));
  EXPECT_TRUE(mini_is_polling());
  ASSERT_EQ(0, ecm_http_cancel(id));
  heard.wait();
  // No header had arrived, so the finish event with -2 is the single thing the owner hears.
  EXPECT_EQ((std::vector<int>{5}), heard.events);
  EXPECT_EQ(-2, heard.result);
  EXPECT_EQ(0u, mini_job_count());
  EXPECT_FALSE(mini_is_polling());
  // An id no job holds is closed in the engine and answered 0.
  EXPECT_EQ(0, ecm_http_cancel(id + 1000));
  server_.hold_replies(false);
  // The next job starts the poll again.
  Heard again;
  ASSERT_EQ(0, get_file("/slow", folder_, "slow", &again, &id));
  again.wait();
  EXPECT_EQ(0, again.result);
  EXPECT_EQ("slow body", read("slow"));
  // The poll may stop a little after the owner has heard the result, so this is retried instead of
  // checked once.
  ASSERT_TRUE(lumeo_test::eventually([] { return !mini_is_polling(); }));
}

TEST_F(HttpJobs, StopEndsRunningJobsWithMinusOne) {
  server_.hold_replies(true);
  Heard first, second;
  uint32 id = 0;
  ASSERT_EQ(0, get_file("/held1", folder_, "held1", &first, &id));
  std::vector<char> buffer(1024);
  ASSERT_EQ(0, mini_get(server_.url("/held2"), buffer.data(), 1024, &second));
  // Both a get-file and a mini job have to be under way at the server, so that the stop meets one
  // of each kind.
  ASSERT_TRUE(lumeo_test::eventually([&] { return server_.in_flight() == 2; }));
  // The stop itself must end the jobs: the server is still holding both replies, so no answer
  // could have woken the two waits below.
  ASSERT_EQ(0, ecm_uninit());
  first.wait();
  second.wait();
  EXPECT_EQ(-1, first.result);
  EXPECT_EQ(-1, second.result);
  EXPECT_FALSE(exists("held1"));
  server_.hold_replies(false);
}

struct PostSeen {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<int> events;
  std::thread::id thread;
  int64_t result = 99;
  bool done = false;
  int refuse_event = -1;
  std::string body;
  char buffer[4096];
};

// Plays the caller's side of a POST: it lends its buffer when one is wanted and collects the data
// events. The bytes are copied at once because the same buffer is lent again for the next piece.
int32 on_post(const MINI_HTTP_CALLBACK_PARAM *param) {
  PostSeen *s = static_cast<PostSeen *>(param->_user_data);
  std::lock_guard<std::mutex> guard(s->lock);
  s->events.push_back(int(param->_type));
  s->thread = std::this_thread::get_id();
  int type = int(param->_type);
  if (type == s->refuse_event) return -1;
  if (type == MINI_HTTP_EVENT_BUFFER_WANTED) {
    *param->_recv_buffer = s->buffer;
    *param->_recv_buffer_len = sizeof s->buffer;
  } else if (type == MINI_HTTP_EVENT_DATA) {
    s->body.append(static_cast<const char *>(param->_recved_data), param->_recved_data_len);
  } else if (type == MINI_HTTP_EVENT_FINISHED) {
    s->result = param->_result;
    s->done = true;
    s->changed.notify_all();
  }
  return 0;
}

TEST_F(HttpJobs, PostEventsGoToTheCallerOnTheEngineThread) {
  for (int refuse : {-1}) {
    SCOPED_TRACE(refuse);
    PostSeen seen;
    seen.refuse_event = refuse;
    std::string url = server_.url("/echo");
    std::string body = "user=a&pass=b";
    ECM_HTTP_POST_PARAM p;
    memset(&p, 0, sizeof p);
    p._url = url.data();
    p._url_len = uint32(url.size());
    // Both lengths are the same because the whole body is handed over with the request.
    p._content_len = body.size();
    p._send_data = body.data();
    p._send_data_len = uint32(body.size());
    p._callback = on_post;
    p._user_data = &seen;
    uint32 id = 0;
    ASSERT_EQ(0, ecm_http_post(&p, &id));
    {
      std::unique_lock<std::mutex> guard(seen.lock);
      seen.changed.wait(guard, [&] { return seen.done; });
    }
    EXPECT_NE(std::this_thread::get_id(), seen.thread);
    // Only the presence of the header event is checked, as the number of buffer and data events
    // depends on how the reply is split.
    EXPECT_NE(seen.events.end(), std::find(seen.events.begin(), seen.events.end(), 0));
    if (refuse < 0) {
      EXPECT_EQ(0, seen.result);
      // The body is searched for rather than compared whole, which leaves the echo reply free to
      // hold other text around it.
      EXPECT_NE(std::string::npos, seen.body.find(body));
    } else {
      EXPECT_NE(0, seen.result);
    }
    ecm_http_cancel(id);
  }
}

// Returns an empty string for a bad or cut-off stream, so callers need a non-empty original to
// tell failure from success. Adding 16 to MAX_WBITS makes zlib expect a gzip wrapper instead of
// its own.
std::string gunzip(const std::string &in) {
  z_stream z;
  memset(&z, 0, sizeof z);
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return "";
  std::string out;
  char chunk[4096];
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
  z.avail_in = uInt(in.size());
  int ret = Z_OK;
  while (ret == Z_OK) {
    z.next_out = reinterpret_cast<Bytef *>(chunk);
    z.avail_out = sizeof chunk;
    ret = inflate(&z, Z_NO_FLUSH);
    // avail_out is the room left in the chunk: with 1000 left, 3096 of the 4096 bytes are new
    // output.
    out.append(chunk, sizeof chunk - z.avail_out);
  }
  inflateEnd(&z);
  return ret == Z_STREAM_END ? out : "";
}

std::string gzip(const std::string &in) {
  z_stream z;
  memset(&z, 0, sizeof z);
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return "";
  // deflateBound gives the worst-case size for these settings, so the single deflate call with
  // Z_FINISH can complete; total_out then trims the string to the real length.
  std::string out(deflateBound(&z, uLong(in.size())), '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
  z.avail_in = uInt(in.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The member client gzips its body itself; the job marks it and carries it unchanged.
TEST_F(HttpJobs, GzipMiniPostReachesTheServerGunzippable) {
  std::string plain;
  for (int i = 0; i < 200; ++i) plain += "member=" + std::to_string(i) + "&";
  std::string body = gzip(plain);
  std::string url = server_.url("/echo");
  std::vector<char> buffer(16384);
  Heard heard;
  ECM_MINI_FILE_PARAM p;
  memset(&p, 0, sizeof p);
  p._url = url.data();
  p._url_len = uint32(url.size());
  p._send_data = body.data();
  p._send_data_len = uint32(body.size());
  p._recv_buffer = buffer.data();
  p._recv_buffer_size = uint32(buffer.size());
  p._callback = on_mini;
  p._user_data = &heard;
  // The flag leads to the Content-Encoding header checked below. The body is already compressed,
  // and compressing it again would make the single gunzip at the end give something other than
  // plain.
  p._gzip = 1;
  ASSERT_EQ(0, ecm_post_mini_file_to_url(&p));
  // The call writes the id into the caller's own record, where this reads it.
  EXPECT_NE(0u, p._request_id);
  heard.wait();
  EXPECT_EQ(0, heard.result);
  auto requests = server_.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ("POST", requests.back().method);
  EXPECT_EQ("gzip", requests.back().header("Content-Encoding"));
  EXPECT_EQ(plain, gunzip(requests.back().body));
}

// Refusals are answered by the return value, so heard is not waited on. An empty folder or name
// counts as a bad record, just like a null one.
TEST_F(HttpJobs, BadRecordsAreRefused) {
  Heard heard;
  uint32 id = 0;
  EXPECT_EQ(INVALID_ARGUMENT, ecm_http_get_file(nullptr, &id));
  EXPECT_EQ(INVALID_ARGUMENT, get_file("/x", "", "x", &heard, &id));
  EXPECT_EQ(INVALID_ARGUMENT, get_file("/x", folder_, "", &heard, &id));
  EXPECT_EQ(INVALID_ARGUMENT, ecm_get_mini_file_from_url(nullptr));
  ASSERT_EQ(0, ecm_uninit());
  // The record is a good one this time; -1 is the answer because the task manager has been
  // stopped.
  EXPECT_EQ(-1, get_file("/x", folder_, "x", &heard, &id));
}

}  // namespace
