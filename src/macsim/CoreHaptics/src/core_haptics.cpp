#include "CoreHaptics/CoreHaptics.h"

#include <algorithm>

namespace {
void set_error(std::string* error, std::string text) {
  if (error) {
    *error = std::move(text);
  }
}
} // namespace

std::shared_ptr<CHHapticPattern> CHHapticPattern::create(std::vector<CHHapticEvent> events,
                                                         std::string* error) {
  if (events.empty()) {
    set_error(error, "a haptic pattern needs at least one event");
    return nullptr;
  }
  for (const auto& e : events) {
    if (e.relativeTime < 0 || e.duration < 0) {
      set_error(error, "a haptic event cannot start or last a negative time");
      return nullptr;
    }
  }
  auto p = std::shared_ptr<CHHapticPattern>(new CHHapticPattern);
  p->events_ = std::move(events);
  return p;
}

bool CHHapticPatternPlayer::apply(std::string* error) {
  const float level = playing_ ? std::clamp(base_ * control_, 0.0f, 1.0f) : 0.0f;
  if (!actuator_->set_intensity(level)) {
    set_error(error, "the haptic device is no longer connected");
    return false;
  }
  return true;
}

bool CHHapticPatternPlayer::sendParameters(const std::vector<CHHapticDynamicParameter>& parameters,
                                           double, std::string* error) {
  for (const auto& p : parameters) {
    if (p.parameterID == CHHapticDynamicParameterIDHapticIntensityControl) {
      control_ = p.value;
    }
  }
  return !playing_ || apply(error);
}

bool CHHapticPatternPlayer::startAtTime(double, std::string* error) {
  playing_ = true;
  return apply(error);
}

bool CHHapticPatternPlayer::stopAtTime(double, std::string* error) {
  playing_ = false;
  return apply(error);
}

bool CHHapticPatternPlayer::cancelAndReturnError(std::string* error) {
  return stopAtTime(0, error);
}

bool CHHapticEngine::startAndReturnError(std::string* error) {
  // Probing at 0 tells whether the device is still there without making it move.
  if (!actuator_->set_intensity(0.0f)) {
    set_error(error, "the haptic device is no longer connected");
    return false;
  }
  running_ = true;
  return true;
}

void CHHapticEngine::stopWithCompletionHandler() {
  if (running_) {
    actuator_->set_intensity(0.0f);
  }
  running_ = false;
}

std::shared_ptr<CHHapticPatternPlayer>
CHHapticEngine::createPlayerWithPattern(const CHHapticPattern& pattern, std::string* error) {
  if (!running_) {
    set_error(error, "the haptic engine is not running");
    return nullptr;
  }
  float base = 0;
  for (const auto& e : pattern.events()) {
    if (e.type != CHHapticEventTypeHapticContinuous) {
      continue;
    }
    for (const auto& p : e.parameters) {
      if (p.parameterID == CHHapticEventParameterIDHapticIntensity) {
        base = std::max(base, p.value);
      }
    }
  }
  return std::make_shared<CHHapticPatternPlayer>(actuator_, base);
}
