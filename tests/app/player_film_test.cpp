// Catalogue films in the player: the definition level of a part, the episode reply that starts a
// part (part URLs are local clips), and the messages of a film that cannot start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/screens/orvel_utility.h"
#include "app/player/player_film.h"
#include "app/player/player_logic.h"
#include "app/player/player_controlbar.h"
#include "app/player/player_headbar.h"
#include "catalogue/data/movie_data_fetch.h"
#include "support/app_support.h"
#include "catalogue/data/vstring.h"
#include "platform/mem/sd_list.h"
#include "player_support.h"
#include "support/media_maker.h"

namespace {

// These tests cover the way a catalogue film gets from its part data to a playing clip, or to the
// dialog shown when it cannot. The level tests build a bare PLAYER with a control bar and call the
// choosing functions on it directly. The FilmRoad tests enter the player through the module
// scheduler, then hand a reply built in the test to the player's callback. Marks that last for a
// whole run are reset before each case or test, so the outcome does not depend on what ran
// earlier.
void set_text(vstring *s, const std::string &text) { vstring_construct_from_cstr(s, text.c_str(), uint32(text.size())); }

// A part with a play URL for each listed level.
struct Part {
  // Levels fill the slots in the order listed, so the list must not be longer than info.slots.
  // Slots beyond it keep the zeros given by the member's initialiser.
  explicit Part(const std::vector<std::pair<int32, std::string>> &levels) {
    for (size_t i = 0; i < levels.size(); ++i) {
      info.slots[i].display_level = levels[i].first;
      set_text(&info.slots[i].url_play, levels[i].second);
    }
  }
  ~Part() { movie_data_movie_part_info_clean(&info); }
  MOVIE_PART_INFO info{};
};

struct LevelCase {
  const char *name;
  std::vector<int32> levels;  // levels the part has
  int32 max_level, display_level;
  int32 chosen;  // 0: none, with the message
  // The high_level_pending expected after the choice. It is 1 just where level 2 is picked
  // although the part also has level 3 and the device allows it.
  int32 pending;
};

TEST(PlayerFilmLevel, ChoiceAmongTheLevelsThePartAndTheDeviceHave) {
  lumeo_test::AppScope app;
  ASSERT_EQ(SUCCESS, app.launch()) << app.failure;
  // In "high beyond the device" the part has 1 and 3, the device stops at 2 and the player wants
  // 3: level 3 is ruled out, so 1 is chosen and display_level drops from 3 to 1.
  const LevelCase cases[] = {
      {"kept when present", {1, 2, 3}, 3, 3, 3, 0},
      {"standard first", {1, 2, 3}, 3, 0, 2, 1},
      {"high when no standard", {1, 3}, 3, 0, 3, 0},
      {"fluent last", {1}, 3, 2, 1, 0},
      {"high beyond the device", {1, 3}, 2, 3, 1, 0},
      {"only standard on a fluent device", {2}, 1, 2, 0, 0},
      {"none at all", {}, 3, 2, 0, 0},
  };
  for (const LevelCase &c : cases) {
    // The notice is requested once per run, so without this reset an earlier test could use up the
    // request that "standard first" expects.
    player_film_reset_run_marks();
    PLAYER *p = nullptr;
    ASSERT_EQ(SUCCESS, player_create(&p));
    p->control_bar = player_controlbar_create(p);
    p->max_level = c.max_level;
    p->display_level = c.display_level;
    std::vector<std::pair<int32, std::string>> slots;
    // The level is written into the URL, so comparing the returned text shows which slot was
    // picked.
    for (int32 level : c.levels) slots.push_back({level, "http://127.0.0.1/level" + std::to_string(level)});
    Part part(slots);
    const char *url = player_get_url_by_display_level(p, &part.info);
    if (c.chosen == 0) {
      EXPECT_EQ(nullptr, url) << c.name;
      EXPECT_EQ("本机不支持该片的清晰度，请观看其它影片，谢谢！", lumeo_test::dialog_text()) << c.name;
      // Closed here so that the next case cannot pass on the text of this dialog.
      app_common_msg_wnd_close_for(p);
    } else {
      ASSERT_NE(nullptr, url) << c.name;
      EXPECT_EQ("http://127.0.0.1/level" + std::to_string(c.chosen), url) << c.name;
      EXPECT_EQ(c.chosen, p->display_level) << c.name;
    }
    EXPECT_EQ(c.pending, p->high_level_pending) << c.name;
    player_controlbar_destroy(p->control_bar);
    player_destroy(p);
  }
}

TEST(PlayerFilmLevel, HigherDefinitionNoticeIsRequestedOncePerRunAndMadeAtTheNextEvent) {
  lumeo_test::AppScope app;
  ASSERT_EQ(SUCCESS, app.launch()) << app.failure;
  player_film_reset_run_marks();
  PLAYER *p = nullptr;
  ASSERT_EQ(SUCCESS, player_create(&p));
  p->control_bar = player_controlbar_create(p);
  p->max_level = 3;
  EXPECT_EQ(0, player_whether_create_high_level_wnd(p));
  EXPECT_EQ(1, p->high_level_pending);
  EXPECT_EQ(0, player_33_create_high_level_wnd(p));
  EXPECT_NE(nullptr, p->control_bar->high_level_notice);
  EXPECT_EQ(0, p->high_level_pending);
  // Taking the notice down does not clear the run's mark, which is why the next request is still
  // refused.
  player_high_level_wnd_destroy(p);
  EXPECT_EQ(-1, player_whether_create_high_level_wnd(p));  // once per run
  EXPECT_EQ(0, p->high_level_pending);
  player_controlbar_destroy(p->control_bar);
  player_destroy(p);
}

class FilmRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // The null driver lets OpenAL Soft run without a sound device. The final 0 keeps a value
    // already set in the environment, and the call comes before the launch so that it is in place
    // when audio starts.
    setenv("ALSOFT_DRIVERS", "null", 0);
    ASSERT_EQ(SUCCESS, app.launch()) << app.failure;
    player_reset_run_marks();
    ASSERT_EQ(SUCCESS, app_module_get_module_scheduler(&s));
  }
  void TearDown() override {
    APP_MODULE_ID id = 0;
    app_module_scheduler_get_current_module(s, &id);
    // A test may end with the player still open or already left by the dialog's button, so it is
    // closed only if it is the current module.
    if (id == APP_MODULE_PLAYER) app_module_scheduler_close(s, APP_MODULE_PLAYER, 0);
    lumeo_test::settle_core();
  }
  PLAYER *start_film(int32 movie, int32 episode) {
    PLAYER_PARAM param{};
    param.source = PLAYER_SOURCE_ONLINE_FILM;
    param.flag = 1;
    param.data.film.movie_id = movie;
    param.data.film.episode_index = episode;
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns a pointer.
    EXPECT_EQ(SUCCESS, app_module_scheduler_switch(s, APP_MODULE_PLAYER, APP_MODULE_MAIN, nullptr, &param, 0,
                                                   APP_MODULE_MAIN));
    return lumeo_test::current_player();
  }
  lumeo_test::AppScope app;
  APP_MODULE_SCHEDULER *s = nullptr;
};

// Without the catalogue's documents the episode request fails: the film cannot start and the
// message's button leaves.
TEST_F(FilmRoad, AFilmWhoseEpisodeCannotBeReadLeavesWithItsMessage) {
  // Requests that cannot start: the episode's fails at once.
  movie_data_bind_fetch_calls(nullptr);
  PLAYER *p = start_film(7, 0);
  EXPECT_EQ("无法读取影片,请重试，谢谢！", lumeo_test::dialog_text());
  ASSERT_EQ(0, lumeo_test::press_dialog_button(0));
  APP_MODULE_ID id = 0;
  app_module_scheduler_get_current_module(s, &id);
  EXPECT_EQ(APP_MODULE_MAIN, id);
  // The player is read after its module was left, so leaving has to clear active while the object
  // stays readable.
  EXPECT_EQ(0, p->active);
  // A reply for the film after leaving changes nothing; code 8 has its own text.
  MOVIE_DATA_EPISODE_RESULT reply{};
  reply.status = 8;
  reply.caller_context = p;
  EXPECT_EQ(-1, player_callback_vod_play(&reply));
  EXPECT_EQ("", lumeo_test::dialog_text());
  ASSERT_EQ(0, player_call_to_leave_unstart(p, 8));
  EXPECT_EQ("由于该影片版权合约到期，暂不提供播放，您可继续观看其他影片。", lumeo_test::dialog_text());
  app_common_msg_wnd_close_for(p);
}

// The reply starts the history's part at the chosen level, offering the episode's position.
TEST_F(FilmRoad, TheEpisodeReplyStartsThePartAtItsLevel) {
  HISTORY *history = nullptr;
  ASSERT_EQ(SUCCESS, app_module_get_history(&history));
  HISTORY_VOD_RECORD saved{};
  saved.movie_id = 7;
  saved.episode_index = 0;
  // Part indexes count from 0, so this names the second part of the reply built below.
  saved.part_index = 1;
  saved.position_s = 2;
  saved.state = 1;
  saved.display_level = 1;
  ASSERT_EQ(SUCCESS, history_update_vod_record(history, &saved));

  PLAYER *p = start_film(7, 0);
  // Closing the dialog without pressing its button keeps the player active. The button would
  // return to the main module, and the reply would then get -1 as in the test above.
  app_common_msg_wnd_close_for(p);  // the stand-in catalogue's failure; the reply comes now
  MOVIE_INFO film{};
  set_text(&film.title, "Film");
  film.episode_count = 3;
  film.can_be_downloaded = 1;
  MOVIE_EPISODE_INFO episode{};
  list_init(&episode.parts);
  set_text(&episode.episode_title, " one");
  episode.trailertime = 1;
  Part first({{2, lumeo_test::media_clip("video_only.mp4")}});
  // The three slots use three different clips, so the loaded URL proves both choices: part 1 rules
  // out the first clip, and level 1 picks bars_90x60.mp4 over sync.mp4.
  Part second({{1, lumeo_test::media_clip("bars_90x60.mp4")}, {2, lumeo_test::media_clip("sync.mp4")}});
  list_push(&episode.parts, &first.info);
  list_push(&episode.parts, &second.info);
  MOVIE_DATA_EPISODE_RESULT reply{};
  reply.caller_context = p;
  reply.detail = &film;
  reply.episode = &episode;
  lumeo_test::watch_commands();
  ASSERT_EQ(SUCCESS, player_callback_vod_play(&reply));
  EXPECT_EQ(1, p->display_level);  // the stored level
  // The record's position_s of 2 becomes the resume position, kept apart from the offer, which is
  // 1.
  EXPECT_EQ(2, p->resume_pos);
  EXPECT_EQ(1, p->offer_pos);
  EXPECT_STREQ("Film", p->head_bar->title);
  EXPECT_STREQ(" one", p->head_bar->second_text);
  EXPECT_EQ(1, p->switch_bar->part_index);
  EXPECT_EQ(2, p->switch_bar->part_count);
  EXPECT_EQ(3, p->switch_bar->episode_count);
  EXPECT_EQ(1, p->save_enabled);
  ASSERT_FALSE(lumeo_test::sent_commands().empty());
  EXPECT_EQ(VRN_CMD_LOAD, lumeo_test::sent_commands()[0].cmd);
  EXPECT_STREQ(lumeo_test::media_clip("bars_90x60.mp4").c_str(), p->play_window->vrn_player->url);
  const int32 none[2] = {0, 0};
  int32 config[2] = {0, 0};
  EXPECT_EQ(SUCCESS, player_config_get_video_level(none, config));
  EXPECT_EQ(1, config[0]);
  EXPECT_EQ(2, config[1]);  // the run's chosen level
  lumeo_test::pump_until([] { return lumeo_test::sent_commands().size() >= 2; });
  // The seek goes to the resume position, not to the offer, and follows the load as the second
  // command.
  EXPECT_EQ((lumeo_test::SentCommand{VRN_CMD_SEEK, 2}), lumeo_test::sent_commands()[1]);
  player_playwnd_set_command_observer(nullptr, nullptr);
  // The listed parts are locals that clean themselves, so they come off the list before the
  // episode is cleaned.
  list_clear(&episode.parts);
  movie_data_movie_episode_info_clean(&episode);
  movie_data_movie_info_clean(&film);
}

}  // namespace
