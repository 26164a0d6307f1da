// The table is refilled on every init: the OS version and a hardware H.264 reader pick the
// implementation.
#include "player/decode/dec_proxy.h"

#include <atomic>
#include <cstring>

#include "player/base/oxa_base.h"
#include "player/decode/ffmpeg_dec.h"
#include "player/decode/ffmpeg_log.h"

// Routes the engine's decoder calls to one implementation through a global table of function
// pointers. dec_init silences the library's log, has decoder_proxy_init copy the chosen table into
// mif_dec_proxy, and then calls that table's init. The table is all null before this, and the
// dec_* calls do not check it, so dec_init must come first. A decoder must be used with the table
// that created it, so do not init again while one is open or another thread is calling.
MIF_DEC_PROXY mif_dec_proxy;

namespace {

// The entries are positional and must follow the field order of MIF_DEC_PROXY, the leading null
// being its reserved slot. Neighbours of the same type, such as get_width and get_height, can be
// swapped without the compiler noticing, so add a new slot at the same place in both.
const MIF_DEC_PROXY kSoftware = {
    nullptr,
    ffmpeg_dec_init,
    ffmpeg_dec_uninit,
    ffmpeg_dec_create,
    ffmpeg_dec_destroy,
    ffmpeg_dec_get_decoder_format,
    ffmpeg_dec_close,
    ffmpeg_dec_get_video_frame_type,
    ffmpeg_dec_set_dst_video_frame_type,
    ffmpeg_dec_get_info_offset,
    ffmpeg_dec_analyze_info,
    ffmpeg_dec_get_video_codec_id,
    ffmpeg_dec_get_audio_codec_id,
    ffmpeg_dec_get_bit_rate,
    ffmpeg_dec_get_file_size,
    ffmpeg_dec_get_width,
    ffmpeg_dec_get_height,
    ffmpeg_dec_get_fps,
    ffmpeg_dec_get_sample_rate,
    ffmpeg_dec_get_num_of_channels,
    ffmpeg_dec_get_length_by_seconds,
    ffmpeg_dec_get_pos_by_seconds,
    ffmpeg_dec_get_stream_info,
    ffmpeg_dec_seek,
    ffmpeg_dec_get_keytimes_by_filepos,
    ffmpeg_dec_get_filepos_by_keytimes,
    ffmpeg_dec_get_next_frame_offset,
    ffmpeg_dec_get_next_frame_size,
    ffmpeg_dec_get_decoded_frame_length,
    ffmpeg_dec_set_blocked_start_func,
    ffmpeg_dec_set_blocked_end_func,
    ffmpeg_dec_get_buffered_percents,
    ffmpeg_dec_do_test,
    ffmpeg_dec_decode_next_video_frame,
    ffmpeg_dec_decode_next_audio_frame,
    ffmpeg_dec_decode_next_subtitle_frame,
    ffmpeg_dec_separate_packet,
    ffmpeg_dec_free_packet,
    ffmpeg_dec_get_packet_ts,
    ffmpeg_dec_call_func,
    ffmpeg_dec_get_value,
};

// Only the pointer is kept, so a registered table must stay alive. Registering changes nothing
// until the next decoder_proxy_init copies the table.
std::atomic<const MIF_DEC_PROXY *> g_new_table{nullptr};

}  // namespace

const MIF_DEC_PROXY *ffmpeg_dec_table() { return &kSoftware; }

void decoder_proxy_register_new_table(const MIF_DEC_PROXY *table) { g_new_table.store(table); }

const MIF_DEC_PROXY *decoder_proxy_new_table() { return g_new_table.load(); }

int32 decoder_proxy_init() {
  memset(&mif_dec_proxy, 0, sizeof mif_dec_proxy);
  const MIF_DEC_PROXY *chosen = &kSoftware;
  // Loaded once, so that the checks and the copy below see the same table even if another is
  // registered meanwhile.
  const MIF_DEC_PROXY *newer = g_new_table.load();
  // The segment H.264 table needs a hardware reader behind the host's asset reader.
  bool usable = newer && (newer != i264_dec_table() || oxa_has_hardware_h264_reader());
  // Both conditions must hold; otherwise the software table chosen above stands.
  if (oxa_version_cmp(oxa_get_os_version(), "4.1") >= 0 && usable) chosen = newer;
  mif_dec_proxy = *chosen;
  mif_dec_proxy.reserved = nullptr;
  // Overrides the chosen table's own entry: whichever implementation is in use, packets are
  // released as FFmpeg packets. A table whose packets are of another kind would break here.
  mif_dec_proxy.free_packet = ffmpeg_dec_free_packet;
  return 0;
}

// Returns whatever the chosen table's init returns, which is 1 for the software decoder, not 0.
int32 dec_init(void *io_table) {
  // Before any media is opened: the library writes to stderr on its own otherwise.
  ffmpeg_log_gate();
  decoder_proxy_init();
  return mif_dec_proxy.init(io_table);
}

// From here on each call passes its arguments and result through unchanged. The handle is opaque
// to this layer, and what a null one does is up to the implementation.
void *dec_create(int32 kind, const char *path, void *engine) { return mif_dec_proxy.create(kind, path, engine); }
int32 dec_destroy(void *dec) { return mif_dec_proxy.destroy(dec); }
int32 dec_get_decoder_format(void *dec) { return mif_dec_proxy.get_decoder_format(dec); }
int32 dec_close(void *dec) { return mif_dec_proxy.close(dec); }
int32 dec_get_video_frame_type(void *dec) { return mif_dec_proxy.get_video_frame_type(dec); }
int32 dec_set_dst_video_frame_type(void *dec, int32 type) { return mif_dec_proxy.set_dst_video_frame_type(dec, type); }
int32 dec_analyze_info(void *dec) { return mif_dec_proxy.analyze_info(dec); }
int32 dec_get_video_codec_id(void *dec) { return mif_dec_proxy.get_video_codec_id(dec); }
int32 dec_get_audio_codec_id(void *dec) { return mif_dec_proxy.get_audio_codec_id(dec); }
int32 dec_get_bit_rate(void *dec) { return mif_dec_proxy.get_bit_rate(dec); }
int64 dec_get_file_size(void *dec) { return mif_dec_proxy.get_file_size(dec); }
int32 dec_get_width(void *dec) { return mif_dec_proxy.get_width(dec); }
int32 dec_get_height(void *dec) { return mif_dec_proxy.get_height(dec); }
int32 dec_get_sample_rate(void *dec) { return mif_dec_proxy.get_sample_rate(dec); }
int32 dec_get_num_of_channels(void *dec) { return mif_dec_proxy.get_num_of_channels(dec); }
int64 dec_get_length_by_seconds(void *dec) { return mif_dec_proxy.get_length_by_seconds(dec); }
int32 dec_get_stream_info(void *dec, int32 *video, int32 *audio, int32 *subtitle) {
  return mif_dec_proxy.get_stream_info(dec, video, audio, subtitle);
}
int64 dec_seek(void *dec, int64 seconds) { return mif_dec_proxy.seek(dec, seconds); }
int64 dec_get_keytimes_by_filepos(void *dec, int64 position) {
  return mif_dec_proxy.get_keytimes_by_filepos(dec, position);
}
int32 dec_set_blocked_start_func(void *dec, void *func, void *user) {
  return mif_dec_proxy.set_blocked_start_func(dec, func, user);
}
int32 dec_set_blocked_end_func(void *dec, void *func, void *user) {
  return mif_dec_proxy.set_blocked_end_func(dec, func, user);
}
int32 dec_get_buffered_percents(void *dec) { return mif_dec_proxy.get_buffered_percents(dec); }
// The provider and engine are handed on together, because the provider takes the engine object as
// its first argument.
OXA_VIDEO_FRAME *dec_decode_next_video_frame(void *dec, void *packet, OXA_FRAME_BUFFER_PROVIDER provider,
                                             void *engine) {
  return mif_dec_proxy.decode_next_video_frame(dec, packet, provider, engine);
}
OXA_MEDIA_FRAME *dec_decode_next_audio_frame(void *dec, void *packet) {
  return mif_dec_proxy.decode_next_audio_frame(dec, packet);
}
OXA_MEDIA_FRAME *dec_decode_next_subtitle_frame(void *dec, void *packet) {
  return mif_dec_proxy.decode_next_subtitle_frame(dec, packet);
}
int32 dec_separate_packet(void *dec, OXA_QUEUE *video, OXA_QUEUE *audio, OXA_QUEUE *subtitle) {
  return mif_dec_proxy.separate_packet(dec, video, audio, subtitle);
}
// Takes no decoder, so a queued packet can be released without knowing which decoder it came from.
int32 dec_free_packet(void *packet) { return mif_dec_proxy.free_packet(packet); }
int32 dec_get_packet_ts(void *dec, void *packet, int64 *out_time) {
  return mif_dec_proxy.get_packet_ts(dec, packet, out_time);
}
int32 dec_call_func(void *dec, int32 command) { return mif_dec_proxy.call_func(dec, command); }
int32 dec_get_value(void *dec, int32 key, void *out) { return mif_dec_proxy.get_value(dec, key, out); }
