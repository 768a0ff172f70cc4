#pragma once
// CoreHaptics stand-in: engines, patterns and pattern players that drive one actuator each.
// The actuator is what the engine's maker gives it (a game controller's motor, for the
// GameController stand-in); a playing player holds the actuator at its event's intensity
// times the intensity control last sent, and a stopped one at 0. Errors come back as text.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The motor an engine drives; false when the device has gone.
class macsim_haptic_actuator_t {
public:
  virtual ~macsim_haptic_actuator_t() = default;
  virtual bool set_intensity(float intensity) = 0; // 0..1
};

inline constexpr double CHHapticTimeImmediate = 0;
inline constexpr double GCHapticDurationInfinite = 1e300;

using CHHapticEventType = std::string_view;
inline constexpr CHHapticEventType CHHapticEventTypeHapticContinuous = "HapticContinuous";
inline constexpr CHHapticEventType CHHapticEventTypeHapticTransient = "HapticTransient";

using CHHapticEventParameterID = std::string_view;
inline constexpr CHHapticEventParameterID CHHapticEventParameterIDHapticIntensity = "HapticIntensity";

using CHHapticDynamicParameterID = std::string_view;
inline constexpr CHHapticDynamicParameterID CHHapticDynamicParameterIDHapticIntensityControl =
    "HapticIntensityControl";

struct CHHapticEventParameter {
  CHHapticEventParameterID parameterID;
  float value;
};

struct CHHapticEvent {
  CHHapticEventType type;
  std::vector<CHHapticEventParameter> parameters;
  double relativeTime = 0;
  double duration = 0;
};

struct CHHapticDynamicParameter {
  CHHapticDynamicParameterID parameterID;
  float value;
  double relativeTime = 0;
};

class CHHapticPattern {
public:
  // Needs at least one event with a non-negative time and duration.
  static std::shared_ptr<CHHapticPattern> create(std::vector<CHHapticEvent> events,
                                                 std::string* error);
  const std::vector<CHHapticEvent>& events() const { return events_; }

private:
  std::vector<CHHapticEvent> events_;
};

class CHHapticPatternPlayer {
public:
  explicit CHHapticPatternPlayer(std::shared_ptr<macsim_haptic_actuator_t> actuator, float base)
      : actuator_{std::move(actuator)}, base_{base} {}
  bool sendParameters(const std::vector<CHHapticDynamicParameter>& parameters, double at_time,
                      std::string* error);
  bool startAtTime(double time, std::string* error);
  bool stopAtTime(double time, std::string* error);
  bool cancelAndReturnError(std::string* error);
  bool playing() const { return playing_; }

private:
  bool apply(std::string* error);

  std::shared_ptr<macsim_haptic_actuator_t> actuator_;
  float base_;
  float control_ = 1.0f;
  bool playing_ = false;
};

class CHHapticEngine {
public:
  explicit CHHapticEngine(std::shared_ptr<macsim_haptic_actuator_t> actuator)
      : actuator_{std::move(actuator)} {}
  bool startAndReturnError(std::string* error);
  void stopWithCompletionHandler();
  bool running() const { return running_; }
  // Players play only while their engine runs.
  std::shared_ptr<CHHapticPatternPlayer> createPlayerWithPattern(const CHHapticPattern& pattern,
                                                                 std::string* error);

private:
  std::shared_ptr<macsim_haptic_actuator_t> actuator_;
  bool running_ = false;
};
using CHHapticEngineRef = std::shared_ptr<CHHapticEngine>;
