#include "kp_window/activity.h"

namespace kestrove_player::media::mac {

static_assert(streaming_activity_options ==
              (NSActivityUserInitiated | NSActivityLatencyCritical | NSActivityIdleDisplaySleepDisabled));

Activity Activity::begin() {
  return Activity(NSProcessInfo::processInfo().beginActivityWithOptions(streaming_activity_options, "Streaming"));
}

Activity::~Activity() {
  if (token_) NSProcessInfo::processInfo().endActivity(token_);
}

} // namespace kestrove_player::media::mac
