// The double's table slots find their double through the interface record they sit behind.
#include "support/pipe_double.h"

#include <algorithm>
#include <random>

#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "platform/mem/sd_range.h"

namespace lumeo_test {

// The value-initialised table leaves slots that are not set here null. The interface keeps a
// pointer to table_ and iface_ one to this object, so a double must stay at one address for as
// long as a pipe is attached.
PipeDouble::PipeDouble() : table_{} {
  table_._get_file_size = get_file_size;
  table_._set_file_size = set_file_size_slot;
  table_._get_data_buffer = get_data_buffer;
  table_._free_data_buffer = free_data_buffer;
  table_._put_data = put_data;
  table_._notify_dispatch_data_finish = notify_dispatch_data_finish;
  table_._get_file_type = get_file_type;
  pi_init_pipe_interface(&iface_.pi, PIPE_INTERFACE_TASK, 0, 0, &table_);
  iface_.self = this;
}

PipeDouble::~PipeDouble() = default;

void PipeDouble::attach(DATA_PIPE *pipe) { dp_set_pipe_interface(pipe, &iface_.pi); }

PipeDouble *PipeDouble::of(DATA_PIPE *pipe) {
  // The cast holds only while pi is the first member of Iface, and only for a pipe attached to a
  // double.
  return reinterpret_cast<Iface *>(pipe->_interface)->self;
}

void PipeDouble::script_in_order(uint64 size, uint32 units_per_range) {
  std::lock_guard<std::mutex> l(mu_);
  const uint64 unit = get_data_unit_size();
  // Rounds up, so a short tail gets a unit of its own: with units of 16384 bytes, 40000 bytes make
  // 3 units, and units_per_range 2 scripts {0, 2} and {2, 1}. A size of 0 scripts nothing.
  // units_per_range must be above 0, as it is the loop's step.
  const uint32 units = uint32((size + unit - 1) / unit);
  for (uint32 first = 0; first < units; first += units_per_range) {
    script_.push_back(RANGE{first, std::min(units_per_range, units - first)});
  }
}

void PipeDouble::script_random(uint64 size, uint32 units_per_range, uint32 seed) {
  // Called before taking mu_, which is not recursive and which script_in_order locks itself. The
  // shuffle then covers the whole script, including ranges queued earlier.
  script_in_order(size, units_per_range);
  std::lock_guard<std::mutex> l(mu_);
  std::mt19937 rng(seed);
  std::shuffle(script_.begin(), script_.end(), rng);
}

void PipeDouble::script_whole_file() { script_range(RANGE{0, 0xFFFFFFFFu}); }

void PipeDouble::script_range(const RANGE &range) {
  std::lock_guard<std::mutex> l(mu_);
  script_.push_back(range);
}

void PipeDouble::refuse_buffers(int count, int32 code) {
  std::lock_guard<std::mutex> l(mu_);
  // A new call replaces what is left of an earlier count; it does not add to it.
  refuse_buffers_ = count;
  refuse_buffer_code_ = code;
}

void PipeDouble::refuse_sizes(int count, int32 code) {
  std::lock_guard<std::mutex> l(mu_);
  refuse_sizes_ = count;
  refuse_size_code_ = code;
}

std::vector<PipeDoublePut> PipeDouble::puts() const {
  std::lock_guard<std::mutex> l(mu_);
  return puts_;
}

std::vector<uint64> PipeDouble::reported_sizes() const {
  std::lock_guard<std::mutex> l(mu_);
  return sizes_;
}

uint64 PipeDouble::file_size() const {
  std::lock_guard<std::mutex> l(mu_);
  return file_size_;
}

int PipeDouble::dispatch_finishes() const {
  std::lock_guard<std::mutex> l(mu_);
  return finishes_;
}

int PipeDouble::buffer_refusals() const {
  std::lock_guard<std::mutex> l(mu_);
  return refusals_;
}

int PipeDouble::buffers_out() const {
  std::lock_guard<std::mutex> l(mu_);
  return buffers_out_;
}

bool PipeDouble::reassemble(uint64 size, std::string *out) const {
  std::lock_guard<std::mutex> l(mu_);
  // Overlaps and gaps are tracked byte by byte, so the order of the puts does not matter. A put
  // that ends past size also fails, and *out is written only on success.
  std::string file(size, '\0');
  std::vector<bool> have(size, false);
  for (const auto &p : puts_) {
    const uint64 at = get_data_pos_from_index(p.range._index);
    if (at + p.bytes.size() > size) return false;
    for (size_t i = 0; i < p.bytes.size(); ++i) {
      if (have[at + i]) return false;
      have[at + i] = true;
    }
    file.replace(at, p.bytes.size(), p.bytes);
  }
  if (std::find(have.begin(), have.end(), false) != have.end()) return false;
  *out = file;
  return true;
}

uint64 PipeDouble::get_file_size(DATA_PIPE *pipe) { return of(pipe)->file_size(); }

int32 PipeDouble::set_file_size_slot(DATA_PIPE *pipe, uint64 size) {
  PipeDouble *d = of(pipe);
  std::lock_guard<std::mutex> l(d->mu_);
  // Recorded before the refusal check, so reported_sizes() also lists the refused reports, while
  // file_size_ keeps its old value.
  d->sizes_.push_back(size);
  if (d->refuse_sizes_ > 0) {
    --d->refuse_sizes_;
    return d->refuse_size_code_;
  }
  d->file_size_ = size;
  return SUCCESS;
}

int32 PipeDouble::get_data_buffer(DATA_PIPE *pipe, char **buffer, uint32 *length) {
  PipeDouble *d = of(pipe);
  {
    std::lock_guard<std::mutex> l(d->mu_);
    if (d->refuse_buffers_ > 0) {
      --d->refuse_buffers_;
      ++d->refusals_;
      return d->refuse_buffer_code_;
    }
  }
  const uint32 unit = get_data_unit_size();
  uint32 want = std::max<uint32>(*length, 1);
  // Rounds the request up to whole units: 20000 bytes become 32768 with 16384-byte units, and a
  // request for 0 counts as 1 byte and gets one unit. The caller reads the real size back from
  // *length.
  uint32 size = (want + unit - 1) / unit * unit;
  void *mem = nullptr;
  SD_CHECK(sd_malloc(size, &mem));
  *buffer = static_cast<char *>(mem);
  *length = size;
  std::lock_guard<std::mutex> l(d->mu_);
  ++d->buffers_out_;
  return SUCCESS;
}

int32 PipeDouble::free_data_buffer(DATA_PIPE *pipe, char **buffer, uint32) {
  // A buffer that was already put or freed has had its pointer cleared, so freeing it again ends
  // here and buffers_out_ is not lowered twice.
  if (!buffer || !*buffer) return SUCCESS;
  sd_free(*buffer);
  *buffer = nullptr;
  PipeDouble *d = of(pipe);
  std::lock_guard<std::mutex> l(d->mu_);
  --d->buffers_out_;
  return SUCCESS;
}

int32 PipeDouble::put_data(DATA_PIPE *pipe, const RANGE *range, char **buffer, uint32 data_length,
                           uint32 buffer_length, RESOURCE *res) {
  PipeDouble *d = of(pipe);
  // The bytes are copied out before the buffer is freed. A put takes over the buffer and clears
  // the caller's pointer, so it must not be used afterwards.
  PipeDoublePut put{*range, std::string(*buffer, data_length), buffer_length, res};
  sd_free(*buffer);
  *buffer = nullptr;
  std::lock_guard<std::mutex> l(d->mu_);
  --d->buffers_out_;
  d->puts_.push_back(std::move(put));
  return SUCCESS;
}

int32 PipeDouble::notify_dispatch_data_finish(DATA_PIPE *pipe) {
  PipeDouble *d = of(pipe);
  RANGE next;
  {
    std::lock_guard<std::mutex> l(d->mu_);
    ++d->finishes_;
    // The notice is counted even when the script has run out, and each notice hands out at most
    // one range.
    if (d->script_.empty()) return SUCCESS;
    next = d->script_.front();
    d->script_.pop_front();
  }
  // Called with mu_ released, because the pipe may come straight back into the slots above, which
  // lock it.
  return d->change_ ? d->change_(pipe, &next) : SUCCESS;
}

int32 PipeDouble::get_file_type(DATA_PIPE *pipe) { return of(pipe)->file_type_; }

}  // namespace lumeo_test
