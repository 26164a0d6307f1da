// Size-class allocator over the VOD buffer. Free blocks are chained through their own first bytes,
// so the lists need no memory of their own.
#include "engine/vod/vdm_data_buffer.h"

#include "platform/mem/mempool.h"
#include "platform/mem/sd_range.h"
#include "platform/sd_errcode.h"

namespace {

struct FREE_BLOCK {
  FREE_BLOCK *_next;
};

struct VDM_BUFFER {
  uint32 _size;  // bytes, whole units
  char *_region;
  uint64 _cut;
  uint64 _in_use;
  FREE_BLOCK *_free[VDM_SIZE_CLASSES + 1];
};

VDM_BUFFER g_vdm_buffer = {uint32(VDM_DEFAULT_BUFFER_UNITS) * DEFAULT_DATA_UNIT_SIZE, nullptr, 0, 0, {}};

uint32 _unit(void) { return get_data_unit_size(); }

// 0 when the length has no class.
uint32 _class_of(uint32 length) {
  const uint64 units = (uint64(length) + _unit() - 1) / _unit();
  return units >= 1 && units <= VDM_SIZE_CLASSES ? uint32(units) : 0;
}

}  // namespace

int32 vdm_buffer_init(void) {
  g_vdm_buffer = VDM_BUFFER{VDM_DEFAULT_BUFFER_UNITS * _unit(), nullptr, 0, 0, {}};
  return SUCCESS;
}

int32 vdm_buffer_uninit(void) {
  if (g_vdm_buffer._region != nullptr) sd_free_extent_mem_to_os(g_vdm_buffer._region, g_vdm_buffer._size);
  return vdm_buffer_init();
}

int32 vdm_set_vod_buffer_size(int32 bytes) {
  if (g_vdm_buffer._region != nullptr) return VDM_ERR_BUFFER_ALLOCATED;
  if (bytes < int32(VDM_MIN_BUFFER_BYTES)) return VDM_ERR_BUFFER_TOO_SMALL;
  g_vdm_buffer._size = uint32(bytes) / _unit() * _unit();
  return SUCCESS;
}

int32 vdm_get_vod_buffer_size(uint32 *bytes) {
  *bytes = g_vdm_buffer._size;
  return SUCCESS;
}

int32 vdm_vod_malloc_vod_buffer(void) {
  if (g_vdm_buffer._region != nullptr) return SUCCESS;
  void *region = nullptr;
  int32 ret = sd_get_extent_mem_from_os(g_vdm_buffer._size, &region);
  if (ret != SUCCESS) return ret;
  g_vdm_buffer._region = static_cast<char *>(region);
  return SUCCESS;
}

BOOL vdm_is_buffer_alloced(void) { return g_vdm_buffer._region != nullptr; }

int32 vdm_malloc_data_buffer(uint32 length, char **buffer) {
  *buffer = nullptr;
  const uint32 cls = _class_of(length);
  if (cls == 0) return VDM_ERR_BAD_CLASS;
  const uint64 bytes = uint64(cls) * _unit();
  FREE_BLOCK *block = g_vdm_buffer._free[cls];
  if (block != nullptr) {
    g_vdm_buffer._free[cls] = block->_next;
    *buffer = reinterpret_cast<char *>(block);
  } else {
    if (g_vdm_buffer._region == nullptr) return OUT_OF_MEMORY;
    if (g_vdm_buffer._cut >= g_vdm_buffer._size) return VDM_ERR_ALLOC_LIMIT;
    if (bytes > g_vdm_buffer._size - g_vdm_buffer._cut) return OUT_OF_MEMORY;
    *buffer = g_vdm_buffer._region + g_vdm_buffer._cut;
    g_vdm_buffer._cut += bytes;
  }
  g_vdm_buffer._in_use += bytes;
  return SUCCESS;
}

// A freed block always goes back to its list: it can never return to the system on its own, so
// one left out would be lost for the rest of the run.
int32 vdm_free_data_buffer(char *buffer, uint32 length) {
  const uint32 cls = _class_of(length);
  if (buffer == nullptr || cls == 0) return VDM_ERR_BAD_CLASS;
  FREE_BLOCK *block = reinterpret_cast<FREE_BLOCK *>(buffer);
  block->_next = g_vdm_buffer._free[cls];
  g_vdm_buffer._free[cls] = block;
  g_vdm_buffer._in_use -= uint64(cls) * _unit();
  return SUCCESS;
}

void vdm_get_vod_buffer_usage(uint64 *cut, uint64 *in_use) {
  *cut = g_vdm_buffer._cut;
  *in_use = g_vdm_buffer._in_use;
}
