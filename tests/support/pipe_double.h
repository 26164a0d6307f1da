// A stand-in for a data pipe's task: a pipe interface with its own function table that hands out
// buffers of whole 16 KB units (or refuses them on demand), records every put, answers file size
// and type, and hands out ranges by script when the pipe reports its ranges done. Used on the
// engine loop thread; the records may be read from the test thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/data_pipe.h"

namespace lumeo_test {

struct PipeDoublePut {
  RANGE range;
  std::string bytes;
  uint32 buffer_length;
  RESOURCE *res;
};

class PipeDouble {
 public:
  PipeDouble();
  ~PipeDouble();
  PipeDouble(const PipeDouble &) = delete;
  PipeDouble &operator=(const PipeDouble &) = delete;

  PIPE_INTERFACE *interface() { return &iface_.pi; }
  // Binds a pipe to this double (dp_set_pipe_interface).
  void attach(DATA_PIPE *pipe);

  // How a handed range reaches the pipe (for HTTP pipes, http_pipe_change_ranges).
  void set_change_range(std::function<int32(DATA_PIPE *, const RANGE *)> change) { change_ = std::move(change); }
  // Range scripts for a file of size bytes: units_per_range units each, in order or shuffled by
  // seed; or the whole file as one open range.
  void script_in_order(uint64 size, uint32 units_per_range);
  void script_random(uint64 size, uint32 units_per_range, uint32 seed);
  void script_whole_file();
  void script_range(const RANGE &range);

  // The next count buffer requests fail with code (1025 or 6146).
  void refuse_buffers(int count, int32 code);
  void set_file_size(uint64 size) { std::lock_guard<std::mutex> l(mu_); file_size_ = size; }
  // The next count size reports answer code (6160) and are not taken.
  void refuse_sizes(int count, int32 code);
  void set_file_type(int32 type) { file_type_ = type; }

  std::vector<PipeDoublePut> puts() const;
  std::vector<uint64> reported_sizes() const;
  uint64 file_size() const;
  int dispatch_finishes() const;
  int buffer_refusals() const;
  // Buffers handed out and neither freed nor put.
  int buffers_out() const;
  // The puts laid out by unit position over size bytes; false when two overlap or one is missing.
  bool reassemble(uint64 size, std::string *out) const;

 private:
  struct Iface {
    PIPE_INTERFACE pi;
    PipeDouble *self;
  };
  static PipeDouble *of(DATA_PIPE *pipe);
  static uint64 get_file_size(DATA_PIPE *pipe);
  static int32 set_file_size_slot(DATA_PIPE *pipe, uint64 size);
  static int32 get_data_buffer(DATA_PIPE *pipe, char **buffer, uint32 *length);
  static int32 free_data_buffer(DATA_PIPE *pipe, char **buffer, uint32 length);
  static int32 put_data(DATA_PIPE *pipe, const RANGE *range, char **buffer, uint32 data_length,
                        uint32 buffer_length, RESOURCE *res);
  static int32 notify_dispatch_data_finish(DATA_PIPE *pipe);
  static int32 get_file_type(DATA_PIPE *pipe);

  Iface iface_;
  PIPE_FUNCTION_TABLE table_;
  std::function<int32(DATA_PIPE *, const RANGE *)> change_;
  mutable std::mutex mu_;
  std::deque<RANGE> script_;
  std::vector<PipeDoublePut> puts_;
  std::vector<uint64> sizes_;
  uint64 file_size_ = 0;
  int32 file_type_ = 1;
  int refuse_buffers_ = 0;
  int32 refuse_buffer_code_ = 0;
  int refuse_sizes_ = 0;
  int32 refuse_size_code_ = 0;
  int finishes_ = 0;
  int refusals_ = 0;
  int buffers_out_ = 0;
};

}  // namespace lumeo_test
