// Two reliable-UDP module records joined by a datagram carrier in virtual time: timers, notices,
// send completions and datagrams are events on one queue, and a seeded carrier may lose, delay,
// reorder and duplicate datagrams. Owners record what their device reports.
#pragma once

#include <arpa/inet.h>

#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "platform/mem/mempool.h"
#include "transfer/ptl/ptl_device.h"
#include "transfer/ptl/ptl_udp_cmd.h"
#include "transfer/udt/udt_device.h"

namespace udt_test {

struct Owner {
  PTL_DEVICE *dev = nullptr;
  std::vector<int32> connects;
  std::vector<uint32> sends;
  struct Recv {
    int32 err;
    int32 kind;
    uint32 len;
  };
  std::vector<Recv> recvs;
  std::function<void(int32)> on_connect;
  std::function<void(uint32)> on_send;
  std::function<void(const Recv &)> on_recv;

  Owner() { ptl_create_device(&dev, this, &kTable); }
  ~Owner() {
    close();
    ptl_destroy_device(dev);
  }
  Owner(const Owner &) = delete;
  Owner &operator=(const Owner &) = delete;
  UDT_DEVICE *udt() const { return static_cast<UDT_DEVICE *>(dev->_device); }
  void attach(UDT_DEVICE *d) {
    dev->_type = PTL_DEVICE_UDT;
    dev->_device = d;
  }
  void close() {
    if (dev->_device != nullptr) udt_device_close(udt());
    dev->_device = nullptr;
    dev->_type = PTL_DEVICE_NONE;
  }

  static Owner *of(PTL_DEVICE *d) { return static_cast<Owner *>(d->_user_data); }
  static int32 connect_cb(int32 err, PTL_DEVICE *d) {
    of(d)->connects.push_back(err);
    if (of(d)->on_connect) of(d)->on_connect(err);
    return 0;
  }
  static int32 send_cb(int32, PTL_DEVICE *d, uint32 n) {
    of(d)->sends.push_back(n);
    if (of(d)->on_send) of(d)->on_send(n);
    return 0;
  }
  static int32 recv(int32 kind, int32 err, PTL_DEVICE *d, uint32 n) {
    const Recv r = {err, kind, n};
    of(d)->recvs.push_back(r);
    if (of(d)->on_recv) of(d)->on_recv(r);
    return 0;
  }
  static int32 recv_cmd(int32 err, PTL_DEVICE *d, uint32 n) { return recv(PTL_RECV_CMD, err, d, n); }
  static int32 recv_data(int32 err, PTL_DEVICE *d, uint32 n) { return recv(PTL_RECV_DATA, err, d, n); }
  static int32 recv_discard(int32 err, PTL_DEVICE *d, uint32 n) { return recv(PTL_RECV_DISCARD_DATA, err, d, n); }
  static int32 close_cb(PTL_DEVICE *) { return 0; }
  static constexpr PTL_DEVICE_CALLBACKS kTable = {connect_cb, send_cb, recv_cmd, recv_data, recv_discard, close_cb};
};

struct Datagram {
  int from;
  std::vector<char> bytes;
  uint64 at;  // virtual ms since the carrier started
};

class Carrier {
 public:
  struct Side {
    UDT_MODULE module;
    Carrier *carrier;
    int index;
    uint32 ip;
    uint16 port;
  };

  // Carrier faults, each in percent of datagrams; reordering delays a datagram by up to jitter ms.
  struct Faults {
    uint32 loss = 0;
    uint32 duplicate = 0;
    uint32 reorder = 0;
    uint32 jitter = 0;
  };

  explicit Carrier(uint32 start_ms = 1000000, uint32 seed = 1) : start_(start_ms), rng_(seed) {
    static const UDT_IO io = {nullptr, io_sendto, io_now, io_start_timer, io_cancel_timer, io_free};
    for (int i = 0; i < 2; ++i) {
      sides_[i].carrier = this;
      sides_[i].index = i;
      sides_[i].ip = inet_addr(i == 0 ? "10.0.0.1" : "10.0.0.2");
      sides_[i].port = uint16(3027 + i);
      UDT_IO own = io;
      own._ctx = &sides_[i];
      udt_module_init(&sides_[i].module, &own, i == 0 ? 0x1111 : 0x2222);
    }
  }
  ~Carrier() {
    for (auto &s : sides_) udt_module_uninit(&s.module);
    // Sends still in flight give their buffers back.
    for (auto &e : queue_) {
      if (e.second.kind == kDone) e.second.done(e.second.arg);
    }
  }
  Carrier(const Carrier &) = delete;
  Carrier &operator=(const Carrier &) = delete;

  UDT_MODULE *module(int i) { return &sides_[i].module; }
  uint32 ip(int i) const { return sides_[i].ip; }
  uint16 port(int i) const { return sides_[i].port; }
  uint32 now() const { return uint32(start_ + elapsed_); }
  uint64 elapsed() const { return elapsed_; }
  Faults faults;
  // A datagram for which this answers true is lost.
  std::function<bool(const Datagram &)> drop;
  std::vector<Datagram> log;
  bool logging = true;
  // Opening syns for no connection on side i open a passive device for this owner.
  Owner *listener[2] = {nullptr, nullptr};

  uint32 live_timers() const { return uint32(timers_.size()); }

  // Steps events until done() holds; false when nothing is left to do or max_ms passed first.
  bool run_until(const std::function<bool()> &done, uint64 max_ms = 3600000) {
    const uint64 deadline = elapsed_ + max_ms;
    while (!done()) {
      if (queue_.empty() || queue_.begin()->first.first > deadline) return false;
      step();
    }
    return true;
  }
  // Steps every event due within ms, then stands at the end of it.
  void run_for(uint64 ms) {
    const uint64 end = elapsed_ + ms;
    while (!queue_.empty() && queue_.begin()->first.first <= end) step();
    elapsed_ = end;
  }
  // Moves the clock on by ms with nothing run meanwhile, as for a process held still: every
  // pending event comes that much later.
  void skip(uint64 ms) {
    decltype(queue_) later;
    for (auto &e : queue_) later.emplace(std::make_pair(e.first.first + ms, e.first.second), std::move(e.second));
    queue_.swap(later);
    elapsed_ += ms;
  }
  // Carries a datagram made by the test to side `to`, from the other side's address.
  int32 inject(int to, const std::vector<char> &bytes) {
    return deliver(to, 1 - to, bytes);
  }
  size_t count_sent(int from, uint8 cmd) const {
    size_t n = 0;
    for (const auto &d : log) n += d.from == from && d.bytes.size() > 4 && uint8(d.bytes[4]) == cmd;
    return n;
  }
  std::vector<Datagram> sent(int from, uint8 cmd) const {
    std::vector<Datagram> out;
    for (const auto &d : log) {
      if (d.from == from && d.bytes.size() > 4 && uint8(d.bytes[4]) == cmd) out.push_back(d);
    }
    return out;
  }

  // Starts an active open from side 0's virtual port 100 to side 1, whose port is not yet known.
  UDT_DEVICE *connect(Owner *active) {
    UDT_DEVICE *d = nullptr;
    if (udt_device_create(module(0), &d, 100, 0, 0x2222, active->dev) != 0) return nullptr;
    active->attach(d);
    udt_add_device(d);
    udt_device_connect(d, ip(1), port(1));
    return d;
  }
  // Opens a connection from side 0 (active) to side 1 (passive) and runs until both report.
  bool open(Owner *active, Owner *passive) {
    listener[1] = passive;
    if (connect(active) == nullptr) return false;
    return run_until([&] { return !active->connects.empty() && !passive->connects.empty(); }, 60000);
  }

 private:
  enum Kind { kTimer, kDatagram, kDone };
  struct Event {
    Kind kind;
    uint32 timer_id;
    int from;
    int to;
    std::vector<char> bytes;
    UDT_SEND_DONE done;
    void *arg;
  };
  struct Timer {
    Side *side;
    uint32 kind;
    void *device;
    uint32 interval;
    int16 count;
  };

  void push(uint64 due, Event e) { queue_.emplace(std::make_pair(due, order_++), std::move(e)); }

  void step() {
    auto it = queue_.begin();
    elapsed_ = it->first.first;
    Event e = std::move(it->second);
    queue_.erase(it);
    if (e.kind == kDone) {
      e.done(e.arg);
    } else if (e.kind == kDatagram) {
      deliver(e.to, e.from, e.bytes);
    } else {
      auto t = timers_.find(e.timer_id);
      if (t == timers_.end()) return;
      const Timer timer = t->second;
      if (timer.count == 1) {
        timers_.erase(t);
      } else {
        push(elapsed_ + timer.interval, Event{kTimer, e.timer_id, 0, 0, {}, nullptr, nullptr});
      }
      udt_on_timer(&timer.side->module, timer.kind, static_cast<UDT_DEVICE *>(timer.device));
    }
  }

  int32 deliver(int to, int from, const std::vector<char> &bytes) {
    void *mem = nullptr;
    sd_malloc(1600, &mem);
    char *buf = static_cast<char *>(mem);
    std::memcpy(buf, bytes.data(), bytes.size());
    Side &s = sides_[to];
    int32 ret = udt_module_handle_datagram(&s.module, &buf, uint32(bytes.size()), sides_[from].ip,
                                           sides_[from].port);
    if (ret == UDT_ERR_NO_CONNECTION && listener[to] != nullptr) accept(to, bytes);
    if (buf != nullptr) sd_free(buf);
    return ret;
  }

  void accept(int to, const std::vector<char> &bytes) {
    UDT_SYN_CMD syn = {};
    if (udt_extract_syn(bytes.data(), uint32(bytes.size()), &syn) != 0 || syn._answer != 0) return;
    Owner *o = listener[to];
    UDT_DEVICE *d = nullptr;
    if (udt_device_create(module(to), &d, syn._dst, syn._src, syn._hash, o->dev) != 0) return;
    o->attach(d);
    udt_add_device(d);
    udt_passive_connect(d, &syn, sides_[1 - to].ip, sides_[1 - to].port);
  }

  uint32 roll() { return uint32(rng_() % 100); }

  static int32 io_sendto(void *ctx, const char *data, uint32 len, uint32 ip, uint16, UDT_SEND_DONE done, void *arg) {
    Side *s = static_cast<Side *>(ctx);
    Carrier *c = s->carrier;
    const int to = c->sides_[0].ip == ip ? 0 : 1;
    Datagram d = {s->index, std::vector<char>(data, data + len), c->elapsed_};
    if (c->logging) c->log.push_back(d);
    c->push(c->elapsed_, Event{kDone, 0, 0, 0, {}, done, arg});
    if (c->drop && c->drop(d)) return 0;
    if (c->faults.loss > 0 && c->roll() < c->faults.loss) return 0;
    const int copies = c->faults.duplicate > 0 && c->roll() < c->faults.duplicate ? 2 : 1;
    for (int i = 0; i < copies; ++i) {
      uint64 delay = 1;
      if (c->faults.reorder > 0 && c->roll() < c->faults.reorder) delay += c->rng_() % (c->faults.jitter + 1);
      c->push(c->elapsed_ + delay, Event{kDatagram, 0, s->index, to, d.bytes, nullptr, nullptr});
    }
    return 0;
  }
  static uint32 io_now(void *ctx) { return static_cast<Side *>(ctx)->carrier->now(); }
  static int32 io_start_timer(void *ctx, uint32 kind, void *device, uint32 interval, int16 count, uint32 *id) {
    Side *s = static_cast<Side *>(ctx);
    Carrier *c = s->carrier;
    *id = ++c->next_timer_;
    c->timers_[*id] = Timer{s, kind, device, interval, count};
    c->push(c->elapsed_ + interval, Event{kTimer, *id, 0, 0, {}, nullptr, nullptr});
    return 0;
  }
  static int32 io_cancel_timer(void *ctx, uint32 id) {
    static_cast<Side *>(ctx)->carrier->timers_.erase(id);
    return 0;
  }
  static int32 io_free(void *, char *buffer) { return sd_free(buffer); }

  uint32 start_;
  uint64 elapsed_ = 0;
  uint64 order_ = 0;
  uint32 next_timer_ = 0;
  std::mt19937 rng_;
  Side sides_[2];
  std::multimap<std::pair<uint64, uint64>, Event> queue_;
  std::map<uint32, Timer> timers_;
};

}  // namespace udt_test
