// The three packet queues the player's separate-packet fills (video, audio, subtitle), sized as the
// engine sizes them; whatever is left in them is freed with the queues.
#pragma once

#include "player/decode/ffmpeg_dec.h"
#include "player/control/oxa_queue.h"

namespace lumeo_test {

struct PacketQueues {
  OXA_QUEUE *v = queue_create_new(200), *a = queue_create_new(2000), *s = queue_create_new(200);
  PacketQueues() = default;
  PacketQueues(const PacketQueues &) = delete;
  PacketQueues &operator=(const PacketQueues &) = delete;
  ~PacketQueues() {
    for (OXA_QUEUE *q : {v, a, s}) {
      while (void *p = queue_pop_new(q)) ffmpeg_dec_free_packet(p);
      queue_destory_new(q);
    }
  }
};

}  // namespace lumeo_test
