#pragma once
// The process activity of a running stream: user initiated, latency critical, and keeping
// the display awake, from its begin until the stream drops it.

#include <Foundation/NSProcessInfo.h>

namespace kestrove_player::media::mac {

inline constexpr std::uint64_t streaming_activity_options = 0x1FF00FFFFFFULL;

class Activity {
public:
  static Activity begin();
  Activity(Activity&&) = default;
  Activity& operator=(Activity&&) = default;
  ~Activity();

private:
  explicit Activity(NSActivityToken token) : token_(std::move(token)) {}
  NSActivityToken token_;
};

} // namespace kestrove_player::media::mac
