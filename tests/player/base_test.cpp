/*
 * Checks the base layer of the player: version comparison, semaphores, threads, bounded
 * formatting, the clock, files, and the facts about the device. Much of this is process-wide
 * state, so tests install a value, read it back through the oxa_ getters and then clear it. Device
 * facts come from two places, a host record and explicit overrides, and an override wins until it
 * is removed. A test that changes the record saves it first and puts it back, so that later tests
 * see the host's own values.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>

#include "platform/device/device_facts.h"
#include "player/base/oxa_base.h"
#include "support/temp_dir.h"

namespace {

TEST(OxaBase, VersionComparison) {
  struct Case {
    const char *a, *b;
    // Parts are compared as numbers, so 4.10 is above 4.9, and a missing part counts as zero, so
    // 4.1 equals 4.1.0. Null ranks below a version.
    int32 want;
  } cases[] = {
      {"4.0.1", "4.1", -1}, {"4.1", "4.1.0", 0}, {"5", "4.3.3", 1}, {nullptr, "4.1", -1},
      {"4.1", nullptr, 1},  {"4.10", "4.9", 1},  {"4.1", "4.1", 0}, {"3.1.3", "4.1", -1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(oxa_version_cmp(c.a, c.b), c.want) << (c.a ? c.a : "null") << " vs " << (c.b ? c.b : "null");
  }
  const char *same = "9.9";
  EXPECT_EQ(oxa_version_cmp(same, same), 0);
}

TEST(OxaBase, SemaphoreWaitWithoutTimeoutNeverBlocks) {
  void *sem = oxa_semaphore_create();
  ASSERT_NE(sem, nullptr);
  EXPECT_EQ(oxa_semaphore_timeout_wait(sem, 0), 0);  // count 0: returns at once
  // The next two waits use up these two signals and the third finds none. All of them return 0, so
  // the result doesn't tell whether a signal was taken.
  oxa_semaphore_signal_n(sem, 2);
  EXPECT_EQ(oxa_semaphore_timeout_wait(sem, -1), 0);
  EXPECT_EQ(oxa_semaphore_timeout_wait(sem, 5), 0);
  EXPECT_EQ(oxa_semaphore_timeout_wait(sem, 5), 0);  // nothing left, still no wait
  oxa_semaphore_destroy(sem);
}

// Stands in for pthread_create and fails with one of its real error codes, so the failure path
// runs without using up threads.
int _refuse_start(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *) { return EAGAIN; }

// Returns its argument, so the join can prove that both the argument and the result get through.
void *_answer(void *user) { return user; }

TEST(OxaBase, ThreadStartsJoinsAndFailedStartLeaksNothing) {
  int value = 7;
  OXA_THREAD *t = oxa_thread_create(_answer, &value);
  ASSERT_NE(t, nullptr);
  void *result = nullptr;
  EXPECT_EQ(oxa_thread_join(t, &result), 0);
  EXPECT_EQ(result, &value);

  oxa_set_thread_starter(_refuse_start);
  EXPECT_EQ(oxa_thread_create(_answer, &value), nullptr);  // the leak checker sees the record freed
  // Cleared so that later tests can start threads.
  oxa_set_thread_starter(nullptr);
}

TEST(OxaBase, SprintfRefusesWhatDoesNotFit) {
  char buf[8];
  // Seven characters and the terminator fill the 8 bytes exactly; one more character gives -1 and
  // an empty string, not a shortened one.
  EXPECT_EQ(oxa_sprintf(buf, sizeof buf, "%s", "1234567"), 7);
  EXPECT_STREQ(buf, "1234567");
  EXPECT_EQ(oxa_sprintf(buf, sizeof buf, "%s", "12345678"), -1);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(oxa_sprintf(buf, 0, "x"), -1);
}

TEST(OxaBase, MemsetUsesLowByte) {
  unsigned char buf[4] = {0, 0, 0, 0};
  // 0x1AB is cut to 0xAB, and the fourth byte lies past the length and must stay 0.
  EXPECT_EQ(oxa_memset(buf, 0x1AB, 3), buf);
  EXPECT_EQ(buf[0], 0xAB);
  EXPECT_EQ(buf[2], 0xAB);
  EXPECT_EQ(buf[3], 0);
}

TEST(OxaBase, ClockSeam) {
  oxa_clock_set_virtual(5000000);
  EXPECT_EQ(oxa_get_time_in_microsecond(), 5000000);
  oxa_clock_advance(25000);
  EXPECT_EQ(oxa_get_time_in_microsecond(), 5025000);
  oxa_clock_use_real();
  int64 a = oxa_get_time_in_microsecond();
  // Not strictly greater, since two calls can fall in the same microsecond.
  EXPECT_GE(oxa_get_time_in_microsecond(), a);
}

TEST(OxaBase, DeviceFactsFollowThePlatformRecordAndOverrides) {
  SD_HOST_FACTS saved;
  sd_get_host_facts(&saved);
  SD_HOST_FACTS facts = saved;
  strcpy(facts._os_version, "5.1");
  facts._screen_width_pt = 320;
  facts._screen_height_pt = 480;
  facts._screen_scale = 2;
  facts._status_bar_pt = 0;
  facts._orientation = SD_ORIENTATION_PORTRAIT;
  sd_set_host_facts(&facts);
  // The caches have to be dropped after a change of the record, or the getters could still answer
  // with earlier values.
  sd_reset_fact_caches();
  // Pixels are points times scale: 320 * 2 = 640 and 480 * 2 = 960.
  EXPECT_EQ(oxa_get_screen_width(), 640);
  EXPECT_EQ(oxa_get_screen_height(), 960);
  EXPECT_STREQ(oxa_get_os_version(), "5.1");

  // One source: what the host puts in the record is what the engine reads.
  strcpy(facts._os_version, "4.0.2");
  facts._status_bar_pt = 20;
  sd_set_host_facts(&facts);
  sd_reset_fact_caches();
  // The status bar is taken off before scaling: (480 - 20) * 2 = 920.
  EXPECT_EQ(oxa_get_screen_height(), 920);
  EXPECT_STREQ(oxa_get_os_version(), "4.0.2");

  oxa_set_screen_pixels(480, 320);
  EXPECT_EQ(oxa_get_screen_width(), 480);
  EXPECT_EQ(oxa_get_screen_height(), 320);
  // Zeros remove the override, and the record's values show again.
  oxa_set_screen_pixels(0, 0);
  EXPECT_EQ(oxa_get_screen_width(), 640);
  EXPECT_EQ(oxa_get_screen_height(), 920);
  sd_set_host_facts(&saved);
  sd_reset_fact_caches();

  oxa_set_home_dir("/some/home");
  // The getter's result ends in a slash even if the directory was set without one.
  EXPECT_STREQ(oxa_getcwd(), "/some/home/");
  std::string longer(1100, 'h');
  oxa_set_home_dir(longer.c_str());
  EXPECT_STREQ(oxa_getcwd(), "");  // refused rather than cut
  oxa_set_home_dir(nullptr);

  oxa_set_os_version("4.0");
  EXPECT_STREQ(oxa_get_os_version(), "4.0");
  oxa_set_os_version(nullptr);

  oxa_set_cpu_count(2);
  EXPECT_EQ(oxa_get_cpu_count(), 2);
  oxa_set_cpu_count(0);
  // The real count depends on the machine, so only the lower bound can be checked.
  EXPECT_GE(oxa_get_cpu_count(), 1);
}

TEST(OxaBase, FilesAreCloseOnExecWithWideOffsets) {
  lumeo_test::TempDir dir;
  std::string path = dir.write("f", "abcdef");
  FILE *f = oxa_fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // Keeps the descriptor from staying open in a program started with exec.
  EXPECT_TRUE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(oxa_fseek(f, 4, SEEK_SET), 0);
  EXPECT_EQ(oxa_ftell(f), 4);
  oxa_fclose(f);
}

TEST(OxaBase, VideoFrameTypeIsProcessWide) {
  int32 type = -1;
  oxa_set_video_frame_type(8);
  EXPECT_EQ(oxa_get_video_frame_type(&type), 0);
  EXPECT_EQ(type, 8);
  // The value outlives the test, so 8 must not be left behind.
  oxa_set_video_frame_type(3);
}

}  // namespace

TEST(OxaBase, HardwareReaderFactFollowsTheRecordAndTheOverride) {
  SD_HOST_FACTS saved;
  sd_get_host_facts(&saved);
  EXPECT_EQ(saved._hardware_h264_reader, 0);  // the host has none
  EXPECT_EQ(oxa_has_hardware_h264_reader(), 0);
  SD_HOST_FACTS facts = saved;
  facts._hardware_h264_reader = 1;
  sd_set_host_facts(&facts);
  EXPECT_EQ(oxa_has_hardware_h264_reader(), 1);
  // An override of 0 hides a reader that the record reports, and 1 below claims one that the
  // record lacks. Only -1 removes the override, because 0 is a real answer here.
  oxa_set_hardware_h264_reader(0);
  EXPECT_EQ(oxa_has_hardware_h264_reader(), 0);
  sd_set_host_facts(&saved);
  oxa_set_hardware_h264_reader(1);
  EXPECT_EQ(oxa_has_hardware_h264_reader(), 1);
  oxa_set_hardware_h264_reader(-1);
  EXPECT_EQ(oxa_has_hardware_h264_reader(), 0);
}
