#pragma once
// How much the recording may cost in locked memory, which quality fits into it, and the one
// line that explains the choice to the host. Pure: the service gathers the inputs under its
// mutex, so the status, the recorder and the worker all see the same decision.

#include <cstddef>
#include <cstdint>
#include <string>

#include "rewind/rewind_plans.h"

namespace rewind_track {

struct choose_input_t {
  settings_t settings;
  bool hardware = false;      // the encoder in use is a hardware encoder
  bool own_recording = false; // the host records its own screen
  bool lock_limited = false;  // the system refused to lock more than lock_limit_bytes
  std::uint64_t lock_limit_bytes = 0;
  std::uint64_t system_limit_bytes = 0;
  source_t source;            // see captured_source
  std::size_t page_bytes = 0; // 0: the system's page size
};

struct choice_t {
  quality_t wanted;
  quality_t effective; // the plainest quality that records the same plan
  plan_t plan;
  double cost_mb = 0;
  double system_mb = 0;
  double limit_mb = 0;
  double budget_mb = 0;
  std::string notice; // empty when there is nothing to explain
};

// The source to plan for: the captured display when it reports a height (60 fps when it
// reports no frame rate), otherwise 1920 x 1080 at 60.
source_t captured_source(const source_t& captured);

// The seconds a plan must hold: the setting, but at least 30 while the host records itself.
int recording_seconds(const settings_t& settings, bool own_recording);

choice_t choose(const choose_input_t& input);

} // namespace rewind_track
