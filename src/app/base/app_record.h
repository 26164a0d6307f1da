// Zeroed application records made and freed with the shell's step trace.
#pragma once

#include "app/base/app_trace.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"

// `null_code` for a null out pointer; the allocator's code with a null *out on failure.
template <class T>
int32 app_record_make(T **out, const char *step, int32 null_code) {
  if (out == nullptr) return null_code;
  void *object = nullptr;
  *out = nullptr;
  SD_CHECK(sd_calloc(sizeof(T), &object));
  *out = static_cast<T *>(object);
  app_trace(step);
  return SUCCESS;
}

inline int32 app_record_drop(void *object, const char *step, int32 null_code) {
  if (object == nullptr) return null_code;
  app_trace(step);
  return sd_free(object);
}
