// The parameter block a caller's thread hands to a handler on the engine thread: the call event the
// caller waits on, the handler's result, and the call's own argument record.
#pragma once

#include "platform/sd_types.h"
#include "platform/loop/sevent.h"

typedef struct tagEC_CALL_BLOCK {
  SEVENT_HANDLE _event;  // a copy of the engine's call event, filled by the post
  int32 _result;
  void *_param;  // the call's argument record (one record type per call)
} EC_CALL_BLOCK;

typedef void (*ec_call_handler)(void *block);

// A handler's last act: store the result and wake the caller. Blocks of calls nobody waits for
// carry no event and are only written.
void ec_call_answer(EC_CALL_BLOCK *block, int32 result);
