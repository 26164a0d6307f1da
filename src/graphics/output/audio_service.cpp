// PCM output over OpenAL-soft. The process has one device and context; each handle owns a source
// and a ring of buffers. OpenAL-soft chooses its backend once per process, so when neither the
// user nor a config file names one and no sound output can be reached, the null backend is chosen
// before the first OpenAL call: the player then keeps its clock without a sound card.
#include "graphics/output/audio_service.h"

#include <al.h>
#include <alc.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/console.h"
#include "platform/mem/mempool.h"
#include "player/base/oxa_base.h"

// Copies PCM blocks into a ring of OpenAL buffers, queues them on one source and derives the
// playback clock from the buffers that finished. m_head is the next slot to fill and m_tail the
// oldest one queued; finished buffers are taken off when a block is queued, the clock is read or a
// caller asks. Methods ending in _locked expect m_lock to be held, as the mutex is not recursive,
// while g_audio_lock guards the device and context. Destroy handles before uninit_audio_service,
// since their destructors still call OpenAL.
std::atomic<float> m_play_speed{1.0f};

namespace {

std::mutex g_audio_lock;
ALCdevice *g_audio_device = nullptr;
ALCcontext *g_audio_context = nullptr;
int32 g_audio_init = 0;
bool g_backend_chosen = false;

// NaN fails the comparison too, so it is refused like 0 or 2.5, and callers fall back to 1.0.
bool _speed_in_range(float speed) { return speed > 0.0f && speed <= 2.0f; }

bool _path_exists(const std::string &path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

// ALSA playback nodes end in p, as in pcmC0D0p, so a card that only captures does not count.
// PULSE_SERVER is taken at its word, and the sockets are looked for but not connected to.
bool _sound_output_reachable() {
  glob_t found;
  bool card = glob("/dev/snd/pcmC*D*p", 0, nullptr, &found) == 0 && found.gl_pathc > 0;
  globfree(&found);
  if (card || getenv("PULSE_SERVER") != nullptr) return true;
  std::string run;
  // Without XDG_RUNTIME_DIR, user id 1000 gives /run/user/1000.
  if (const char *xdg = getenv("XDG_RUNTIME_DIR")) run = xdg;
  else run = "/run/user/" + std::to_string(getuid());
  return _path_exists(run + "/pulse/native") || _path_exists(run + "/pipewire-0");
}

// Runs under g_audio_lock, which guards the flag. The decision stands for the process: a later
// init does not look for a sound card again.
void _choose_backend_once() {
  if (g_backend_chosen) return;
  g_backend_chosen = true;
  if (getenv("ALSOFT_DRIVERS") != nullptr || getenv("ALSOFT_CONF") != nullptr) return;
  if (!_sound_output_reachable()) setenv("ALSOFT_DRIVERS", "null", 0);
}

}  // namespace

// Odd parameters are replaced, not refused: rate 0 becomes 44100, 6 channels become 1, 24 bits
// become 16.
bool audio_service_impl::init(int32 rate, int32 channels, int32 bits) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_frequency = rate == 0 ? 44100 : rate;
  m_curfrequency = m_frequency;
  m_channels = (channels == 1 || channels == 2) ? channels : 1;
  m_bits = bits == 8 ? 8 : 16;
  m_volume = 100;
  _set_format_locked();
  m_used_buffer = 0;
  m_source = 0;
  m_head = 0;
  m_tail = 0;
  m_render_flag = 0;
  m_total_buffers = AUDIO_RING_SLOTS;
  for (int64 &ts : m_ts) ts = 0;
  void *names = nullptr;
  if (sd_malloc(sizeof(uint32) * AUDIO_RING_SLOTS, &names) != 0) return false;
  m_buffers = static_cast<uint32 *>(names);
  for (int32 i = 0; i < AUDIO_RING_SLOTS; i++) m_buffers[i] = 0;
  // OpenAL keeps an error until it is read, so an older one is cleared first; otherwise
  // check_error would blame it on the next call.
  alGetError();
  alGenBuffers(AUDIO_RING_SLOTS, m_buffers);
  if (!check_error()) {
    sd_free(m_buffers);
    m_buffers = nullptr;
    return false;
  }
  alGetError();
  alGenSources(1, &m_source);
  // m_buffers stays set for the destructor to release, and m_has_source stays false so that it
  // leaves the source alone.
  if (!check_error()) return false;
  m_has_source = true;
  return true;
}

// The source is flushed and deleted before the buffers, because OpenAL refuses to delete a buffer
// that is still queued on a source.
audio_service_impl::~audio_service_impl() {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_has_source) {
    _flush_locked();
    alDeleteSources(1, &m_source);
  }
  if (m_buffers != nullptr) {
    alDeleteBuffers(AUDIO_RING_SLOTS, m_buffers);
    sd_free(m_buffers);
  }
  alGetError();
}

// Reading the error also resets it, so asking twice about one failure gives true the second time.
bool audio_service_impl::check_error() {
  switch (alGetError()) {
    case AL_NO_ERROR: return true;
    case AL_INVALID_NAME: sd_console("Invalid name passed\n"); return false;
    case AL_INVALID_ENUM: sd_console("Invalid enum was passed\n"); return false;
    case AL_INVALID_VALUE: sd_console("Invalid buffer value\n"); return false;
    case AL_INVALID_OPERATION: sd_console("The requested operation is no valid\n"); return false;
    case AL_OUT_OF_MEMORY: sd_console("Not enough memory\n"); return false;
    default: return false;
  }
}

// 0 when nothing failed (also when nothing had finished), 1 on an OpenAL error.
int32 audio_service_impl::_release_locked() {
  ALint processed = 0;
  alGetError();
  alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
  if (!check_error()) return 1;
  if (processed <= 0) return 0;
  ALuint names[AUDIO_RING_SLOTS];
  if (processed > AUDIO_RING_SLOTS) processed = AUDIO_RING_SLOTS;
  alSourceUnqueueBuffers(m_source, processed, names);
  if (!check_error()) return 1;
  // Buffers finish in queue order, so the returned names are not needed and the count alone moves
  // the tail: 98 plus 5 wraps to 3.
  m_tail = (m_tail + static_cast<uint32>(processed)) % AUDIO_RING_SLOTS;
  // Tells get_ts that the slot before m_tail now belongs to a finished buffer.
  m_render_flag = 1;
  return 0;
}

int32 audio_service_impl::release_processed_buffers() {
  std::lock_guard<std::mutex> guard(m_lock);
  return _release_locked();
}

int32 audio_service_impl::play_audio_buffer(const void *data, int32 length, int64 ts) {
  if (data == nullptr || length <= 0) return 1;
  std::lock_guard<std::mutex> guard(m_lock);
  // A stopped source restarts at the front of its queue, so finished buffers left there would be
  // heard again. Taking them off also frees slots for reuse.
  _release_locked();
  alGetError();
  // With all slots still queued, m_head points at a buffer in use; OpenAL rejects the refill and
  // the caller gets 1. The sample rate is fixed at this point, so a speed change affects only
  // blocks filled later.
  alBufferData(m_buffers[m_head], m_format, data, length, m_curfrequency);
  if (!check_error()) return 1;
  alSourceQueueBuffers(m_source, 1, &m_buffers[m_head]);
  if (!check_error()) return 1;
  m_ts[m_head] = ts;
  // Moves only after both OpenAL calls succeeded, so a failed block leaves its slot to the next
  // one.
  m_head = (m_head + 1) % AUDIO_RING_SLOTS;
  // Starts the first block, restarts a source that ran dry, and also resumes a paused one.
  if (!_is_playing_locked()) alSourcePlay(m_source);
  return 0;
}

bool audio_service_impl::_is_playing_locked() {
  ALint state = 0;
  alGetError();
  alGetSourcei(m_source, AL_SOURCE_STATE, &state);
  return check_error() && state == AL_PLAYING;
}

bool audio_service_impl::is_playing() {
  std::lock_guard<std::mutex> guard(m_lock);
  return _is_playing_locked();
}

void audio_service_impl::replay() {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!_is_playing_locked()) alSourcePlay(m_source);
}

void audio_service_impl::pause() {
  std::lock_guard<std::mutex> guard(m_lock);
  if (_is_playing_locked()) alSourcePause(m_source);
}

int32 audio_service_impl::_flush_locked() {
  alGetError();
  // Stopping marks every queued buffer as processed, which lets them all be unqueued below.
  alSourceStop(m_source);
  oxa_sleep(50000);
  ALint queued = 0;
  alGetSourcei(m_source, AL_BUFFERS_QUEUED, &queued);
  if (queued > AUDIO_RING_SLOTS) queued = AUDIO_RING_SLOTS;
  if (queued > 0) {
    ALuint names[AUDIO_RING_SLOTS];
    alSourceUnqueueBuffers(m_source, queued, names);
  }
  // On an error the indices and timestamps keep their old values.
  if (!check_error()) return 1;
  m_used_buffer = 0;
  // Until a new block fills slot 0, get_ts answers -1.
  for (int64 &ts : m_ts) ts = -1;
  m_head = 0;
  m_tail = 0;
  m_render_flag = 0;
  return 0;
}

int32 audio_service_impl::empty_buffer_queue() {
  std::lock_guard<std::mutex> guard(m_lock);
  return _flush_locked();
}

int32 audio_service_impl::set_volume(int32 volume) {
  if (volume < 0) volume = 0;
  if (volume > 100) volume = 100;
  std::lock_guard<std::mutex> guard(m_lock);
  alGetError();
  alSourcef(m_source, AL_GAIN, static_cast<float>(volume) / 100.0f);
  if (!check_error()) return 1;
  // Remembered only once OpenAL has accepted the gain; volume 50 is gain 0.5.
  m_volume = volume;
  return 0;
}

int32 audio_service_impl::get_volume() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_volume;
}

// Changing m_channels or m_bits has no effect on queued data until this recomputes m_format, so
// set_format must follow those setters.
void audio_service_impl::_set_format_locked() {
  if (m_bits == 16) {
    if (m_channels == 2) m_format = AL_FORMAT_STEREO16;
    else if (m_channels == 1) m_format = AL_FORMAT_MONO16;
  } else if (m_bits == 8) {
    if (m_channels == 2) m_format = AL_FORMAT_STEREO8;
    else if (m_channels == 1) m_format = AL_FORMAT_MONO8;
  } else {
    m_format = AL_FORMAT_MONO16;
  }
}

void audio_service_impl::set_format() {
  std::lock_guard<std::mutex> guard(m_lock);
  _set_format_locked();
}

int32 audio_service_impl::get_frequency() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_curfrequency;
}

int32 audio_service_impl::get_channels() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_channels;
}

int32 audio_service_impl::get_bits() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_bits;
}

// Reading the clock also frees finished slots. Before anything has finished it returns slot 0: 0
// after init, or the first block's timestamp once that is queued.
int64 audio_service_impl::get_ts() {
  std::lock_guard<std::mutex> guard(m_lock);
  if (_release_locked() != 0) return -1;
  if (m_render_flag == 0) return m_ts[0];
  // Adding the ring size first keeps the unsigned index from going below zero: tail 0 gives slot
  // 99, tail 3 gives slot 2.
  return m_ts[(m_tail + AUDIO_RING_SLOTS - 1) % AUDIO_RING_SLOTS];
}

int32 audio_service_impl::get_frame_count() {
  std::lock_guard<std::mutex> guard(m_lock);
  ALint queued = 0;
  ALint processed = 0;
  alGetError();
  alGetSourcei(m_source, AL_BUFFERS_QUEUED, &queued);
  alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
  if (!check_error()) return -1;
  // Counts blocks not yet played to the end, the current one included: 5 queued with 2 processed
  // gives 3.
  return queued - processed;
}

int32 audio_service_impl::get_play_state() { return is_playing() ? 1 : 0; }

void audio_service_impl::set_frequency(int32 rate) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_frequency = rate == 0 ? 44100 : rate;
  float speed = m_play_speed.load();
  // The global can be written without going through set_play_speed, so it is checked again and
  // repaired here.
  if (!_speed_in_range(speed)) {
    speed = 1.0f;
    m_play_speed.store(speed);
  }
  m_curfrequency = static_cast<int32>(speed * static_cast<float>(m_frequency));
}

void audio_service_impl::set_play_speed(float speed) {
  if (!_speed_in_range(speed)) speed = 1.0f;
  m_play_speed.store(speed);
  std::lock_guard<std::mutex> guard(m_lock);
  // Speed works by declaring a higher or lower sample rate: 1.5 at 44100 gives 66150, so pitch
  // changes along with tempo.
  m_curfrequency = static_cast<int32>(speed * static_cast<float>(m_frequency));
}

void audio_service_impl::set_channels(int32 channels) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_channels = (channels == 1 || channels == 2) ? channels : 1;
}

void audio_service_impl::set_bits(int32 bits) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_bits = bits == 8 ? 8 : 16;
}

int32 init_audio_service() {
  sd_console("init_audio_service \n");
  std::lock_guard<std::mutex> guard(g_audio_lock);
  // Repeated calls share the open device instead of opening another.
  if (g_audio_init) return 0;
  _choose_backend_once();
  ALCdevice *device = alcOpenDevice(nullptr);
  if (device == nullptr) return 1;
  ALCcontext *context = alcCreateContext(device, nullptr);
  if (context == nullptr) {
    alcCloseDevice(device);
    return 1;
  }
  alcMakeContextCurrent(context);
  g_audio_device = device;
  g_audio_context = context;
  // Only a working service counts as started, so the next create tries again after a failure.
  g_audio_init = 1;
  return 0;
}

void uninit_audio_service() {
  sd_console("uninit_audio_service \n");
  std::lock_guard<std::mutex> guard(g_audio_lock);
  g_audio_init = 0;
  // The context must stop being current before it is destroyed, and be destroyed before its device
  // is closed.
  alcMakeContextCurrent(nullptr);
  if (g_audio_context != nullptr) alcDestroyContext(g_audio_context);
  if (g_audio_device != nullptr) alcCloseDevice(g_audio_device);
  g_audio_context = nullptr;
  g_audio_device = nullptr;
}

AUDIO_SERVICE *create_audio_service(int32 rate, int32 channels, int32 bits) {
  int32 initialised;
  {
    // The lock is dropped before init_audio_service, which takes it itself. If two threads both
    // read 0 here, the second finds the flag set inside and returns.
    std::lock_guard<std::mutex> guard(g_audio_lock);
    initialised = g_audio_init;
  }
  sd_console("create_audio_service g_audio_init = %d\n", initialised);
  if (!initialised) init_audio_service();
  void *mem = nullptr;
  if (sd_malloc(sizeof(AUDIO_SERVICE), &mem) != 0) return nullptr;
  AUDIO_SERVICE *h = static_cast<AUDIO_SERVICE *>(mem);
  h->rate = rate;
  h->channels = channels;
  h->bits = bits;
  h->impl = nullptr;
  void *obj = nullptr;
  if (sd_malloc(sizeof(audio_service_impl), &obj) == 0) {
    // Pool memory is raw, so the object is constructed in place and its destructor called by hand
    // before sd_free, also when init fails.
    audio_service_impl *impl = new (obj) audio_service_impl();
    if (impl->init(rate, channels, bits)) {
      h->impl = impl;
    } else {
      impl->~audio_service_impl();
      sd_free(obj);
    }
  }
  // The handle comes back even without an impl; the other calls test for that and return an error
  // or do nothing.
  return h;
}

int32 destroy_audio_service(AUDIO_SERVICE *h) {
  if (h == nullptr) return 0;
  if (h->impl != nullptr) {
    h->impl->~audio_service_impl();
    sd_free(h->impl);
  }
  sd_free(h);
  return 0;
}

int64 get_audio_service_ts(AUDIO_SERVICE *h) {
  if (h == nullptr || h->impl == nullptr) return -1;
  return h->impl->get_ts();
}

int32 get_audio_service_frame_count(AUDIO_SERVICE *h) {
  if (h == nullptr || h->impl == nullptr) return -1;
  return h->impl->get_frame_count();
}

int32 get_audio_service_play_state(AUDIO_SERVICE *h) {
  if (h == nullptr || h->impl == nullptr) return -1;
  return h->impl->get_play_state();
}

void set_audio_service_samplerate(AUDIO_SERVICE *h, int32 rate) {
  if (h == nullptr || h->impl == nullptr) return;
  h->impl->set_frequency(rate);
  h->impl->set_format();
  h->rate = rate;
}

void set_audio_service_channels(AUDIO_SERVICE *h, int32 channels) {
  if (h == nullptr || h->impl == nullptr) return;
  h->impl->set_channels(channels);
  // Without this the next block would still be filled with the old channel layout.
  h->impl->set_format();
  h->channels = channels;
}

void set_audio_service_volume(AUDIO_SERVICE *, int32) {}

int32 play_audio_buffer(AUDIO_SERVICE *h, const void *data, int32 length, int64 ts) {
  if (h == nullptr || h->impl == nullptr) return 1;
  return h->impl->play_audio_buffer(data, length, ts);
}

void empty_audio_buffer(AUDIO_SERVICE *h) {
  if (h == nullptr || h->impl == nullptr) return;
  h->impl->empty_buffer_queue();
}

void replay_audio_service(AUDIO_SERVICE *h) {
  if (h == nullptr || h->impl == nullptr) return;
  h->impl->replay();
}

void pause_audio_service(AUDIO_SERVICE *h) {
  if (h == nullptr || h->impl == nullptr) return;
  h->impl->pause();
}

// The speed also lands in the shared m_play_speed, so other handles pick it up at their next
// sample rate change.
void set_audio_service_play_speed(AUDIO_SERVICE *h, float speed) {
  if (h == nullptr || h->impl == nullptr) return;
  h->impl->set_play_speed(speed);
}
