// The segment H.264 decoder driven as the engine drives it: a crafted engine record with the
// packet queues and one frame buffer, and the video thread's calls until no picture is left.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "player/base/oxa_base.h"
#include "player/control/dec_obj_info.h"
#include "player/decode/i264_dec.h"
#include "player/control/oxa_player.h"
#include "player/control/oxa_queue.h"
#include "support/packet_queues.h"

namespace lumeo_test {

// The engine record the decoder sees, with one frame buffer sized as the engine sizes it for the
// requested frame type.
struct Engine {
  DEC_OBJ_INFO obj{};
  lumeo_test::PacketQueues q;
  OXA_QUEUE *audio_frames = queue_create_new(20);
  std::vector<uint8> buffer;
  OXA_VIDEO_FRAME frame{};
  Engine() {
    obj.video_packets = q.v;
    obj.audio_packets = q.a;
    obj.subtitle_packets = q.s;
    obj.audio_frames = audio_frames;
    obj.decoder = this;
    obj.last_decoded_video_time.store(-1);
  }
  ~Engine() { queue_destory_new(audio_frames); }
  static int32 provide(void *engine, OXA_VIDEO_FRAME **out, int32) {
    Engine *e = static_cast<Engine *>(static_cast<DEC_OBJ_INFO *>(engine)->decoder);
    *out = &e->frame;
    return 0;
  }
};

struct Picture {
  std::string bytes;
  int64 time;
};

struct Driven {
  std::vector<Picture> pictures;
  std::vector<int32> segment_counts;  // of each segment as it becomes current
  std::vector<int64> failed_times;    // video times a failed segment passed
};

inline void free_all(OXA_QUEUE *q) {
  while (void *p = queue_pop_new(q)) ffmpeg_dec_free_packet(p);
}

// The video thread's calls until the decoder has no picture left; the control thread's
// "prepare while waiting" call each round. Sound packets are dropped as they come.
inline Driven drive(I264_DEC *d, Engine &e, const std::function<void(I264_DEC *)> &on_switch = nullptr,
             size_t max_pictures = SIZE_MAX, bool keep_bytes = true) {
  Driven run;
  int32 planes[5] = {};
  i264_dec_get_value(d, 0, planes);
  e.buffer.assign(static_cast<size_t>(oxa_frame_pool_size(planes[0], planes[1], planes + 2, d->req_type)), 0);
  e.frame.buffer = e.buffer.data();
  int32 current = d->current.load();
  for (;;) {
    i264_dec_call_func(d, 3);
    free_all(e.q.a);
    free_all(e.q.s);
    OXA_VIDEO_FRAME *f = i264_dec_decode_next_video_frame(d, nullptr, Engine::provide, &e.obj);
    int32 now = d->current.load();
    if (now != current) {
      current = now;
      run.segment_counts.push_back(d->segments[now].sample_count.load());
      if (on_switch) on_switch(d);
    }
    if (f) {
      std::string bytes = keep_bytes ? std::string(reinterpret_cast<char *>(f->buffer), static_cast<size_t>(f->length)) : "";
      run.pictures.push_back({std::move(bytes), f->time});
    } else if (d->segments[now].failed.load() && e.obj.last_decoded_video_time.load() != -1) {
      run.failed_times.push_back(e.obj.last_decoded_video_time.load());
    }
    int32 left = 1;
    if (i264_dec_get_value(d, OXA_DEC_VALUE_PICTURES_LEFT, &left) != 0 || !left) break;
    if (run.pictures.size() >= max_pictures) break;
    if (!f) oxa_sleep(1000);
  }
  return run;
}

}  // namespace lumeo_test
