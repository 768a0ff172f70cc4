// The cursor source: picking and finishing the cursor image, and the pointer's place,
// shape seed and image on a private X desktop.

#include <QuartzDisplayServices/macsim_display_backend.h>

#include <X11Support/X11Support.h>

#include <gtest/gtest.h>

#include <thread>

#include "video/macos/cursor.h"
#include "x_session.h"

// Xlib last: its macros clash with the test framework's names.
#include <X11/Xlib.h>
#include <X11/cursorfont.h>

namespace {

using namespace platf::cursor;

TEST(CursorImage, RepresentationClosestToTheDisplayScale) {
  const struct {
    std::vector<representation_t> reps;
    double points;
    double display_scale;
    std::optional<std::size_t> expected;
  } cases[] = {
      {{{32, 32}, {64, 64}, {128, 128}}, 32, 2.0, 1},  // exact match
      {{{48, 48}, {80, 80}}, 32, 2.0, 1},              // a tie: the larger scale wins
      {{{64, 64}, {64, 64}}, 32, 2.0, 0},              // equal: the first stays
      {{{256, 256}, {0, 10}}, 256, 2.0, std::nullopt}, // none usable
      {{}, 32, 1.0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pick_representation(c.reps, c.points, c.display_scale), c.expected);
  }
}

TEST(CursorImage, SizeScaleAndHotSpot) {
  const auto with_rep = geometry(32, 32, 4.6, 7.2, 2.0, 2.0);
  EXPECT_EQ(with_rep.width, 64);
  EXPECT_EQ(with_rep.height, 64);
  EXPECT_EQ(with_rep.hot_x, 9);
  EXPECT_EQ(with_rep.hot_y, 14);
  // A large picture without a usable representation is drawn into 128 pixels.
  const auto drawn = geometry(256, 256, 0, 0, std::nullopt, 2.0);
  EXPECT_DOUBLE_EQ(drawn.scale, 0.5);
  EXPECT_EQ(drawn.width, 128);
  EXPECT_EQ(drawn.height, 128);
  // Never below one pixel.
  const auto tiny = geometry(0.2, 0.2, 0, 0, 1.0, 1.0);
  EXPECT_EQ(tiny.width, 1);
  EXPECT_EQ(tiny.height, 1);
}

TEST(CursorImage, PremultiplicationIsUndone) {
  std::vector<std::uint8_t> pixels{64, 32, 0, 128, 10, 20, 30, 255, 5, 5, 5, 0, 200, 0, 0, 100};
  unpremultiply(pixels);
  EXPECT_EQ(pixels, (std::vector<std::uint8_t>{128, 64, 0, 128, 10, 20, 30, 255, 5, 5, 5, 0, 255, 0,
                                               0, 100}));
}

TEST(CursorSource, PositionSeedAndImageFromTheXServer) {
  tf::testsupport::x_session_t session{{.width = 640, .height = 480}};
  ASSERT_TRUE(session.ok()) << session.error();
  session.use_as_default();
  macsim::display::setBackend(macsim::display::makeXBackend(session.display()));

  auto source = platf::cursor_source();
  ASSERT_TRUE(source);
  ASSERT_EQ(session.xdotool({"mousemove", "123", "234"}).status, 0);
  std::optional<platf::cursor_position_t> position;
  for (int i = 0; i < 100; ++i) {
    position = source->position();
    if (position && position->x == 123 && position->y == 234) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(position);
  EXPECT_EQ(position->x, 123);
  EXPECT_EQ(position->y, 234);
  EXPECT_TRUE(position->visible);
  EXPECT_NE(position->shape_seed, 0U);

  const auto image = source->image();
  ASSERT_TRUE(image);
  EXPECT_GE(image->width, 1);
  EXPECT_LE(image->width, 128);
  EXPECT_EQ(image->pixels.size(), static_cast<std::size_t>(image->width) * image->height * 4);
  EXPECT_DOUBLE_EQ(image->scale, 1.0);
  bool opaque = false;
  for (std::size_t i = 3; i < image->pixels.size(); i += 4) {
    opaque = opaque || image->pixels[i] == 255;
  }
  EXPECT_TRUE(opaque);

  // Another shape gives another seed.
  const auto before = position->shape_seed;
  // A window with a cursor of its own, and the pointer moved into it.
  const auto window = session.create_window(
      {.x = 300, .y = 200, .width = 200, .height = 150, .rgb = 0x808080, .title = "watch"});
  ASSERT_NE(window, 0U);
  auto connection = macsim::x11::connection_t::open(session.display());
  ASSERT_TRUE(connection);
  XDefineCursor(connection->get(), window, XCreateFontCursor(connection->get(), XC_watch));
  XSync(connection->get(), False);
  const auto info = macsim::x11::window_info(connection->get(), window);
  ASSERT_TRUE(info);
  ASSERT_EQ(
      session.xdotool({"mousemove", std::to_string(info->x + 100), std::to_string(info->y + 75)})
          .status,
      0);
  auto after = before;
  for (int i = 0; i < 100 && after == before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    after = source->position()->shape_seed;
  }
  EXPECT_NE(after, before);
  macsim::display::setBackend(nullptr);
}

} // namespace
