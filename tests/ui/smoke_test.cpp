/*
 * Starts the UI fixture, checks its object exists, then stops.
 */
#include <gtest/gtest.h>

#include "support/ui_fakes/ui_fakes.h"

TEST(UiSmoke, StartsAndStops) {
  lumeo_test::UiFixture ui(2);
  ASSERT_NE(ui.eui(), nullptr);
}
