// The remote configuration's record: defaults, the saved file's elements and the engine values.
#include "app/shell/app_setting.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/shell/app_main.h"
#include "support/app_support.h"
#include "support/python_ref.h"
#include "taskman/ecm_interface.h"
#include "ui/resource/resource_path.h"

namespace {

using lumeo_test::AppScope;

// Reads one key back from the task manager's ecm.cfg. The answer is text, "<missing>" when the key
// has no line, and the last value when a key stands there twice.
std::string cfg_value(const AppScope &app, const std::string &key) {
  // A waited call behind the no-wait ones: they have been applied once it returns.
  EXPECT_EQ(SUCCESS, ecm_set_max_tasks(2));
  // The path and the key go in on stdin, one per line, so neither has to be quoted inside the
  // script. partition cuts at the first '=', so a value may hold further ones, and a line without
  // '=' is passed over.
  const std::string script = R"(
import sys
path, key = sys.stdin.read().split('\n')[:2]
values = {}
for line in open(path, encoding='utf-8', errors='replace'):
    k, sep, v = line.rstrip('\n').partition('=')
    if sep:
        values[k] = v
print(values.get(key, '<missing>'))
)";
  std::string out;
  // print ends its output with a newline; the loop below takes it off so that callers can compare
  // bare values such as "30".
  EXPECT_TRUE(lumeo_test::run_python(script, app.config("ecm.cfg") + "\n" + key, &out));
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Gives the application's own record, not a copy: what a test writes through it is what the
// application holds. It is called after a successful launch, and the tests never free it.
APP_SETTING *setting_of_app() {
  APP_SETTING *s = nullptr;
  EXPECT_EQ(SUCCESS, app_module_get_setting(&s));
  return s;
}

TEST(AppSetting, WithoutAFileTheDefaultsHold) {
  AppScope app;
  ASSERT_EQ(SUCCESS, app.launch()) << app.failure;
  APP_SETTING *s = setting_of_app();
  EXPECT_EQ(2, get_load_min_timeout(s));
  EXPECT_EQ(5, get_load_max_timeout(s));
  EXPECT_EQ(93, get_loading_gif_left(s));
  EXPECT_EQ(429, get_loading_gif_top(s));
  EXPECT_EQ(1, get_loading_gif_visible(s));
  EXPECT_STREQ("", get_loading_bg_url(s));
  EXPECT_EQ(100, s->default_volume);
  EXPECT_EQ(1, s->show_screen_time);
  APP_ENGINE_SETTING engine{};
  ASSERT_EQ(SUCCESS, app_setting_get_engine_values(&engine));
  // A download_speed of 0 in a document also ends up as -1 in ecm.cfg, as
  // EngineValuesReachTheSettingsFile shows.
  EXPECT_EQ(-1, engine.download_speed);
  // A null record answers the same, but for the animation's place.
  EXPECT_EQ(0, get_conf_high_quality_flag(nullptr));
  EXPECT_EQ(2, get_load_min_timeout(nullptr));
  EXPECT_EQ(5, get_load_max_timeout(nullptr));
  // A null record gives a null URL, while a real record without a background gives an empty
  // string, so a caller has to be ready for both.
  EXPECT_EQ(nullptr, get_loading_bg_url(nullptr));
  EXPECT_EQ(nullptr, get_loading_gif_url(nullptr));
  EXPECT_EQ(1, get_loading_gif_visible(nullptr));
  EXPECT_EQ(0, get_loading_gif_left(nullptr));
  EXPECT_EQ(0, get_loading_gif_top(nullptr));
  // Each entry point refuses a null argument with -1, and read_app_config_from_xml does so for the
  // record and for the path separately.
  EXPECT_EQ(-1, app_setting_init(nullptr));
  EXPECT_EQ(-1, app_setting_create(nullptr));
  EXPECT_EQ(-1, read_app_config_from_xml(nullptr, "x"));
  EXPECT_EQ(-1, read_app_config_from_xml(s, nullptr));
}

TEST(AppSetting, TheSavedFileIsReadAtStartUp) {
  AppScope app;
  // The file has to be there before launch, because the record is filled during start-up. The
  // attributes are named value, v and x on purpose: the first one counts, so high_quality_flag
  // becomes 1 and not 7.
  app.home.write("Documents/.config/app_config.xml",
                 "<config><loading_min_timeout value=\"3\"/><loading_max_timeout v=\"9\"/>"
                 "<high_quality_flag x=\"1\" y=\"7\"/></config>");
  ASSERT_EQ(SUCCESS, app.launch()) << app.failure;
  APP_SETTING *s = setting_of_app();
  EXPECT_EQ(3, get_load_min_timeout(s));
  EXPECT_EQ(9, get_load_max_timeout(s));
  EXPECT_EQ(1, get_conf_high_quality_flag(s));
}

// One document body and the record expected after it. The fields start from the two old URLs set
// in the test and from the defaults 1, 93, 429 and 0, so a row that repeats those says that its
// element changed nothing.
struct ElementCase {
  // Becomes the end of the test's name, so it must be unique in the table and made of letters,
  // digits and underscores.
  const char *name;
  std::string body;
  int32 width;  // screen pixels: 640 gives display scale 2
  std::string bg, gif;
  int32 visible, left, top, p2p;
};

class AppSettingElements : public ::testing::TestWithParam<ElementCase> {};

TEST_P(AppSettingElements, SetTheirFields) {
  const ElementCase &c = GetParam();
  // The height follows at 2:3, so 640 gives a 640x960 screen and 320 gives 320x480.
  AppScope app(c.width, c.width * 3 / 2);
  ASSERT_EQ(SUCCESS, app.launch()) << app.failure;
  APP_SETTING *s = setting_of_app();
  // Both URLs are filled first so that ignoring an empty one and clearing the field give different
  // results: an empty background leaves the old address, an empty animation URL leaves "".
  ASSERT_EQ(SUCCESS, set_loading_bg_url(s, "http://old/bg.png"));
  ASSERT_EQ(SUCCESS, set_loading_gif_url(s, "http://old/a.gif"));
  // The root is called c here and config in the start-up test; the elements are found under
  // either.
  const std::string path = app.home.write("conf.xml", "<c>" + c.body + "</c>");
  ASSERT_EQ(SUCCESS, read_app_config_from_xml(s, path.c_str()));
  EXPECT_EQ(c.bg, get_loading_bg_url(s));
  EXPECT_EQ(c.gif, get_loading_gif_url(s));
  EXPECT_EQ(c.visible, get_loading_gif_visible(s));
  EXPECT_EQ(c.left, get_loading_gif_left(s));
  EXPECT_EQ(c.top, get_loading_gif_top(s));
  EXPECT_EQ(c.p2p, s->enable_p2p_level);
}

// One byte more than the longest URL taken: 1023 is refused by the reader and by both setters.
const std::string kLong(1023, 'u');
const std::string kMax = "http://" + std::string(1015, 'm');  // 1022 bytes

// Plain elements take their first attribute, so zz="4" beats value="8", whereas loading_gif looks
// its attributes up by name in any order. The two Bg640 rows use the same body: at scale 2 the 640
// picture stays although loading_bg comes after it, and at scale 1 only loading_bg counts.
INSTANTIATE_TEST_SUITE_P(
    Table, AppSettingElements,
    ::testing::Values(
        ElementCase{"FirstAttributeWhateverItsName", "<enable_p2p_level zz=\"4\" value=\"8\"/>", 640,
                    "http://old/bg.png", "http://old/a.gif", 1, 93, 429, 4},
        ElementCase{"GifByNames", "<loading_gif top=\"7\" url=\"http://g/x.gif\" left=\"5\" visible=\"0\"/>", 640,
                    "http://old/bg.png", "http://g/x.gif", 0, 5, 7, 0},
        ElementCase{"EmptyGifUrlClearsIt", "<loading_gif url=\"\"/>", 640, "http://old/bg.png", "", 1, 93, 429, 0},
        ElementCase{"UnknownElementsIgnored", "<nothing value=\"1\"><enable_disk_flag/></nothing>", 640,
                    "http://old/bg.png", "http://old/a.gif", 1, 93, 429, 0},
        ElementCase{"LongBackgroundIgnored", "<loading_bg url=\"" + kLong + "\"/>", 640, "http://old/bg.png",
                    "http://old/a.gif", 1, 93, 429, 0},
        ElementCase{"LongestBackgroundTaken", "<loading_bg url=\"" + kMax + "\"/>", 640, kMax, "http://old/a.gif", 1,
                    93, 429, 0},
        ElementCase{"EmptyBackgroundIgnored", "<loading_bg url=\"\"/>", 640, "http://old/bg.png", "http://old/a.gif",
                    1, 93, 429, 0},
        ElementCase{"Bg640OutranksBgAtScale2", "<loading_bg_640 u=\"http://b/640\"/><loading_bg u=\"http://b/320\"/>",
                    640, "http://b/640", "http://old/a.gif", 1, 93, 429, 0},
        ElementCase{"Bg640IgnoredAtScale1", "<loading_bg_640 u=\"http://b/640\"/><loading_bg u=\"http://b/320\"/>",
                    320, "http://b/320", "http://old/a.gif", 1, 93, 429, 0}),
    [](const ::testing::TestParamInfo<ElementCase> &info) { return std::string(info.param.name); });

TEST(AppSetting, EngineValuesReachTheSettingsFile) {
  AppScope app;
  ASSERT_EQ(SUCCESS, app.launch()) << app.failure;
  APP_SETTING *s = setting_of_app();
  const std::string path = app.home.write(
      "conf.xml",
      "<c><download_speed v=\"0\"/><download_enable_cdn v=\"1\"/><download_enable_cdn_threshold v=\"30\"/>"
      "<download_disable_cdn_threshold v=\"80\"/></c>");
  // Reading a document also passes its engine values on to the task manager. Those calls do not
  // wait, which is why the checks go through cfg_value.
  ASSERT_EQ(SUCCESS, read_app_config_from_xml(s, path.c_str()));
  // A speed of 0 is written as -1, not as 0; a positive one such as the 250 below goes through
  // unchanged.
  EXPECT_EQ("-1", cfg_value(app, "system.download_limit_speed"));
  EXPECT_EQ("1", cfg_value(app, "system.enable_cdn_mode"));
  EXPECT_EQ("30", cfg_value(app, "system.enable_cdn_speed"));
  EXPECT_EQ("80", cfg_value(app, "system.disable_cdn_speed"));
  const std::string limit = app.home.write("limit.xml", "<c><download_speed v=\"250\"/></c>");
  ASSERT_EQ(SUCCESS, read_app_config_from_xml(s, limit.c_str()));
  EXPECT_EQ("250", cfg_value(app, "system.download_limit_speed"));
}

TEST(AppSetting, ABrokenDocumentKeepsTheRecordAndTellsTheEngineNothing) {
  AppScope app;
  ASSERT_EQ(SUCCESS, app.launch()) << app.failure;
  APP_SETTING *s = setting_of_app();
  // Taken through cfg_value, so the values sent at launch have been applied before they serve as
  // the reference.
  const std::string before = cfg_value(app, "system.download_limit_speed");
  // A copy of the whole record, compared byte by byte below, so a change to any field shows and
  // not just to those the documents name.
  const APP_SETTING saved = *s;
  const std::string garbage(5000, '\x01');
  // The first and last bodies hold well-formed elements before the fault: a root never closed, and
  // one closed by another name. A reader that applied values as it met them would leave 7 and 9
  // behind, so nothing may be applied until the document has been read to its end.
  for (const std::string &body :
       {std::string("<c><loading_min_timeout v=\"7\"/><download_speed v=\"9\"/>"), std::string("not xml at all"),
        garbage, std::string("<c><loading_min_timeout v=\"7\"/><download_speed v=\"9\"/></d>")}) {
    const std::string path = app.home.write("broken.xml", body);
    EXPECT_NE(SUCCESS, read_app_config_from_xml(s, path.c_str())) << body.substr(0, 40);
    EXPECT_EQ(0, memcmp(&saved, s, sizeof saved));
    EXPECT_EQ(before, cfg_value(app, "system.download_limit_speed"));
  }
  // A missing file reads nothing either.
  EXPECT_NE(SUCCESS, read_app_config_from_xml(s, app.home.file("none.xml").c_str()));
  EXPECT_EQ(0, memcmp(&saved, s, sizeof saved));
}

// The setters need no running application, so a zeroed record on the stack is enough.
TEST(AppSetting, SettersKeepTheOldUrlForOnesOutOfBounds) {
  APP_SETTING s{};
  ASSERT_EQ(SUCCESS, set_loading_bg_url(&s, "http://a"));
  // An empty background is refused, but an empty animation URL is accepted further down and clears
  // the field.
  EXPECT_EQ(-1, set_loading_bg_url(&s, ""));
  EXPECT_EQ(-1, set_loading_bg_url(&s, kLong.c_str()));
  EXPECT_EQ(-1, set_loading_bg_url(&s, nullptr));
  EXPECT_EQ(-1, set_loading_bg_url(nullptr, "http://a"));
  // Four refused calls lie between the first set and this check, and none of them has touched the
  // stored text.
  EXPECT_STREQ("http://a", s.loading_bg_url);
  ASSERT_EQ(SUCCESS, set_loading_gif_url(&s, "http://g"));
  EXPECT_EQ(-1, set_loading_gif_url(&s, kLong.c_str()));
  EXPECT_STREQ("http://g", s.loading_gif_url);
  ASSERT_EQ(SUCCESS, set_loading_gif_url(&s, ""));
  EXPECT_STREQ("", s.loading_gif_url);
}

}  // namespace
