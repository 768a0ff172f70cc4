// The connection limiter on its own, without the server or the engine, so that the race
// checks' build (scripts/tsan-suites) has it too.
#include "net/connection_limits.h"

#include <optional>

#include <gtest/gtest.h>

// A connection that ends after its server (a handler left in the I/O context as the server
// goes away) gives its place back to state it keeps until the limiter's lock is let go; the
// race checker reports a lock released in freed memory otherwise.
TEST(connection_limiter, a_place_held_past_its_limiter_comes_back_before_the_state_goes) {
  std::optional<net::connection_limiter_t::slot_t> held;
  {
    net::connection_limiter_t limiter{{.total = 4, .per_address = 2, .local_reserve = 1}};
    held = limiter.acquire("10.0.0.1");
    ASSERT_TRUE(held);
    EXPECT_EQ(limiter.open_from("10.0.0.1"), 1u);
  }
  held.reset();
}
