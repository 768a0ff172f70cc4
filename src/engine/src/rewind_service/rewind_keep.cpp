#include "rewind_service/rewind_keep.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "app_lease/app_lease.h"
#include "rewind/rewind_locked.h"
#include "rewind/rewind_plans.h"
#include "rewind_service/rewind_recorder.h"
#include "rewind_service/rewind_status.h"
#include "video/video_probe.h"

namespace rewind_track {
namespace {

// Fewer seconds than this say little about what the content costs; the plan stands in.
constexpr std::uint64_t measure_min_us = 3'000'000;
// What a clip keeps per sample beside its bytes (the layout entry).
constexpr double clip_entry_bytes = 32.0;
// The sound a clip copies from the ring while it is made, by the plan: 160 kbit/s of AAC.
constexpr double sound_copy_bytes_per_s = 160.0 * 125.0;

int whole_seconds(double value) {
  if (!(value > 0)) {
    return 0;
  }
  return value >= 1e9 ? 1'000'000'000 : static_cast<int>(std::floor(value));
}

std::string whole_mb(double mb) {
  return std::to_string(static_cast<long long>(std::max(0.0, mb)));
}

} // namespace

keeping_t keeping(const service_t& s, const choice_t& choice) {
  keeping_t keep;
  const auto& ring = s.ring;
  const auto& main = ring.chunks[0];
  const int window = effective_seconds(s);
  std::uint64_t span_us = 0;
  if (!main.empty() && main.back()->end_us > main.front()->start_us) {
    span_us = main.back()->end_us - main.front()->start_us;
  }
  if (span_us >= measure_min_us) {
    const double seconds = static_cast<double>(span_us) / 1e6;
    double ring_bytes = 0;
    for (const auto& rendition : ring.chunks) {
      for (const auto& chunk : rendition) {
        ring_bytes += static_cast<double>(chunk->data.capacity);
      }
    }
    double clip_bytes_total = 0;
    for (const auto& chunk : main) {
      clip_bytes_total += static_cast<double>(chunk->data.size);
      for (const auto& frame : chunk->frames) {
        // A clip's file holds each frame, its thumbnails each key frame once more.
        clip_bytes_total += clip_entry_bytes + (frame.key ? frame.size : 0);
      }
    }
    const std::size_t sealed_blocks = ring.audio.empty() ? 0 : ring.audio.size() - 1;
    for (std::size_t i = 0; i < sealed_blocks; ++i) {
      const auto& block = ring.audio[i];
      ring_bytes += static_cast<double>(block.data.capacity);
      // The file holds the sound, and so does the copy frozen from the ring while it is made.
      clip_bytes_total += 2.0 * static_cast<double>(block.data.size) +
                          clip_entry_bytes * static_cast<double>(block.entries.size());
    }
    keep.measured = true;
    keep.ring_bytes_per_s = ring_bytes / seconds;
    keep.clip_bytes_per_s = clip_bytes_total / seconds;
  } else {
    keep.ring_bytes_per_s = second_mb(choice.plan) * 1e6;
    keep.clip_bytes_per_s = clip_mb(choice.plan, 1) * 1e6 + sound_copy_bytes_per_s;
  }
  keep.ring_bytes_per_s = std::max(keep.ring_bytes_per_s, 1.0);
  keep.clip_bytes_per_s = std::max(keep.clip_bytes_per_s, 1.0);

  const double budget = budget_bytes(s, choice);
  const double held = static_cast<double>(clip_bytes(s) + sound_tally_t::frozen());
  // What the ring keeps besides its closed chunks (open chunks, the spares locked ahead of
  // their key frames) is there whatever the content costs per second.
  const double ahead = static_cast<double>(ring.bytes_ahead());
  const double share = ring_room_bytes(s, choice) - ahead;
  keep.kept_seconds = std::min(window, whole_seconds(share / keep.ring_bytes_per_s));

  // The clip rule leaves this much recording beside every clip.
  const double headroom = std::min(shortest_clip_seconds, window) * keep.ring_bytes_per_s;
  const auto longest = [&](double held_bytes) {
    const double by_budget = (budget - held_bytes - headroom) / keep.clip_bytes_per_s;
    // While a clip is made its stretch of the ring and the clip are locked at once; the
    // system lets no more than its limit be locked, whatever the budget says.
    const double room = choice.system_mb * 1e6 - other_locked_bytes(s) - held_bytes - ahead;
    const double by_lock = room / (keep.ring_bytes_per_s + keep.clip_bytes_per_s);
    // The ring may hold more than the window for a moment (until the worker trims it), and a
    // clip may take all of that: memory alone bounds the clip.
    return std::min(whole_seconds(by_budget), whole_seconds(by_lock));
  };
  keep.clip_seconds = longest(held);
  keep.clip_seconds_alone = longest(0);
  return keep;
}

double other_locked_bytes(const service_t& s) {
  return static_cast<double>(s.fragment_scratch.capacity);
}

double budget_bytes(const service_t& s, const choice_t& choice) {
  return choice.budget_mb * 1e6 - other_locked_bytes(s);
}

double ring_room_bytes(const service_t& s, const choice_t& choice) {
  // The budget may be all the system lets the engine lock: what the recording threads lock
  // between two trims must still find room, or the system refuses it. A clip being made is
  // written outside the service's lock, into the room its request made, and the sound a
  // request froze stays locked until the request goes: the ring must not grow back into
  // either meanwhile.
  return std::max(0.0, budget_bytes(s, choice) - static_cast<double>(clip_bytes(s)) -
                           static_cast<double>(s.clips_in_making) -
                           static_cast<double>(sound_tally_t::frozen()) -
                           static_cast<double>(s.ring.lock_slack()));
}

bool records_nothing(const choice_t& choice) {
  return choice.budget_mb < estimate_mb(choice.plan, 1);
}

reason_e held_back(const service_t& s, const choice_t& choice) {
  if (s.gate != reason_e::none) {
    return s.gate;
  }
  if (s.yielded[0]) {
    return reason_e::encoder_busy;
  }
  // Short of memory the ring keeps less than its window; with nothing that may be locked the
  // recorder never starts at all. Memory is why either way.
  if (s.memory_short || records_nothing(choice)) {
    return reason_e::memory;
  }
  return reason_e::none;
}

std::string idle_reason(const service_t& s, const choice_t& choice) {
  if (effective_seconds(s) < 1 || s.recording) {
    return {};
  }
  // What no viewer or app changes comes first.
  if (records_nothing(choice)) {
    return "memory";
  }
  if (!app_lease::present()) {
    return "app_not_open";
  }
  if (!s.capture_options) {
    return "unavailable";
  }
  if (!s.own_recording && s.viewers.empty()) {
    return "no_viewer";
  }
  const auto readiness = video::capture_readiness();
  if (readiness != video::capture_readiness_e::ready) {
    return std::string{video::to_string(readiness)};
  }
  return {};
}

std::string keeping_notice(const service_t& s, const choice_t& choice, const keeping_t& keep) {
  // Nothing can be recorded, or rewind is off: the decision already says what there is to say.
  if (records_nothing(choice) || effective_seconds(s) < 1) {
    return choice.notice;
  }
  const auto why = idle_reason(s, choice);
  if (why == "no_viewer") {
    return "Rewind starts recording when a Kestrove player or a browser guest watches, or when "
           "you record your own screen.";
  }
  if (why == "app_not_open") {
    return "Rewind starts recording once Kestrove is open on this computer.";
  }
  const bool own_limit = s.settings.max_mb > 0 && s.settings.max_mb < choice.system_mb;
  // The software encoder records its one plan whatever quality is named.
  const std::string label = s.hardware ? std::string{choice.effective.label} : "720p30";
  const std::string keeps = "Rewind may use " + whole_mb(choice.limit_mb) + " MB" +
                            (own_limit ? " (your limit)" : " on this computer") +
                            ", so it keeps about " + std::to_string(keep.kept_seconds) + " s at " +
                            label;
  if (keep.clip_seconds_alone < shortest_clip_seconds) {
    return keeps + " and no clip fits.";
  }
  if (!s.hardware || choice.cost_mb <= choice.limit_mb) {
    return choice.notice;
  }
  return keeps + ".";
}

std::optional<std::string> no_clip_reason(const service_t& s) {
  const auto choice = choose(s);
  if (records_nothing(choice)) {
    return choice.notice;
  }
  // Nothing asks for the recording: the notice says what starts it, and "Nothing recorded
  // yet" is the answer that goes with it.
  if (const auto why = idle_reason(s, choice); why == "no_viewer" || why == "app_not_open") {
    return std::nullopt;
  }
  // Held clips that fill the memory are the clip rule's to name ("Clips in memory are
  // full"); this is the computer's own lack of room.
  const auto keep = keeping(s, choice);
  if (keep.clip_seconds_alone < shortest_clip_seconds) {
    return "Rewind keeps about " + std::to_string(keep.kept_seconds) + " s, so no clip fits.";
  }
  return std::nullopt;
}

int longest_clip_seconds(const service_t& s) {
  const auto choice = choose(s);
  if (records_nothing(choice)) {
    return 0;
  }
  return keeping(s, choice).clip_seconds;
}

std::string nothing_recorded_text(const service_t& s) {
  const auto choice = choose(s);
  if (records_nothing(choice)) {
    return choice.notice;
  }
  return "Nothing recorded yet";
}

std::uint64_t clip_need(const request_t& request) {
  std::uint64_t need = 0;
  for (const auto& chunk : request.chunks) {
    for (const auto& frame : chunk->frames) {
      if (frame.pts_us < request.end_us) {
        need += frame.size + static_cast<std::uint64_t>(clip_entry_bytes) +
                (frame.key ? frame.size : 0);
      }
    }
  }
  need += request.audio_bytes.size +
          static_cast<std::uint64_t>(clip_entry_bytes) * request.audio.size();
  return round_to_page(need);
}

void make_room_for_clip(service_t& s, std::uint64_t need) {
  const auto room = static_cast<std::uint64_t>(std::max(0.0, choose(s).system_mb * 1e6));
  auto& ring = s.ring;
  while (locked_bytes() + need > room) {
    // The oldest closed chunk of either rendition, as eviction takes them.
    std::shared_ptr<chunk_t> oldest;
    for (const auto& rendition : ring.chunks) {
      if (!rendition.empty() && (!oldest || rendition.front()->start_us < oldest->start_us)) {
        oldest = rendition.front();
      }
    }
    // A chunk the clip (or a viewer) holds frees nothing; the clip's own stretch stays.
    if (!oldest || oldest.use_count() > 2) {
      return;
    }
    oldest.reset();
    if (!ring.evict_oldest()) {
      return;
    }
  }
}

} // namespace rewind_track
