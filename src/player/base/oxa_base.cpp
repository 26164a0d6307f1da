// The engine's base services over POSIX.
#include "player/base/oxa_base.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <set>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sched.h>
#include <semaphore.h>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/custom_fun.h"
#include "platform/device/device_facts.h"

namespace {

// Gives the player engine its threads, locks, time, files and strings by forwarding to pthreads,
// POSIX and the C library, with overrides for the clock, the thread starter and the device facts.
// Getters look at an override first and fall back to the system or the platform record. When the
// virtual clock and scheduling are both on, sleeping engine threads file their deadlines in
// g_schedule and wait there. A driver then calls oxa_clock_step repeatedly, and each call moves
// g_clock_now towards the next deadline once the live threads are all sleeping or joining.
std::atomic<int32> g_vft{0};
std::atomic<bool> g_clock_virtual{false};
std::atomic<int64> g_clock_now{0};
std::atomic<int32> g_cpu_override{0};
std::atomic<OXA_THREAD_STARTER> g_thread_starter{nullptr};

// Facts set by tests: a lock is cheaper to reason about than racing first calls with the setters.
std::mutex g_facts_lock;
// Built on first use by oxa_getcwd; an empty first byte means not built yet. g_os_version works
// the same way for an overridden version.
char g_home[1024];
char g_os_version[512];
std::string g_home_override;
std::string g_os_override;
int32 g_screen_w_override;
int32 g_screen_h_override;

// Scheduled virtual time: engine threads sleep on the virtual clock, and the clock moves only
// when every live engine thread is asleep or joining another, so work takes no time at all.
struct Schedule {
  // Guards live, joining and deadlines, and is the lock that waits on changed use. The flag on is
  // atomic as well because oxa_sleep reads it without the lock.
  std::mutex lock;
  std::condition_variable changed;
  std::atomic<bool> on{false};
  int32 live = 0;
  int32 joining = 0;
  // A multiset, since two threads may sleep until the same microsecond and each needs its own
  // entry.
  std::multiset<int64> deadlines;
};
Schedule g_schedule;
// Set by _thread_body alone, so threads not started through oxa_thread_create keep real sleeps and
// are not counted as joining.
thread_local bool t_engine_thread = false;

bool _scheduled() { return g_clock_virtual.load(std::memory_order_acquire) && t_engine_thread; }

// Takes back one count of live. It serves a finished thread and also a thread that could not be
// started.
void _schedule_thread_left() {
  std::lock_guard<std::mutex> guard(g_schedule.lock);
  g_schedule.live--;
  g_schedule.changed.notify_all();
}

void *_thread_body(void *arg) {
  OXA_THREAD *t = static_cast<OXA_THREAD *>(arg);
  t_engine_thread = true;
  void *result = t->entry(t->user);
  _schedule_thread_left();
  return result;
}

void _virtual_sleep(int64 microseconds) {
  std::unique_lock<std::mutex> guard(g_schedule.lock);
  // Worked out under the lock, so oxa_clock_step cannot move the clock between reading it and
  // filing the deadline. A negative duration counts as 0 and returns without waiting.
  int64 deadline = g_clock_now.load() + (microseconds > 0 ? microseconds : 0);
  auto it = g_schedule.deadlines.insert(deadline);
  g_schedule.changed.notify_all();
  g_schedule.changed.wait(guard, [&] { return g_clock_now.load() >= deadline || !g_schedule.on.load(); });
  // Erased by iterator, because erasing by value would also remove other threads sleeping until
  // the same time.
  g_schedule.deadlines.erase(it);
}

// Call with g_schedule.lock held. Deadlines already reached belong to threads that are waking, so
// they count as busy. With three live threads, one joining, deadlines 100 and 250 and the clock at
// 100, only two are waiting and the answer is false.
bool _all_waiting() {
  int64 now = g_clock_now.load();
  int32 asleep = g_schedule.joining;
  for (auto it = g_schedule.deadlines.upper_bound(now); it != g_schedule.deadlines.end(); ++it) asleep++;
  return g_schedule.live > 0 && asleep >= g_schedule.live;
}

// Copies src and a trailing "/" into dst, or leaves dst empty when it does not fit.
void _fill_home(char *dst, size_t size, const std::string &src) {
  // The 2 is for the slash and the terminator: a 1024-byte buffer takes a path of up to 1022
  // bytes.
  if (src.size() + 2 > size) {
    dst[0] = '\0';
    return;
  }
  memcpy(dst, src.data(), src.size());
  dst[src.size()] = '/';
  dst[src.size() + 1] = '\0';
}

std::string _default_home() {
  const char *env = getenv("LUMEO_HOME");
  if (env && *env) return env;
  const char *home = getenv("HOME");
  return std::string(home ? home : "") + "/.local/share/lumeo";
}

}  // namespace

// The record belongs to the caller until oxa_thread_join frees it. Entry and user are filled in
// before the start, because the new thread may read them at once.
OXA_THREAD *oxa_thread_create(OXA_THREAD_ENTRY entry, void *user) {
  OXA_THREAD *t = static_cast<OXA_THREAD *>(malloc(sizeof(OXA_THREAD)));
  if (!t) return nullptr;
  t->entry = entry;
  t->user = user;
  OXA_THREAD_STARTER starter = g_thread_starter.load();
  if (!starter) starter = pthread_create;
  {
    std::lock_guard<std::mutex> guard(g_schedule.lock);
    // Counted before the start: a quick thread could otherwise leave before it was counted, and
    // oxa_clock_step could see no live thread while one is starting.
    g_schedule.live++;
  }
  if (starter(&t->handle, nullptr, _thread_body, t) != 0) {
    _schedule_thread_left();
    free(t);
    return nullptr;
  }
  return t;
}

int32 oxa_thread_join(OXA_THREAD *thread, void **out_result) {
  if (!thread) return -1;
  void *result = nullptr;
  // Kept in a local so that the decrement matches the increment even if the clock mode changes
  // during the join.
  bool scheduled = _scheduled();
  if (scheduled) {
    std::lock_guard<std::mutex> guard(g_schedule.lock);
    // A joining thread counts as waiting; otherwise the clock would stand still while the thread
    // it waits for sleeps on it.
    g_schedule.joining++;
    g_schedule.changed.notify_all();
  }
  int rc = pthread_join(thread->handle, &result);
  if (scheduled) {
    std::lock_guard<std::mutex> guard(g_schedule.lock);
    g_schedule.joining--;
  }
  if (out_result) *out_result = result;
  free(thread);
  return rc;
}

void oxa_thread_set_priority(OXA_THREAD *, int32) {}

// Default attributes give a lock that is not recursive, so a thread must not lock it again while
// holding it.
void *oxa_mutex_create() {
  pthread_mutex_t *m = static_cast<pthread_mutex_t *>(malloc(sizeof(pthread_mutex_t)));
  if (!m) return nullptr;
  if (pthread_mutex_init(m, nullptr) != 0) {
    free(m);
    return nullptr;
  }
  return m;
}

void oxa_mutex_destroy(void *mutex) {
  if (!mutex) return;
  pthread_mutex_destroy(static_cast<pthread_mutex_t *>(mutex));
  free(mutex);
}

int32 oxa_mutex_lock(void *mutex) { return pthread_mutex_lock(static_cast<pthread_mutex_t *>(mutex)); }

int32 oxa_mutex_unlock(void *mutex) {
  return pthread_mutex_unlock(static_cast<pthread_mutex_t *>(mutex));
}

void *oxa_semaphore_create() {
  sem_t *s = static_cast<sem_t *>(malloc(sizeof(sem_t)));
  if (!s) return nullptr;
  // Private to this process and without units, so a blocking wait lasts until the first signal.
  if (sem_init(s, 0, 0) != 0) {
    free(s);
    return nullptr;
  }
  return s;
}

void oxa_semaphore_destroy(void *sem) {
  if (!sem) return;
  sem_destroy(static_cast<sem_t *>(sem));
  free(sem);
}

void oxa_semaphore_signal_n(void *sem, int32 n) {
  for (int32 i = 0; i < n; i++) sem_post(static_cast<sem_t *>(sem));
}

int32 oxa_semaphore_timeout_wait(void *sem, int32 timeout) {
  sem_t *s = static_cast<sem_t *>(sem);
  if (timeout == -1) {
    // A signal handler can interrupt the wait with EINTR; without the retry the caller would go on
    // without having taken a unit.
    while (sem_wait(s) != 0 && errno == EINTR) {
    }
  } else {
    // Whether a unit was taken is not reported, so callers have to check their own state
    // afterwards.
    sem_trywait(s);
  }
  return 0;
}

int32 oxa_sleep(int32 microseconds) {
  // Needs the virtual clock, an engine thread and scheduling together. In other cases the sleep
  // takes real time, even if the clock is virtual.
  if (_scheduled() && g_schedule.on.load()) {
    _virtual_sleep(microseconds);
    return 0;
  }
  return usleep(static_cast<useconds_t>(microseconds));
}

int64 oxa_get_time_in_microsecond() {
  if (g_clock_virtual.load(std::memory_order_acquire)) return g_clock_now.load();
  struct timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  // Nanoseconds are cut to whole microseconds: 3 s and 250000500 ns give 3250000.
  return static_cast<int64>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void oxa_clock_set_virtual(int64 microseconds) {
  // The time is stored before the flag is released, so a reader that sees the virtual clock on
  // also sees its starting time.
  g_clock_now.store(microseconds);
  g_clock_virtual.store(true, std::memory_order_release);
}

void oxa_clock_advance(int64 microseconds) { g_clock_now.fetch_add(microseconds); }

void oxa_clock_use_real() {
  // Scheduling is switched off first because that wakes the virtual sleepers; the clock flag alone
  // does not end their wait.
  oxa_clock_schedule(0);
  g_clock_virtual.store(false, std::memory_order_release);
}

void oxa_clock_schedule(int32 on) {
  // Changing the flag under the lock keeps a sleeper from missing the notification between testing
  // its condition and starting to wait.
  std::lock_guard<std::mutex> guard(g_schedule.lock);
  g_schedule.on.store(on != 0);
  g_schedule.changed.notify_all();
}

int32 oxa_clock_step(int64 limit, int32 wait_ms) {
  std::unique_lock<std::mutex> guard(g_schedule.lock);
  // Waits in real time for the threads to settle. Threads woken by the previous step count as busy
  // until they sleep, join or leave, so the clock cannot run ahead of them.
  if (!g_schedule.changed.wait_for(guard, std::chrono::milliseconds(wait_ms),
                                   [] { return g_schedule.live == 0 || _all_waiting(); })) {
    return -1;
  }
  if (g_schedule.live == 0) return 0;
  int64 now = g_clock_now.load();
  auto next = g_schedule.deadlines.upper_bound(now);
  // Threads that only join finish in real time: nothing to move the clock for.
  if (next == g_schedule.deadlines.end()) return 2;
  // With the clock at 1000, deadlines 4000 and 9000 and limit 5000, the first step goes to 4000.
  // If the woken thread then sleeps past 9000, the second goes to 5000 and a third gives 2.
  int64 to = *next < limit ? *next : limit;
  if (to <= now) return 2;
  g_clock_now.store(to);
  g_schedule.changed.notify_all();
  return 1;
}

// The platform's heap slot when one is set, so the engine's records run out of memory where the
// rest of the system does; its blocks are malloc's, so oxa_free and oxa_realloc stay libc's.
void *oxa_malloc(size_t size) {
  sd_heap_alloc_fn alloc = g_custom_fun.heap_alloc.load(std::memory_order_acquire);
  return alloc ? alloc(size) : malloc(size);
}
void *oxa_realloc(void *ptr, size_t size) { return realloc(ptr, size); }
void oxa_free(void *ptr) { free(ptr); }

// length must not be negative, as the cast would turn it into a huge size.
void *oxa_memset(void *buffer, int32 fill, int32 length) {
  return memset(buffer, fill & 0xFF, static_cast<size_t>(length));
}

void *oxa_memcpy(void *dst, const void *src, size_t n) { return memcpy(dst, src, n); }
int32 oxa_memcmp(const void *a, const void *b, size_t n) { return memcmp(a, b, n); }
size_t oxa_strlen(const char *s) { return strlen(s); }
char *oxa_strcpy(char *dst, const char *src) { return strcpy(dst, src); }
char *oxa_strcat(char *dst, const char *src) { return strcat(dst, src); }
int32 oxa_strcmp(const char *a, const char *b) { return strcmp(a, b); }
char *oxa_strstr(const char *haystack, const char *needle) {
  return const_cast<char *>(strstr(haystack, needle));
}
// The copy comes from oxa_malloc, so it can be null when the heap slot refuses, and it is released
// with oxa_free.
char *oxa_strdup(const char *s) {
  size_t n = strlen(s) + 1;
  char *copy = static_cast<char *>(oxa_malloc(n));
  if (copy) memcpy(copy, s, n);
  return copy;
}
char *oxa_strchr(const char *s, int32 c) { return const_cast<char *>(strchr(s, c)); }
unsigned long oxa_strtoul(const char *text, char **end, int32 base) { return strtoul(text, end, base); }
long oxa_strtol(const char *text, char **end, int32 base) { return strtol(text, end, base); }

int32 oxa_sprintf(char *buffer, size_t size, const char *format, ...) {
  if (!buffer || size == 0) return -1;
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(buffer, size, format, ap);
  va_end(ap);
  // vsnprintf returns the length the full text needs, without the terminator. In 4 bytes "abc"
  // fits, while "abcd" gives 4 and is rejected, and the cut text is erased.
  if (n < 0 || static_cast<size_t>(n) >= size) {
    buffer[0] = '\0';
    return -1;
  }
  return n;
}

FILE *oxa_fopen(const char *path, const char *mode) {
  char m[16];
  // Adds the e flag, so "rb" becomes "rbe" and the file is closed on exec. A mode longer than 14
  // characters does not fit and gives null.
  if (oxa_sprintf(m, sizeof m, "%se", mode) < 0) return nullptr;
  return fopen(path, m);
}

int32 oxa_fclose(FILE *f) { return fclose(f); }
size_t oxa_fread(void *buffer, size_t size, size_t count, FILE *f) { return fread(buffer, size, count, f); }
size_t oxa_fwrite(const void *buffer, size_t size, size_t count, FILE *f) {
  return fwrite(buffer, size, count, f);
}
int32 oxa_fseek(FILE *f, int64 offset, int32 whence) { return fseeko(f, offset, whence); }
int64 oxa_ftell(FILE *f) { return ftello(f); }
int32 oxa_remove(const char *path) { return remove(path); }
// The result of mkdir is dropped, so callers are not told whether the folder was made or already
// existed.
void oxa_mkdir(const char *path, int32 mode) { mkdir(path, static_cast<mode_t>(mode)); }
DIR *oxa_opendir(const char *path) { return opendir(path); }
int32 oxa_closedir(DIR *dir) { return closedir(dir); }

int32 oxa_get_cpu_count() {
  int32 forced = g_cpu_override.load();
  if (forced > 0) return forced;
  // The processors this process may run on: a player held to two of eight has two.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0 && CPU_COUNT(&allowed) > 0) return CPU_COUNT(&allowed);
  // Reached when the affinity call fails, for example when the kernel's mask is larger than
  // cpu_set_t. The answer is at least 1, so it can be used as a divisor or thread count.
  long n = sysconf(_SC_NPROCESSORS_CONF);
  return n > 0 ? static_cast<int32>(n) : 1;
}

void oxa_set_cpu_count(int32 count) { g_cpu_override.store(count > 0 ? count : 0); }

// Returns g_home itself, not a copy, and oxa_set_home_dir empties that buffer. A path that does
// not fit leaves it empty, and the next call tries again.
const char *oxa_getcwd() {
  std::lock_guard<std::mutex> lock(g_facts_lock);
  if (!g_home[0]) _fill_home(g_home, sizeof g_home, g_home_override.empty() ? _default_home() : g_home_override);
  return g_home;
}

// Version and screen come from the platform's device-facts record (it caches them) unless a test
// has set its own.
const char *oxa_get_os_version() {
  std::lock_guard<std::mutex> lock(g_facts_lock);
  if (g_os_override.empty()) return sd_get_os_version();
  if (!g_os_version[0]) snprintf(g_os_version, sizeof g_os_version, "%s", g_os_override.c_str());
  return g_os_version;
}

namespace {

// -1 means no override; 0 and 1 are the answers to give.
std::atomic<int32> g_hardware_reader_override{-1};

}  // namespace

int32 oxa_has_hardware_h264_reader() {
  int32 value = g_hardware_reader_override.load(std::memory_order_acquire);
  if (value >= 0) return value;
  SD_HOST_FACTS facts;
  sd_get_host_facts(&facts);
  return facts._hardware_h264_reader ? 1 : 0;
}

void oxa_set_hardware_h264_reader(int32 value) {
  // Brings the value to one of three states: -3 is stored as -1 and 5 as 1.
  g_hardware_reader_override.store(value < 0 ? -1 : (value ? 1 : 0), std::memory_order_release);
}

namespace {

void _screen_pixels(int32 *width, int32 *height) {
  std::lock_guard<std::mutex> lock(g_facts_lock);
  // The override counts only as a pair: 1920 by 0 falls through to the platform's size.
  if (g_screen_w_override > 0 && g_screen_h_override > 0) {
    *width = g_screen_w_override;
    *height = g_screen_h_override;
    return;
  }
  *width = *height = 0;
  // Both values are set to 0 beforehand, so callers read 0 and not an uninitialised number if this
  // call writes nothing.
  sd_get_screen_size(width, height);
}

}  // namespace

int32 oxa_get_screen_width() {
  int32 w, h;
  _screen_pixels(&w, &h);
  return w;
}

int32 oxa_get_screen_height() {
  int32 w, h;
  _screen_pixels(&w, &h);
  return h;
}

void oxa_set_home_dir(const char *home) {
  std::lock_guard<std::mutex> lock(g_facts_lock);
  g_home_override = home ? home : "";
  // Empties the cache so that the next oxa_getcwd builds the path from the new override, or from
  // the default when home is null or empty.
  g_home[0] = '\0';
}

void oxa_set_os_version(const char *version) {
  std::lock_guard<std::mutex> lock(g_facts_lock);
  g_os_override = version ? version : "";
  g_os_version[0] = '\0';
}

void oxa_set_screen_pixels(int32 width, int32 height) {
  std::lock_guard<std::mutex> lock(g_facts_lock);
  g_screen_w_override = width;
  g_screen_h_override = height;
}

void oxa_set_thread_starter(OXA_THREAD_STARTER starter) { g_thread_starter.store(starter); }

namespace {

// Reads the next dotted component of *p as atoi would, at most 63 characters.
int _next_component(const char **p) {
  char part[64];
  size_t n = 0;
  const char *s = *p;
  while (*s && *s != '.') {
    // Characters beyond 63 are skipped but still consumed, so the next call starts at the right
    // component.
    if (n < sizeof part - 1) part[n++] = *s;
    s++;
  }
  part[n] = '\0';
  if (*s == '.') s++;
  *p = s;
  // Leading digits count and the rest is ignored: "10-beta" gives 10, while "rc1" and an empty
  // component give 0.
  return atoi(part);
}

}  // namespace

// Compares components as numbers, so "1.10" is above "1.9". The shorter text is filled up with
// zeros, so "1.2" equals "1.2.0". Null ranks below any text, and two nulls are equal.
int32 oxa_version_cmp(const char *a, const char *b) {
  if (a == b) return 0;
  if (!a) return -1;
  if (!b) return 1;
  while (*a || *b) {
    int x = *a ? _next_component(&a) : 0;
    int y = *b ? _next_component(&b) : 0;
    if (x != y) return x > y ? 1 : -1;
  }
  return 0;
}

int32 oxa_get_video_frame_type(int32 *out) {
  if (out) *out = g_vft.load(std::memory_order_acquire);
  return 0;
}

// The release store pairs with the acquire load in oxa_get_video_frame_type, so a reader that sees
// the new type also sees what was written before it.
void oxa_set_video_frame_type(int32 type) { g_vft.store(type, std::memory_order_release); }
