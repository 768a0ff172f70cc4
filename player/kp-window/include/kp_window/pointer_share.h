#pragma once
// Where the local pointer is, as the input session writes it on the main thread and the view
// panner reads it on its own: relaxed atomics, with no order between the fields but one. The
// session's start stores `inside` last (release) and the panner reads it first (acquire), so a
// pointer found over the window at the start is never seen there with its place or capture
// from before.

#include <atomic>
#include <cstdint>

namespace kestrove_player::input {

struct PointerShare {
  std::atomic<std::int32_t> x{0}, y{0};          // logical points inside the window
  std::atomic<std::int32_t> width{0}, height{0}; // the window's inner size, logical points
  std::atomic<bool> inside{false};               // the pointer is over the window
  std::atomic<bool> captured{false};             // the pointer capture is in relative mode
};

} // namespace kestrove_player::input
