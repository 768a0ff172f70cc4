// Browser input, translated, taking the same input path as a player's packets down to the
// platform back end.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "guest_input/guest_input_translator.h"
#include "input/input.h"
#include "input/tests/input_test_support.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using strings_t = std::vector<std::string>;

class guest_input_inject : public test::input_fixture_t {
protected:
  // Translates and hands every packet to the input side, as the viewer server does.
  void send(const bytes& message) {
    const auto packets = translator.translate(message);
    ASSERT_TRUE(packets) << "type " << int(message[0]);
    for (auto packet : *packets) {
      input::passthrough(in, std::move(packet));
    }
    drain();
  }

  guest_input::translator_t translator;
  std::shared_ptr<input::input_t> in;
};

TEST_F(guest_input_inject, keyboard_pointer_and_scroll_reach_the_back_end) {
  in = make_input("player", 0x1F);
  send({1, 1, 4, 'K', 'e', 'y', 'Q'});
  send({1, 0, 4, 'K', 'e', 'y', 'Q'});
  send({2, 0xFB, 0xFF, 7, 0}); // -5, 7
  send({4, 1, 3});
  send({4, 0, 3});
  send({5, 0x88, 0xFF}); // -120
  send({6, 240, 0});
  EXPECT_EQ(backend->take(),
            (strings_t{"key 81 down flags 0", "key 81 up flags 0", "move -5,7", "button 3 down",
                       "button 3 up", "scroll -120", "hscroll 240"}));
}

TEST_F(guest_input_inject, a_guest_gamepad_arrives_plays_and_leaves) {
  in = make_input("player", 0x1F);
  send({7, 0});
  send({8, 0, 0xFF, 0xFF, 0xFF, 0xFF, 200, 0, 0x10, 0x00, 0, 0, 0, 0, 0, 0});
  send({9, 0});
  const auto calls = backend->take();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "alloc_gamepad 0");
  EXPECT_NE(std::find(calls.begin(), calls.end(), "pad 0 buttons 62463 lt 200 lx 16"), calls.end());
  EXPECT_EQ(calls.back(), "free_gamepad 0");
}

} // namespace
