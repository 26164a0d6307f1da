// The host settings' system version, OS text and screen are the platform device record's: what
// one side sets, the other reads, with the caches of the old values dropped.
#include "host/core/host_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/device/device_facts.h"
#include "platform/sd_errcode.h"

namespace {

class HostSettings : public ::testing::Test {
 protected:
  void SetUp() override { sd_get_host_facts(&saved_); }
  void TearDown() override {
    sd_set_host_facts(&saved_);
    sd_reset_fact_caches();
    host_set_system_version(nullptr, 1);
    sd_set_host_facts(&saved_);
    sd_reset_fact_caches();
  }
  static std::string os() {
    char text[SD_FACT_TEXT_SIZE];
    EXPECT_EQ(SUCCESS, sd_get_os(text, sizeof(text)));
    return text;
  }
  SD_HOST_FACTS saved_;
};

TEST_F(HostSettings, SetScreenPixelsIsWhatThePlatformMeasures) {
  struct Case {
    int32 w, h;
    int32 scale;  // the record's scale afterwards
  } cases[] = {{640, 920, 2}, {960, 640, 2}, {320, 480, 2}, {641, 960, 1}};
  for (const Case &c : cases) {
    host_set_screen_pixels(c.w, c.h);
    int32 w = 0, h = 0;
    ASSERT_EQ(SUCCESS, sd_get_screen_size(&w, &h));
    EXPECT_EQ(c.w, w);
    EXPECT_EQ(c.h, h);
    host_screen_pixels(&w, &h);
    EXPECT_EQ(c.w, w);
    EXPECT_EQ(c.h, h);
    SD_HOST_FACTS facts;
    sd_get_host_facts(&facts);
    EXPECT_EQ(c.scale, facts._screen_scale) << c.w;
  }
  // and the other way: a landscape record as the host fills it
  SD_HOST_FACTS facts;
  sd_get_host_facts(&facts);
  facts._screen_width_pt = 320;
  facts._screen_height_pt = 480;
  facts._screen_scale = 2;
  facts._status_bar_pt = 20;
  facts._orientation = SD_ORIENTATION_LANDSCAPE_LEFT;
  sd_set_host_facts(&facts);
  sd_reset_fact_caches();
  int32 w = 0, h = 0;
  host_screen_pixels(&w, &h);
  EXPECT_EQ(920, w);
  EXPECT_EQ(640, h);
}

TEST_F(HostSettings, SystemVersionAndOsTextAreTheRecordsFields) {
  host_set_system_version("6.0", 1);
  EXPECT_STREQ("6.0", host_system_version());
  EXPECT_STREQ("6.0", sd_get_os_version());
  SD_HOST_FACTS facts;
  sd_get_host_facts(&facts);
  EXPECT_STREQ("6.0", facts._os_version);
  EXPECT_EQ(std::string(facts._model) + "_6.0", host_os_text());

  host_set_system_version("6.1", 0);
  EXPECT_EQ(nullptr, host_system_version());
  EXPECT_STREQ("6.1", sd_get_os_version());  // the platform still has one
  host_set_system_version(nullptr, 1);
  EXPECT_STREQ(SD_DEFAULT_OS_VERSION, host_system_version());

  struct Case {
    const char *set;
    const char *model;
    const char *version;
  } cases[] = {{"iPhone4,1_6.0", "iPhone4,1", "6.0"},
               {"Darwin-10.4_x_7", "Darwin-10.4_x", "7"},
               {"plain", "plain", ""},
               {nullptr, SD_DEFAULT_MODEL, SD_DEFAULT_OS_VERSION}};
  for (const Case &c : cases) {
    host_set_os_text(c.set);
    sd_get_host_facts(&facts);
    EXPECT_STREQ(c.model, facts._model);
    EXPECT_STREQ(c.version, facts._os_version);
    EXPECT_EQ(std::string(c.model) + "_" + c.version, host_os_text());
    EXPECT_EQ(os(), host_os_text());
    EXPECT_STREQ(c.version, host_system_version());
  }

  // a record the host fills is what the settings read
  std::strcpy(facts._model, "x86_64");
  std::strcpy(facts._os_version, "5.1");
  sd_set_host_facts(&facts);
  sd_reset_fact_caches();
  EXPECT_STREQ("x86_64_5.1", host_os_text());
  EXPECT_STREQ("5.1", host_system_version());
}

}  // namespace
