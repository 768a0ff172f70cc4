// The retry delays' arithmetic; the keeper's use of it is tested against the fake link server.

#include <gtest/gtest.h>

#include "tunnel/backoff.h"

namespace {

using namespace link_client::tunnel;
using namespace std::chrono_literals;

TEST(backoff, jitter_spans_three_quarters_to_five_quarters_of_the_base) {
  EXPECT_EQ(jittered(1s, 0), 750ms);
  EXPECT_EQ(jittered(1s, 255), 1250ms);
  EXPECT_EQ(jittered(60s, 0), 45s);
  EXPECT_EQ(jittered(60s, 255), 75s);
  EXPECT_EQ(jittered(1800s, 0), 1350s);
  EXPECT_EQ(jittered(1800s, 255), 2250s);
  // 1 s × (0.75 + 0.5 × 128 / 255), to the nanosecond, rounded down.
  EXPECT_EQ(jittered(1s, 128), nanoseconds(1000000000ll * 1021 / 1020));
}

TEST(backoff, doubles_up_to_sixty_seconds) {
  nanoseconds backoff = FIRST_BACKOFF;
  std::vector<std::int64_t> seen;
  for (int i = 0; i < 9; ++i) {
    seen.push_back(std::chrono::duration_cast<std::chrono::seconds>(backoff).count());
    backoff = doubled(backoff);
  }
  EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2, 4, 8, 16, 32, 60, 60, 60}));
}

TEST(backoff, event_milliseconds_are_rounded_down) {
  EXPECT_EQ(whole_ms(1500ms), 1500u);
  EXPECT_EQ(whole_ms(750ms), 750u);
  EXPECT_EQ(whole_ms(nanoseconds(1999999)), 1u);
  EXPECT_EQ(delay_text(1250ms), "1.250s");
}

} // namespace
