#pragma once
// Rewind viewers: what the stream sessions and the browser viewer server need of the rewind
// service. The service above installs itself behind these functions at start.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "rewind/rewind_wire.h"

namespace rewind_track {

// One rewind viewer as its caller describes it; the service keeps a copy.
struct viewer_info_t {
  std::string id; // "player:" + certificate digest, or the browser viewer's id
  std::string guest_id;
  std::string name;
  bool owner = false;
  bool is_friend = false;
  bool may_rewind = true;
  bool may_clip = true;
  bool gamestream = false;
  std::string account; // the cloud account id, empty when unknown
  bool skips_clip_approval = false;
  std::uint64_t joined_us = 0; // host microseconds
};

enum class mode_e : std::uint8_t { live = 0, playing = 1, paused = 2 };

// A viewer's callbacks, each optional; a GameStream player sets only message.
struct viewer_sink_t {
  std::function<void(const std::vector<std::uint8_t>&)> message;
  std::function<bool(std::span<const std::uint8_t>)> media;
  std::function<void(mode_e)> mode_changed;
  std::function<int()> bitrate_kbps;
  std::function<std::pair<std::uint64_t, std::uint32_t>()> live_clock;
};

// What the rewind service above installs at start; until then viewers are not kept.
struct service_hooks_t {
  void (*attach_viewer)(const viewer_info_t& viewer, viewer_sink_t sink) = nullptr;
  void (*update_viewer)(const viewer_info_t& viewer) = nullptr;
  void (*detach_viewer)(const std::string& id) = nullptr;
  void (*page_message)(const std::string& viewer_id, std::span<const std::uint8_t> bytes) =
      nullptr;
};
void set_service_hooks(const service_hooks_t& hooks);

void attach_viewer(const viewer_info_t& viewer, viewer_sink_t sink);
void update_viewer(const viewer_info_t& viewer);
void detach_viewer(const std::string& id);
// Handles one page message of the viewer; answers through the viewer's sink.
void page_message(const std::string& viewer_id, std::span<const std::uint8_t> bytes);
} // namespace rewind_track
