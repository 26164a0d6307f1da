// Framework start and stop: the screen at each display scale, no OS window with the entity-window
// flag, and a failed start step leaving nothing behind.
#include <gtest/gtest.h>

#include <string>

#include "graphics/text/font.h"
#include "host/core/host_settings.h"
#include "support/temp_dir.h"
#include "support/ui_fakes/ui_fakes.h"
#include "ui/base/eui_module.h"
#include "ui/eui.h"
#include "ui/ui_internal.h"

TEST(EuiStart, ScreenAtEachScaleAndNoOsWindow) {
  struct Case {
    int32 scale;
    int32 logical_w, logical_h, canvas_w, canvas_h;
  };
  const Case cases[] = {{2, 320, 480, 640, 960}, {1, 640, 960, 640, 960}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.scale);
    EXPECT_EQ(get_display_x_scale(), 1);
    {
      lumeo_test::UiFixture ui(c.scale);
      ASSERT_NE(ui.eui(), nullptr);
      EXPECT_EQ(get_display_x_scale(), c.scale);
      EXPECT_EQ(get_display_y_scale(), c.scale);
      SCREEN *screen = ui.eui()->screen;
      EXPECT_EQ(screen->width, c.logical_w);
      EXPECT_EQ(screen->height, c.logical_h);
      EXPECT_EQ(screen->button_mode, 1);
      SD_SIZE size{0, 0};
      get_canvas_size(get_screen_canvas(), &size);
      EXPECT_EQ(size.x, c.canvas_w);
      EXPECT_EQ(size.y, c.canvas_h);
      EXPECT_EQ(get_canvas_depth(get_screen_canvas()), 32);
      EXPECT_EQ(screen->os_window, 0);
      EXPECT_EQ(lumeo_test::fake_os().windows_created, 0);
      // The font service is up: the default face of the project's font folder is known.
      EXPECT_NE(get_default_font_face(), nullptr);
      EXPECT_EQ(is_font_installed(u"STHeiti-Light"), 1);
    }
    EXPECT_EQ(get_display_x_scale(), 1);
    EXPECT_EQ(get_display_y_scale(), 1);
    EXPECT_EQ(_module, nullptr);
  }
}

TEST(EuiStart, FontFolderWithoutFontsFailsTheStart) {
  lumeo_test::TempDir dir;
  struct Case {
    const char *name;
    std::string folder;
  };
  const Case cases[] = {
      {"empty folder", dir.path() + "/"},
      {"missing folder", dir.path() + "/absent/"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    host_set_font_folder(c.folder.c_str());
    {
      lumeo_test::UiFixture ui;
      EXPECT_EQ(ui.eui(), nullptr);
      EXPECT_EQ(_module, nullptr);
      EXPECT_EQ(get_screen_canvas(), nullptr);
      EXPECT_EQ(lumeo_test::fake_os().windows_created, 0);
    }
    host_set_font_folder(nullptr);
  }
  // The same fixture starts again once the project's font folder is back.
  lumeo_test::UiFixture ui;
  EXPECT_NE(ui.eui(), nullptr);
}
