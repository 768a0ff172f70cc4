#pragma once
// The events of one kind among those a test recorded on their way to the host.

#include <variant>
#include <vector>

#include "gs_input/stream.h"

namespace kp_window_tests {

template <typename T>
std::vector<T> of_kind(const std::vector<gs_input::stream::InputEvent>& events) {
  std::vector<T> out;
  for (const auto& e : events)
    if (const auto* v = std::get_if<T>(&e)) out.push_back(*v);
  return out;
}

} // namespace kp_window_tests
