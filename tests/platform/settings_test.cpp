/*
 * Exercises the settings store through its C calls, which take a name and a value but no store
 * handle, so the tests share one store. The fixture opens it before each test and drops it
 * afterwards, so keys from one test do not reach the next. A read also writes: when the key is
 * missing, the default passed in is stored, and later reads of that key see it. The order of reads
 * inside a test therefore matters. The last test runs without the fixture, to see the calls fail
 * with no store open.
 */
#include "platform/files/settings.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/sd_errcode.h"

namespace {

class Settings : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(settings_initialize(), SUCCESS); }
  void TearDown() override { EXPECT_EQ(settings_uninitialize(), SUCCESS); }

  static std::string get(const std::string &name, const std::string &fallback = "<none>") {
    char value[SETTINGS_TEXT_SIZE];
    snprintf(value, sizeof value, "%s", fallback.c_str());
    EXPECT_EQ(settings_get_str_item(name.c_str(), value), SUCCESS);
    return value;
  }
};

}  // namespace

TEST_F(Settings, ReadsStoreTheirDefaultAndSetsReplaceIt) {
  int32 n = 16384;
  ASSERT_EQ(settings_get_int_item("range.data_unit_size", &n), SUCCESS);
  EXPECT_EQ(n, 16384);
  EXPECT_EQ(get("range.data_unit_size"), "16384");
  ASSERT_EQ(settings_set_int_item("range.data_unit_size", 8192), SUCCESS);
  // Put back to the old default, so that 8192 can only have come from the store.
  n = 16384;
  ASSERT_EQ(settings_get_int_item("range.data_unit_size", &n), SUCCESS);
  EXPECT_EQ(n, 8192);

  // A second initialisation keeps what is stored.
  ASSERT_EQ(settings_initialize(), SUCCESS);
  EXPECT_EQ(get("range.data_unit_size"), "8192");

  // Uninitialising forgets everything.
  ASSERT_EQ(settings_uninitialize(), SUCCESS);
  ASSERT_EQ(settings_initialize(), SUCCESS);
  EXPECT_EQ(get("range.data_unit_size", "fresh"), "fresh");
}

TEST_F(Settings, EdgeCases) {
  struct Case {
    const char *what;
    const char *set_name;   // null: nothing set first
    const char *set_value;
    const char *get_name;
    const char *get_default;
    const char *got;        // what the read gives
    // Expected after the string read has stored its default. Under "case" the stored "dflt" is no
    // number and reads as 0, while " k8" misses on each read, so the caller's -99 and 1 come back.
    int32 as_int;
    BOOL as_bool;
  } cases[] = {
      {"new key trimmed", "k1", "  1 ", "k1", "x", "1", 1, 1},
      {"stored as given", "k2", "0", nullptr, nullptr, nullptr, 0, 0},
      {"true for any nonzero", "k3", "7", "k3", "x", "7", 7, 1},
      {"negative", "k4", "-12", "k4", "x", "-12", -12, 1},
      {"not a number", "k5", "abc", "k5", "x", "abc", 0, 0},
      {"empty value", "k6", "", "k6", "x", "", 0, 0},
      {"names are case-sensitive", "Case", "a", "case", "dflt", "dflt", 0, 0},
      {"tab and newline trimmed", "\tk7\r\n", " v \n", "k7", "x", "v", 0, 0},
      {"spaced lookup misses", "k8", "set", " k8", "dflt", "dflt", -99, 1},
      {"default trimmed too", nullptr, nullptr, "k9", "  9\t", "  9\t", 9, 1},
  };
  for (const Case &c : cases) {
    if (c.set_name != nullptr) {
      ASSERT_EQ(settings_set_str_item(c.set_name, c.set_value), SUCCESS);
    }
    if (c.get_name == nullptr) continue;
    EXPECT_EQ(get(c.get_name, c.get_default), c.got) << c.what;
    int32 n = -99;
    EXPECT_EQ(settings_get_int_item(c.get_name, &n), SUCCESS);
    EXPECT_EQ(n, c.as_int) << c.what;
    // Starts at 1, so a row expecting 0 shows that the stored text was used.
    BOOL flag = 1;
    EXPECT_EQ(settings_get_bool_item(c.get_name, &flag), SUCCESS);
    EXPECT_EQ(flag, c.as_bool) << c.what;
  }
  // The row's first read left the caller's "  9\t" alone, so only a second read can show what was
  // stored.
  EXPECT_EQ(get("k9"), "9") << "the stored default is trimmed";
  EXPECT_EQ(get("k2"), "0");

  // An existing key takes the value unchanged, spaces and all.
  ASSERT_EQ(settings_set_str_item("k1", "  1 "), SUCCESS);
  EXPECT_EQ(get("k1"), "  1 ");
  ASSERT_EQ(settings_set_bool_item("k1", 5), SUCCESS);
  EXPECT_EQ(get("k1"), "1");
  ASSERT_EQ(settings_set_bool_item("k1", 0), SUCCESS);
  EXPECT_EQ(get("k1"), "0");

  // A missing key read as a flag stores "1" or "0".
  BOOL flag = 3;
  // The odd default 3 becomes 1 in the caller's variable as well as in the store.
  ASSERT_EQ(settings_get_bool_item("flag.on", &flag), SUCCESS);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(get("flag.on"), "1");
}

TEST_F(Settings, NullArgumentsStoreNothing) {
  char value[SETTINGS_TEXT_SIZE] = "v";
  int32 n = 1;
  BOOL flag = 1;
  EXPECT_EQ(settings_get_str_item("k", nullptr), SETTINGS_NULL_VALUE);
  EXPECT_EQ(settings_get_str_item(nullptr, value), SETTINGS_NULL_NAME);
  EXPECT_EQ(settings_get_int_item("k", nullptr), SETTINGS_NULL_VALUE);
  EXPECT_EQ(settings_get_int_item(nullptr, &n), SETTINGS_NULL_NAME);
  EXPECT_EQ(settings_get_bool_item("k", nullptr), SETTINGS_NULL_VALUE);
  EXPECT_EQ(settings_get_bool_item(nullptr, &flag), SETTINGS_NULL_NAME);
  EXPECT_EQ(settings_set_str_item("k", nullptr), SETTINGS_NULL_VALUE);
  EXPECT_EQ(settings_set_str_item(nullptr, "v"), SETTINGS_NULL_NAME);
  EXPECT_EQ(settings_set_int_item(nullptr, 1), SETTINGS_NULL_NAME);
  EXPECT_EQ(get("k", "fresh"), "fresh") << "nothing was stored under k";
}

TEST_F(Settings, LongNamesAndValuesAreCutTo255) {
  struct Case {
    size_t name_len;
    size_t value_len;
  } cases[] = {{255, 255}, {300, 300}, {255, 300}, {300, 1}};
  for (const Case &c : cases) {
    // The rows' letters are v, o, v and p: 255 % 26 is 21 and 300 % 26 is 14, and only the last
    // row adds 1. The third row therefore replaces the first row's item.
    std::string name(c.name_len, char('a' + c.name_len % 26 + c.value_len % 3));
    std::string value(c.value_len, 'v');
    ASSERT_EQ(settings_set_str_item(name.c_str(), value.c_str()), SUCCESS);
    EXPECT_EQ(get(name), value.substr(0, 255)) << c.name_len << "/" << c.value_len;
    EXPECT_EQ(get(name.substr(0, 255)), value.substr(0, 255));
    // Replacing through the long name reaches the same item.
    std::string other(c.value_len, 'w');
    ASSERT_EQ(settings_set_str_item(name.c_str(), other.c_str()), SUCCESS);
    EXPECT_EQ(get(name), other.substr(0, 255));
  }
  // A read with a long default stores it cut.
  std::string fallback(300, 'd');
  // The extra bytes let the whole 300-character default fit, so the test can tell an untouched
  // value from one cut to 255.
  char value[SETTINGS_TEXT_SIZE + 64];
  snprintf(value, sizeof value, "%s", fallback.c_str());
  ASSERT_EQ(settings_get_str_item("long.default", value), SUCCESS);
  EXPECT_EQ(std::string(value), fallback) << "the caller's value is left as it was";
  EXPECT_EQ(get("long.default"), fallback.substr(0, 255));
}

// A plain TEST, so no SetUp opens a store. Closing one that is not open still counts as success.
TEST(SettingsDown, CallsWithoutAStoreFailAndLeaveTheDefault) {
  int32 n = 42;
  EXPECT_NE(settings_get_int_item("k", &n), SUCCESS);
  EXPECT_EQ(n, 42);
  EXPECT_NE(settings_set_int_item("k", 1), SUCCESS);
  EXPECT_EQ(settings_uninitialize(), SUCCESS);
}
