// A transfer-layer device whose far end is a script, for the owners of devices (the peer pipe):
// what the owner asks to receive is served from bytes the script lets arrive, in whatever pieces
// it likes, and what it sends is kept and reported sent when the script says. The device takes
// the TCP kind's entries of the transfer layer while it lives. Everything runs on one thread,
// the owner's; nothing here is called back from inside the owner's own calls.
#pragma once

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/sd_errcode.h"
#include "transfer/ptl/ptl_device.h"
#include "transfer/ptl/ptl_links.h"

namespace lumeo_test {

class ScriptedPtlDevice {
 public:
  ScriptedPtlDevice() : saved_(g_ptl_links._tcp) {
    g_ptl_links._tcp = {send_op, recv_op, close_op};
    ptl_create_device(&device_, nullptr, nullptr);
    device_->_type = PTL_DEVICE_TCP;
    device_->_device = this;
  }
  // The device belongs to its owner once handed over; one never handed over goes here.
  ~ScriptedPtlDevice() {
    if (!handed_over_) ptl_destroy_device(device_);
    g_ptl_links._tcp = saved_;
  }
  ScriptedPtlDevice(const ScriptedPtlDevice &) = delete;
  ScriptedPtlDevice &operator=(const ScriptedPtlDevice &) = delete;

  // For the owner to adopt; the owner destroys it after closing it.
  PTL_DEVICE *hand_over() {
    handed_over_ = true;
    return device_;
  }
  // The connection is up, as a device reports it.
  int32 report_connected() { return ptl_connect_callback(SUCCESS, device_); }

  // Bytes from the far end; the owner's receive is served for as long as the bytes reach.
  void arrive(const std::string &bytes) {
    incoming_ += bytes;
    serve();
  }
  // The far end closes: a receive waiting or asked for later ends with `errcode`.
  void end(int32 errcode) {
    ended_ = errcode;
    serve();
  }
  // Reports every send done, those the reports themselves start included.
  void complete_sends() {
    while (!closed_ && !in_flight_.empty()) {
      const uint32 len = in_flight_.front();
      in_flight_.pop_front();
      ptl_send_callback(SUCCESS, device_, len);
    }
  }

  // Each send as the owner wrote it (from the command's first byte), in order.
  const std::vector<std::string> &sent() const { return sent_; }
  // The command byte of each send.
  std::vector<int> sent_commands() const {
    std::vector<int> ids;
    for (const auto &s : sent_) ids.push_back(s.size() > 8 ? uint8_t(s[8]) : -1);
    return ids;
  }
  // Bytes arrived and not yet taken by a receive.
  size_t unread() const { return incoming_.size() - taken_; }
  bool closed() const { return closed_; }
  // A receive is asked for and waits for bytes.
  bool receiving() const { return want_ != 0; }

 private:
  static ScriptedPtlDevice *of(void *inner) { return static_cast<ScriptedPtlDevice *>(inner); }

  static int32 send_op(void *inner, char *buffer, uint32 len) {
    ScriptedPtlDevice *d = of(inner);
    if (d->closed_) return -1;
    d->sent_.emplace_back(buffer, len);
    ptl_free_cmd_buffer(buffer);
    d->in_flight_.push_back(len);
    return SUCCESS;
  }
  static int32 recv_op(void *inner, int32 kind, char *buffer, uint32 len, uint32 capacity) {
    ScriptedPtlDevice *d = of(inner);
    if (d->closed_ || d->want_ != 0 || len == 0 || len > capacity) return -1;
    d->kind_ = kind;
    d->into_ = buffer;
    d->want_ = len;
    return SUCCESS;
  }
  static int32 close_op(void *inner) {
    ScriptedPtlDevice *d = of(inner);
    d->closed_ = true;
    d->want_ = 0;
    d->in_flight_.clear();
    return SUCCESS;
  }

  // Whole receives only, as the real devices report them.
  void serve() {
    if (serving_) return;
    serving_ = true;
    while (!closed_ && want_ != 0) {
      const uint32 len = want_;
      const int32 kind = kind_;
      int32 err = SUCCESS;
      if (incoming_.size() - taken_ >= len) {
        std::memcpy(into_, incoming_.data() + taken_, len);
        taken_ += len;
      } else if (ended_ != SUCCESS) {
        err = ended_;
      } else {
        break;
      }
      want_ = 0;
      const uint32 got = err == SUCCESS ? len : 0;
      if (kind == PTL_RECV_CMD) ptl_recv_cmd_callback(err, device_, got);
      if (kind == PTL_RECV_DATA) ptl_recv_data_callback(err, device_, got);
      if (kind == PTL_RECV_DISCARD_DATA) ptl_recv_discard_data_callback(err, device_, got);
    }
    serving_ = false;
  }

  PTL_INNER_DEVICE_OPS saved_;
  PTL_DEVICE *device_ = nullptr;
  bool handed_over_ = false;
  bool closed_ = false;
  bool serving_ = false;
  std::string incoming_;
  size_t taken_ = 0;
  int32 ended_ = SUCCESS;
  int32 kind_ = PTL_RECV_CMD;
  char *into_ = nullptr;
  uint32 want_ = 0;
  std::deque<uint32> in_flight_;
  std::vector<std::string> sent_;
};

}  // namespace lumeo_test
