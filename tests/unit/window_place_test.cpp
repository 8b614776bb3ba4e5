// Where a window goes beside the main window: where the screen has room, never over the
// main window where it has none, and whole on the screen.
#include "ui/window_place.h"

#include <gtest/gtest.h>

namespace {

TEST(WindowPlace, BesideWhereThereIsRoomElseInTheCornerWholeOnTheScreen) {
  const QSize log(676, 520);
  struct Case {
    const char* what;
    QRect main;
    QRect screen;
    QPoint expected;
  };
  const Case cases[] = {
      {"a desktop: to the right", {0, 0, 976, 688}, {0, 0, 1920, 1040}, {986, 0}},
      {"the main window on the right half: to its left",
       {1000, 100, 900, 688},
       {0, 0, 1920, 1040},
       {314, 100}},
      {"room below only", {0, 0, 1400, 400}, {0, 0, 1440, 1000}, {0, 410}},
      {"a laptop: the corner, under the main window",
       {0, 0, 976, 688},
       {0, 0, 1366, 728},
       {690, 208}},
      {"a screen smaller than the window: its top left",
       {0, 0, 976, 688},
       {0, 0, 600, 400},
       {0, 0}},
  };
  for (const auto& c : cases) {
    const QPoint at = place_beside(c.main, log, c.screen);
    EXPECT_EQ(at, c.expected) << c.what;
  }
  EXPECT_EQ(keep_on_screen({1200, 700}, {200, 100}, {0, 0, 1366, 728}), QPoint(1166, 628));
  EXPECT_EQ(keep_on_screen({-50, -20}, {200, 100}, {0, 0, 1366, 728}), QPoint(0, 0));
  EXPECT_EQ(keep_on_screen({10, 10}, {200, 100}, {0, 0, 1366, 728}), QPoint(10, 10));
}

// A window keeps its size where the screen has room; cut in height it is wider by the
// scroll bar, within the screen.
TEST(WindowPlace, AWindowFitsTheScreen) {
  EXPECT_EQ(fit_to_screen({1000, 800}, {1904, 1032}, 15), QSize(1000, 800));
  EXPECT_EQ(fit_to_screen({1000, 800}, {1350, 680}, 15), QSize(1015, 680));
  EXPECT_EQ(fit_to_screen({1000, 800}, {1008, 680}, 15), QSize(1008, 680));
  EXPECT_EQ(fit_to_screen({1000, 800}, {800, 900}, 15), QSize(800, 800));
}

}  // namespace
