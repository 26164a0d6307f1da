// The player engine's own base: threads, locks, semaphores, sleeping, its microsecond clock,
// thin standard-library wrappers, version comparison and the device facts the engine reads.
// The engine uses these instead of the platform layer.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <dirent.h>
#include <pthread.h>

#include "platform/sd_types.h"

typedef void *(*OXA_THREAD_ENTRY)(void *user);

struct OXA_THREAD {
  pthread_t handle;
  OXA_THREAD_ENTRY entry;
  void *user;
};

OXA_THREAD *oxa_thread_create(OXA_THREAD_ENTRY entry, void *user);
// Waits for the thread, stores its result when out is given and frees the record.
int32 oxa_thread_join(OXA_THREAD *thread, void **out_result);
void oxa_thread_set_priority(OXA_THREAD *thread, int32 priority);

void *oxa_mutex_create();
void oxa_mutex_destroy(void *mutex);
int32 oxa_mutex_lock(void *mutex);
int32 oxa_mutex_unlock(void *mutex);

void *oxa_semaphore_create();
void oxa_semaphore_destroy(void *sem);
void oxa_semaphore_signal_n(void *sem, int32 n);
// timeout -1 waits for a unit; any other value makes one attempt that never blocks. Always 0.
int32 oxa_semaphore_timeout_wait(void *sem, int32 timeout);

int32 oxa_sleep(int32 microseconds);
// Monotonic microseconds: stepping the wall clock must not freeze or rush pictures.
int64 oxa_get_time_in_microsecond();

void *oxa_malloc(size_t size);
void *oxa_realloc(void *ptr, size_t size);
void oxa_free(void *ptr);
void *oxa_memset(void *buffer, int32 fill, int32 length);
void *oxa_memcpy(void *dst, const void *src, size_t n);
int32 oxa_memcmp(const void *a, const void *b, size_t n);
size_t oxa_strlen(const char *s);
char *oxa_strcpy(char *dst, const char *src);
char *oxa_strcat(char *dst, const char *src);
int32 oxa_strcmp(const char *a, const char *b);
char *oxa_strstr(const char *haystack, const char *needle);
char *oxa_strdup(const char *s);
char *oxa_strchr(const char *s, int32 c);
unsigned long oxa_strtoul(const char *text, char **end, int32 base);
long oxa_strtol(const char *text, char **end, int32 base);
// Formats into buffer of size bytes. The length written, or -1 (buffer left empty) when the text
// does not fit.
int32 oxa_sprintf(char *buffer, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// Files are opened close-on-exec; offsets are 64-bit.
FILE *oxa_fopen(const char *path, const char *mode);
int32 oxa_fclose(FILE *f);
size_t oxa_fread(void *buffer, size_t size, size_t count, FILE *f);
size_t oxa_fwrite(const void *buffer, size_t size, size_t count, FILE *f);
int32 oxa_fseek(FILE *f, int64 offset, int32 whence);
int64 oxa_ftell(FILE *f);
int32 oxa_remove(const char *path);
void oxa_mkdir(const char *path, int32 mode);
DIR *oxa_opendir(const char *path);
int32 oxa_closedir(DIR *dir);

int32 oxa_get_cpu_count();

// Device facts: the home folder ($LUMEO_HOME + "/"), cached on first use; version and screen
// pixels as the platform's device-facts record gives them.
const char *oxa_getcwd();
const char *oxa_get_os_version();
// 1 when the host reports a hardware H.264 reader.
int32 oxa_has_hardware_h264_reader();
int32 oxa_get_screen_width();
int32 oxa_get_screen_height();
int32 oxa_version_cmp(const char *a, const char *b);

// Process-wide layout of decoded pictures (OXA_VIDEO_FRAME_TYPE); the renderer reads it.
int32 oxa_get_video_frame_type(int32 *out);
void oxa_set_video_frame_type(int32 type);

// Seams for the host and for tests.
void oxa_clock_set_virtual(int64 microseconds);
void oxa_clock_advance(int64 microseconds);
void oxa_clock_use_real();
// With the virtual clock, 1 makes the sleeps of engine threads wait on it (0 returns them to real
// sleeps). oxa_clock_step then moves the clock to the next wake-up (at most to limit) once every
// live engine thread sleeps or joins; it gives 1 when it moved, 0 when no engine thread lives, 2
// when nothing can move it yet (joins under way, or the limit reached), -1 when the threads stayed
// busy for wait_ms of real time.
void oxa_clock_schedule(int32 on);
int32 oxa_clock_step(int64 limit, int32 wait_ms);
// 0 returns to the configured processor count.
void oxa_set_cpu_count(int32 count);
// A null text or a size of 0 returns that fact to its default (the host's $LUMEO_HOME, the
// platform record's version and screen).
void oxa_set_home_dir(const char *home);
void oxa_set_os_version(const char *version);
// 0 or 1 answers oxa_has_hardware_h264_reader from now on; -1 returns it to the record.
void oxa_set_hardware_h264_reader(int32 value);
void oxa_set_screen_pixels(int32 width, int32 height);
typedef int (*OXA_THREAD_STARTER)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
// Replaces pthread_create (null restores it), so a failed start can be shown.
void oxa_set_thread_starter(OXA_THREAD_STARTER starter);
