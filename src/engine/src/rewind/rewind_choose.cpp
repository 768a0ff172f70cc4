#include "rewind/rewind_choose.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

namespace rewind_track {
namespace {

constexpr double bytes_per_mb = 1'000'000.0;
// Room above the estimate, so that a recording slightly over it is not trimmed at once.
constexpr double budget_headroom = 1.15;
// While the host records itself, clips of the last half minute must stay possible.
constexpr int own_recording_seconds = 30;

double estimate(const plan_t& plan, int seconds, std::size_t page_bytes) {
  return page_bytes > 0 ? estimate_mb(plan, seconds, page_bytes) : estimate_mb(plan, seconds);
}

double second(const plan_t& plan, std::size_t page_bytes) {
  return page_bytes > 0 ? second_mb(plan, page_bytes) : second_mb(plan);
}

std::string whole(double value) {
  return std::to_string(static_cast<long long>(std::max(0.0, value)));
}

std::string length_text(int seconds) {
  if (seconds % 60 != 0) {
    return std::to_string(seconds) + " s";
  }
  return std::to_string(seconds / 60) + " min";
}

} // namespace

source_t captured_source(const source_t& captured) {
  if (captured.height < 1) {
    return {1920, 1080, 60};
  }
  source_t source = captured;
  if (source.fps <= 0) {
    source.fps = 60;
  }
  return source;
}

int recording_seconds(const settings_t& settings, bool own_recording) {
  return std::max(settings.seconds, own_recording ? own_recording_seconds : 0);
}

choice_t choose(const choose_input_t& input) {
  const settings_t& settings = input.settings;
  const auto table = qualities();
  const source_t source = captured_source(input.source);
  const int seconds = recording_seconds(settings, input.own_recording);
  const auto cost_of = [&](const plan_t& plan) {
    return estimate(plan, seconds, input.page_bytes) + clip_mb(plan, settings.clip_max_seconds);
  };

  choice_t choice;
  std::uint64_t system_bytes = input.system_limit_bytes;
  if (input.lock_limited && input.lock_limit_bytes < system_bytes) {
    system_bytes = input.lock_limit_bytes;
  }
  choice.system_mb = static_cast<double>(system_bytes) / bytes_per_mb;
  choice.limit_mb = choice.system_mb;
  const bool own_limit = settings.max_mb > 0 && settings.max_mb < choice.system_mb;
  if (own_limit) {
    choice.limit_mb = settings.max_mb;
  }

  const quality_t* wanted = find_quality(settings.quality);
  const std::size_t wanted_index =
      wanted ? static_cast<std::size_t>(wanted - table.data()) : std::size_t{0};
  choice.wanted = table[wanted_index];

  // Step down from the wanted quality until one fits; the plainest is kept even if not.
  std::size_t index = wanted_index;
  for (;; --index) {
    choice.plan = plan_for(table[index], source, input.hardware);
    choice.cost_mb = cost_of(choice.plan);
    if (choice.cost_mb <= choice.limit_mb || index == 0) {
      break;
    }
  }
  choice.effective = table[index];
  for (std::size_t plainer = 0; plainer < index; ++plainer) {
    if (plan_for(table[plainer], source, input.hardware) == choice.plan) {
      choice.effective = table[plainer];
      break;
    }
  }

  choice.budget_mb = settings.max_mb > 0
                         ? choice.limit_mb
                         : std::min(choice.cost_mb * budget_headroom, choice.limit_mb);

  const std::string limit_text =
      whole(choice.limit_mb) + " MB" + (own_limit ? " (your limit)" : " on this computer");
  const double per_second = second(choice.plan, input.page_bytes);
  const plan_t wanted_plan = plan_for(choice.wanted, source, input.hardware);
  // Less than a second of the plan that the system lets be locked: the recorder never starts,
  // whether the system refused a lock on the way or gave too little from the start.
  if (choice.system_mb < per_second) {
    choice.notice = "This computer would not let Rewind lock memory, so Rewind records "
                    "nothing. It never keeps video where it could be paged to disk.";
  } else if (!input.hardware) {
    choice.notice = "This computer encodes video in software, so Rewind records 720p30.";
  } else if (choice.cost_mb > choice.limit_mb) {
    const double kept = per_second > 0 ? choice.limit_mb / per_second : 0.0;
    choice.notice = "Rewind may use " + limit_text + ", so it keeps about " + whole(kept) +
                    " s at " + std::string{choice.effective.label} + ".";
  } else if (choice.plan != wanted_plan) {
    const auto needed = static_cast<long long>(std::ceil(cost_of(wanted_plan)));
    choice.notice = std::string{choice.wanted.label} + " needs " + std::to_string(needed) +
                    " MB for " + length_text(seconds) + "; Rewind may use " + limit_text +
                    ", so it records " + std::string{choice.effective.label} + ".";
  }
  return choice;
}

} // namespace rewind_track
