// The cursor seed of a private X desktop, found by name as the engine finds it: it changes
// when the cursor on screen changes shape and only then, and is 0 without a server.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "eventually.h"
#include "x_session.h"

namespace {

using namespace std::chrono_literals;
using seed_fn_t = std::uint32_t (*)();

seed_fn_t look_up() {
  return reinterpret_cast<seed_fn_t>(dlsym(RTLD_DEFAULT, "CGSCurrentCursorSeed"));
}

TEST(cursor_seed, follows_the_cursor_shape_on_screen) {
  const auto seed = look_up();
  ASSERT_NE(seed, nullptr) << "the seed is not exported from the program";

  tf::testsupport::x_session_t x{{.width = 640, .height = 480, .window_manager = false}};
  ASSERT_TRUE(x.ok()) << x.error();
  x.use_as_default();

  // The seed keeps a connection per thread: this one ends while the server still runs.
  std::thread{[&] {
    const auto first = seed();
    EXPECT_EQ(seed(), first) << "no change, no new seed";
    x.xdotool({"mousemove", "300", "200"});
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(seed(), first) << "moving the pointer keeps the shape";
    std::uint32_t last = first;
    for (const char* name : {"watch", "crosshair", "left_ptr"}) {
      SCOPED_TRACE(name);
      ASSERT_EQ(x.run({"xsetroot", "-cursor_name", name}).status, 0);
      EXPECT_TRUE(tf::testsupport::eventually([&] { return seed() != last; }, 5000ms));
      last = seed();
    }
  }}.join();
}

TEST(cursor_seed, is_zero_without_a_server) {
  const auto seed = look_up();
  ASSERT_NE(seed, nullptr);
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display != nullptr ? display : "";
  ::unsetenv("DISPLAY");
  EXPECT_EQ(seed(), 0u);
  ::setenv("DISPLAY", ":987", 1); // no server there
  EXPECT_EQ(seed(), 0u);
  if (display != nullptr) {
    ::setenv("DISPLAY", saved.c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
}

} // namespace
