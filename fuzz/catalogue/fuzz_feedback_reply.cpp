// The feedback service's reply as the post receives it: arbitrary bytes handed over in pieces of
// the size the first byte's low bits choose, into the buffers the receive step asks for, then read
// as the main thread reads a reply that fit. With the first byte's top bit, a buffer's worth of
// blanks follows the bytes, so a reply past the buffer costs no large input. The pieces land inside the buffer; the reply's number is
// its "Result", its text at most 63 bytes and the NUL.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../fuzz_input.h"
#include "catalogue/pages/rights_feedback.h"
#include "engine/ec_interface.h"
#include "platform/sd_errcode.h"

namespace {

void _event(RIGHTS_FEEDBACK_JOB *job, uintptr_t type, MINI_HTTP_CALLBACK_PARAM *param) {
  param->_user_data = job;
  param->_type = type;
  if (ui_post_to_server_with_url_callback(param) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const size_t piece = size_t(data[0] & 0x7f) * 129 + 61;
  std::string sent(reinterpret_cast<const char *>(data + 1), size - 1);
  if (data[0] & 0x80) sent.append(RIGHTS_BODY_BUFFER, ' ');
  static RIGHTS_FEEDBACK_JOB job;
  static char received[RIGHTS_BODY_BUFFER];
  std::memset(&job, 0, sizeof job);
  job.data = received;
  job.parser = parse_customer_request_callback;
  MINI_HTTP_CALLBACK_PARAM param = {};
  MINI_HTTP_HEADER header = {};
  header._status_code = 200;
  param._header = &header;
  _event(&job, MINI_HTTP_EVENT_HEADER, &param);
  for (size_t at = 0; at < sent.size();) {
    void *buffer = nullptr;
    uint32 room = 0;
    param._recv_buffer = &buffer;
    param._recv_buffer_len = &room;
    _event(&job, MINI_HTTP_EVENT_BUFFER_WANTED, &param);
    if (buffer == nullptr || room == 0) abort();
    const size_t n = std::min({piece, sent.size() - at, size_t(room)});
    std::memcpy(buffer, sent.data() + at, n);
    at += n;
    param._recved_data = buffer;
    param._recved_data_len = n;
    _event(&job, MINI_HTTP_EVENT_DATA, &param);
  }
  if (job.length < 0 || job.length > RIGHTS_BODY_BUFFER) abort();
  if (job.overflow != (sent.size() > RIGHTS_BODY_BUFFER ? 1 : 0)) abort();
  if (job.status != 200 || std::memcmp(job.data, sent.data(), size_t(job.length)) != 0) abort();
  if (job.overflow) return 0;
  const auto held = lumeo_fuzz::exact_copy(reinterpret_cast<const uint8_t *>(job.data), size_t(job.length));
  RIGHTS_FEEDBACK_REPLY reply{};
  const int32 ret = job.parser(held.get(), job.length, &reply);
  if (ret != SUCCESS && ret != -1) abort();
  if (strnlen(reply.respno, sizeof reply.respno) >= sizeof reply.respno) abort();
  return 0;
}
