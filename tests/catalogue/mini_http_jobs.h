// The data client's downloads on the engine's real small HTTP client, run on a platform loop of
// their own as the task manager's get-file jobs run them: the body goes to "<file>.part", which
// takes the file's place only when the job ends with 0; the header and the end are reported from
// the loop thread. The loop's clock is the test's virtual clock: failed jobs end at the client's
// 100 ms scan, which the waits move on, never faster than real time passes: the server's replies
// come in real time, and a clock run ahead of them would end a job at a time-out no reply could
// have met.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "catalogue/data/movie_data_fetch.h"
#include "platform/files/sd_file.h"
#include "platform/loop/sd_time.h"
#include "platform/mem/mempool.h"
#include "platform/net/net_facts.h"
#include "support/loop_runner.h"
#include "support/process.h"
#include "support/transfer_modules.h"
#include "support/virtual_clock.h"

namespace catalogue_test {

class MiniHttpJobs {
 public:
  MiniHttpJobs() {
    sd_set_net_type(NET_TYPE_WIFI);
    loop_.run([] { EXPECT_EQ(0, lumeo_test::start_transfer_modules("mini_http")); });
    current_ = this;
    MOVIE_DATA_FETCH_CALLS calls{get_file, cancel};
    movie_data_bind_fetch_calls(&calls);
  }
  ~MiniHttpJobs() {
    movie_data_bind_fetch_calls(nullptr);
    loop_.run([] { uninit_mini_http(); });
    loop_.run([] { lumeo_test::stop_transfer_modules("p2sp_task"); });
    current_ = nullptr;
  }
  MiniHttpJobs(const MiniHttpJobs &) = delete;
  MiniHttpJobs &operator=(const MiniHttpJobs &) = delete;

  // Waits until every job reported its end, moving the loop's clock with real time.
  bool settle() {
    lumeo_test::RealTimePace clock(MINI_HTTP_SCAN_MS);
    return lumeo_test::eventually([&] {
      bool open = false;
      loop_.run([&] {
        clock.step();
        for (const auto &job : jobs_) open = open || !job->reported;
      });
      return !open;
    });
  }
  size_t started() const { return jobs_.size(); }
  // Closed connections go once their cancelled operations came back to the loop.
  bool descriptors_back_to(int count) {
    lumeo_test::RealTimePace clock(MINI_HTTP_SCAN_MS);
    return lumeo_test::eventually([&] {
      loop_.run([&] { clock.step(); });
      return lumeo_test::open_descriptor_count() <= count;
    });
  }

 private:
  struct Job {
    MINI_HTTP_REQUEST request{};
    std::string url;
    std::string header;
    std::string path;
    void *user_data = nullptr;
    const MOVIE_DATA_FETCH_REPORTS *reports = nullptr;
    uint32 id = 0;
    FILE *part = nullptr;
    uint32 status = 0;
    std::string encoding;
    std::string last_modified;
    bool cancelled = false;
    bool reported = false;
  };

  static int32 get_file(const MOVIE_DATA_FETCH *f, uint32 *id) {
    MiniHttpJobs *self = current_;
    auto job = std::make_unique<Job>();
    job->url.assign(f->url, f->url_len);
    if (f->extra_header != nullptr) job->header.assign(f->extra_header, f->extra_header_len);
    job->path = std::string(f->folder) + f->file_name;
    job->user_data = f->user_data;
    job->reports = f->reports;
    MINI_HTTP_REQUEST &r = job->request;
    r._url = job->url.c_str();
    r._url_len = uint32(job->url.size());
    r._extra_header = job->header.empty() ? nullptr : job->header.c_str();
    r._extra_header_len = uint32(job->header.size());
    r._accept_gzip = f->accept_gzip;
    r._callback = on_event;
    r._user_data = job.get();
    r._timeout = f->timeout;
    r._priority = 0;
    int32 ret = -1;
    Job *raw = job.get();
    self->jobs_.push_back(std::move(job));
    self->loop_.run([&] { ret = sd_http_get(&raw->request, &raw->id); });
    if (ret != 0) {
      raw->reported = true;
      return ret;
    }
    *id = raw->id;
    return 0;
  }

  static int32 cancel(uint32 id) {
    MiniHttpJobs *self = current_;
    self->loop_.run([&] {
      for (const auto &job : self->jobs_) {
        if (job->id == id && !job->reported) {
          job->cancelled = true;
          sd_http_close(id);
        }
      }
    });
    return 0;
  }

  static int32 on_event(MINI_HTTP_CALLBACK_PARAM *p) {
    Job *job = static_cast<Job *>(p->_user_data);
    switch (p->_type) {
      case MINI_HTTP_EVENT_HEADER:
        job->status = p->_header->_status_code;
        job->encoding = p->_header->_content_encoding;
        job->last_modified = p->_header->_last_modified;
        return 0;
      case MINI_HTTP_EVENT_BUFFER_WANTED: {
        void *buffer = nullptr;
        if (sd_malloc(16384, &buffer) != 0) return -1;
        *p->_recv_buffer = buffer;
        *p->_recv_buffer_len = 16384;
        return 0;
      }
      case MINI_HTTP_EVENT_DATA:
        if (p->_recved_data_len > 0) {
          if (job->part == nullptr) job->part = std::fopen((job->path + ".part").c_str(), "wb");
          if (job->part != nullptr) std::fwrite(p->_recved_data, 1, p->_recved_data_len, job->part);
        }
        sd_free(p->_recved_data);
        return 0;
      case MINI_HTTP_EVENT_FINISHED: {
        if (job->reported) return 0;
        if (job->part != nullptr) std::fclose(job->part);
        job->part = nullptr;
        const int32 result = job->cancelled ? -2 : int32(p->_result);
        const std::string part = job->path + ".part";
        if (result == 0 && sd_file_exist(part.c_str())) {
          sd_replace_file(part.c_str(), job->path.c_str());
        } else {
          sd_delete_file(part.c_str());
        }
        job->reported = true;
        if (job->status != 0) {
          movie_data_fetch_report_header(job->reports, job->user_data, job->status, job->encoding.c_str(),
                                         job->last_modified.c_str());
        }
        movie_data_fetch_report_finished(job->reports, job->user_data, result);
        return 0;
      }
      default: return 0;
    }
  }

  lumeo_test::LoopRunner loop_;
  std::vector<std::unique_ptr<Job>> jobs_;
  static inline MiniHttpJobs *current_ = nullptr;
};

}  // namespace catalogue_test
