// Whether a stream gets a virtual display, and which.
#include <gtest/gtest.h>

#include "display/virtual_display.h"

namespace {

using namespace virtual_display;

session_request_t owner_asking(std::int32_t width, std::int32_t height, std::int32_t fps,
                               bool hdr = false) {
  return {true, "id", "Deck", width, height, fps, hdr};
}

TEST(virtual_display_decision, requested_mode_clamps) {
  const struct {
    std::int32_t width, height, fps;
    display_mode_t mode;
  } cases[] = {
      {3840, 2160, 120, {3840, 2160, 120000, false}},
      {320, 200, 10, {640, 360, 24000, false}},
      {8000, 5000, 1000, {7680, 4320, 500000, false}},
      {1920, 1080, 59940, {1920, 1080, 59940, false}},
      {1920, 1080, 1001, {1920, 1080, 24000, false}}, // millihertz above 1000
      {2560, 0, 0, {1920, 1080, 60000, false}},
      {-1, 1080, -60, {1920, 1080, 60000, false}},
      {0, 0, 0, {1920, 1080, 60000, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(requested_mode(owner_asking(c.width, c.height, c.fps)), c.mode)
        << c.width << 'x' << c.height << '@' << c.fps;
  }
  EXPECT_TRUE(requested_mode(owner_asking(0, 0, 0, true)).hdr);
}

TEST(virtual_display_decision, rules_in_order) {
  const auto owner = owner_asking(3840, 2160, 120, true);
  auto guest = owner;
  guest.owner = false;
  const display_mode_t asked{3840, 2160, 120000, true};

  const struct {
    mode_e mode;
    const session_request_t* request;
    bool display_active;
    decision_t expected;
  } cases[] = {
      {mode_e::off, &owner, false, {false, {}, 0, "virtual displays are off"}},
      {mode_e::off, &guest, false, {false, {}, 0, "virtual displays are off"}},
      {mode_e::private_, &guest, true, {false, {}, 0, "guests never change the host's displays"}},
      {mode_e::private_,
       &guest,
       false,
       {true, HEADLESS_GUEST_MODE, prep_primary, "no display is active (headless) for a guest"}},
      {mode_e::private_, &owner, true, {true, asked, prep_only_display, "private mode"}},
      {mode_e::extend, &owner, true, {true, asked, prep_primary, "extend mode"}},
      {mode_e::headless,
       &owner,
       true,
       {false, {}, 0, "a display is active and the mode is headless"}},
      {mode_e::headless,
       &owner,
       false,
       {true, asked, prep_primary, "no display is active (headless)"}},
  };
  for (const auto& c : cases) {
    const auto decision = decide(c.mode, *c.request, c.display_active);
    SCOPED_TRACE(std::string{c.expected.reason});
    EXPECT_EQ(decision.create, c.expected.create);
    EXPECT_EQ(decision.mode, c.expected.mode);
    EXPECT_EQ(decision.prep, c.expected.prep);
    EXPECT_EQ(decision.reason, c.expected.reason);
  }
}

} // namespace
