/*
 * Answers the engine's hub queries from a script. Each entry records its query, wraps the callback
 * in a heap-allocated Pending and gives it to post(), which starts a timer or leaves a held answer
 * waiting; answer() or release_held() then runs deliver(), which calls back and frees it, while
 * cancel() frees it without a callback. The mutex covers the query log and the script, so test
 * threads can use those, but pending and the registered handlers are used without it and belong to
 * the engine loop.
 */
#include "support/fake_hub_queries.h"

#include <deque>
#include <mutex>

#include "engine/engine_links.h"
#include "platform/loop/asyn_frame.h"
#include "platform/sd_errcode.h"

namespace lumeo_test {
namespace {

// One unanswered query. The entry sets just one of the four callbacks, and deliver() tells the
// kind of query by which one is not null. The first three members are filled by position in the
// entries, so their order matters.
struct Pending {
  void *user_data;
  std::string hub;
  ShubAnswer shub;
  res_query_shub_handler shub_cb = nullptr;
  res_query_phub_handler phub_cb = nullptr;
  res_query_tracker_handler tracker_cb = nullptr;
  res_query_cdn_handler cdn_cb = nullptr;
  uint32 timer = 0;
};

struct State {
  std::mutex lock;
  std::vector<HubQuery> queries;
  std::deque<ShubAnswer> shub_script;
  std::vector<Pending *> pending;  // engine loop only
  res_query_add_server_handler add_server = nullptr;
  res_query_add_peer_handler add_peer = nullptr;
};

State &state() {
  static State s;
  return s;
}

void record(const std::string &hub, const char *url, const char *ref_url, uint32 seq) {
  std::lock_guard<std::mutex> guard(state().lock);
  state().queries.push_back({hub, url ? url : "", ref_url ? ref_url : "", seq});
}

// Unlinks and deletes, so p must not be used afterwards.
void forget(Pending *p) {
  auto &list = state().pending;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (*it == p) {
      list.erase(it);
      break;
    }
  }
  delete p;
}

// Any length other than 20 gives null, which is how an empty cid or gcid reaches the callback. The
// pointer refers into the Pending's string and ends with it.
const uint8 *bytes_or_null(const std::string &s) {
  return s.size() == 20 ? reinterpret_cast<const uint8 *>(s.data()) : nullptr;
}

void deliver(Pending *p) {
  const ShubAnswer &a = p->shub;
  if (p->shub_cb != nullptr) {
    // Servers go out before the answer itself, so they are already added when the callback runs.
    // An error answer sends none. A script with servers needs register_handlers() to have run,
    // since the handler is called without a null check.
    if (!a.error) {
      for (const HubServer &s : a.servers) {
        state().add_server(p->user_data, s.url.c_str(), uint32(s.url.size()), nullptr, 0, s.origin, s.type);
      }
    }
    p->shub_cb(p->user_data, a.error ? -1 : SUCCESS, a.found ? 1 : 0, a.file_size, bytes_or_null(a.cid),
               bytes_or_null(a.gcid), 0,
               a.bcids.empty() ? nullptr : reinterpret_cast<const uint8 *>(a.bcids.data()), uint32(a.bcids.size()),
               a.block_size, 0, "", 0);
  } else if (p->phub_cb != nullptr) {
    // The hubs other than the server hub have no script and answer with the error -1.
    p->phub_cb(p->user_data, -1, 1);
  } else if (p->tracker_cb != nullptr) {
    p->tracker_cb(p->user_data, -1, 1, 0, 0);
  } else if (p->cdn_cb != nullptr) {
    p->cdn_cb(-1, p->user_data, 1, TRUE, "", 0);
  }
  forget(p);
}

int32 answer(const MSG_INFO *info, int32 errcode, int16, uint32, uint32) {
  // On cancellation the Pending must not be touched, because cancel() deletes it as soon as the
  // timer is cancelled.
  if (errcode != MSG_CANCELLED) deliver(static_cast<Pending *>(info->_user_data));
  return SUCCESS;
}

int32 post(Pending *p, uint32 delay_ms) {
  state().pending.push_back(p);
  // A held query gets no timer, so its timer id stays 0 and it waits for release_held() or
  // cancel().
  if (p->shub.held) return SUCCESS;
  const int32 ret = start_timer(answer, 1, int32(delay_ms), 0, p, &p->timer);
  // When the timer cannot start, the query is dropped and the caller gets the error as the return
  // value, with no callback to follow.
  if (ret != SUCCESS) forget(p);
  return ret;
}

ShubAnswer next_shub(void) {
  std::lock_guard<std::mutex> guard(state().lock);
  // A default ShubAnswer has its error flag set, so queries beyond the end of the script fail.
  if (state().shub_script.empty()) return ShubAnswer();
  ShubAnswer a = state().shub_script.front();
  state().shub_script.pop_front();
  return a;
}

int32 shub_by_url(void *user_data, res_query_shub_handler cb, const char *url, const char *ref_url, uint8, uint32,
                  uint32, uint32 seq) {
  record("shub_url", url, ref_url, seq);
  // URL and cid queries draw on the same script: with two answers scripted, a URL query followed
  // by a cid query takes the first and then the second.
  Pending *p = new Pending{user_data, "shub", next_shub()};
  p->shub_cb = cb;
  return post(p, p->shub.delay_ms);
}

int32 shub_by_cid(void *user_data, res_query_shub_handler cb, const uint8 *, uint64, BOOL, const void *, uint8, uint32,
                  uint32, uint32 seq, uint32) {
  record("shub_cid", nullptr, nullptr, seq);
  Pending *p = new Pending{user_data, "shub", next_shub()};
  p->shub_cb = cb;
  return post(p, p->shub.delay_ms);
}

int32 phub(void *user_data, res_query_phub_handler cb, const uint8 *, const uint8 *, uint64, uint32, uint32) {
  record("phub", nullptr, nullptr, 0);
  Pending *p = new Pending{user_data, "phub", ShubAnswer()};
  p->phub_cb = cb;
  return post(p, 1);
}

int32 tracker(void *user_data, res_query_tracker_handler cb, uint32, const uint8 *, uint64, uint32, uint32, uint32,
              uint32) {
  record("tracker", nullptr, nullptr, 0);
  Pending *p = new Pending{user_data, "tracker", ShubAnswer()};
  p->tracker_cb = cb;
  return post(p, 1);
}

int32 cdn_manager(void *user_data, res_query_cdn_handler cb, uint32, const uint8 *, uint64) {
  record("cdn_manager", nullptr, nullptr, 0);
  Pending *p = new Pending{user_data, "cdn_manager", ShubAnswer()};
  p->cdn_cb = cb;
  return post(p, 1);
}

// Cancels the first pending query of that hub for that user.
int32 cancel(void *user_data, uint32 hub) {
  static const char *const kNames[] = {"shub", "phub", "partner_cdn", "tracker"};
  // Indexes from 4 up mean the CDN manager. The names must match those the entries give their
  // Pending, or the query is not found; finding none is still a success.
  const std::string name = hub < 4 ? kNames[hub] : "cdn_manager";
  for (Pending *p : state().pending) {
    if (p->user_data != user_data || p->hub != name) continue;
    if (p->timer != 0) cancel_timer(p->timer);
    forget(p);
    // The loop has to end here, since forget() erased from the vector being iterated.
    break;
  }
  return SUCCESS;
}

int32 register_handlers(res_query_add_server_handler server, res_query_add_peer_handler peer) {
  state().add_server = server;
  state().add_peer = peer;
  return SUCCESS;
}

}  // namespace

void FakeHubQueries::install(ENGINE_LINKS &l) {
  {
    std::lock_guard<std::mutex> guard(state().lock);
    state().queries.clear();
    state().shub_script.clear();
  }
  l.res_query_register_add_resource_handler = register_handlers;
  l.res_query_shub_by_url = shub_by_url;
  l.res_query_shub_by_cid = shub_by_cid;
  l.res_query_phub = phub;
  l.res_query_tracker = tracker;
  l.res_query_cdn_manager = cdn_manager;
  l.res_query_cancel = cancel;
}

void FakeHubQueries::script_shub(const std::vector<ShubAnswer> &answers) {
  std::lock_guard<std::mutex> guard(state().lock);
  state().shub_script.assign(answers.begin(), answers.end());
}

void FakeHubQueries::release_held() {
  // Collected first because deliver() erases from pending, which would break a loop over it. A
  // held query that a callback starts during this pass is not in the copy and waits for the next
  // release.
  std::vector<Pending *> held;
  for (Pending *p : state().pending) {
    if (p->shub.held) held.push_back(p);
  }
  for (Pending *p : held) deliver(p);
}

std::vector<HubQuery> FakeHubQueries::queries() {
  std::lock_guard<std::mutex> guard(state().lock);
  return state().queries;
}

}  // namespace lumeo_test
