#pragma once
// Rewind recording: what the engine's entry and the stream sessions need of it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace rewind_track {
void serve_coach();

// One rewind viewer as the track sees it.
struct viewer_info_t {
  std::string id;
  std::string name;
  bool owner = false;
  bool is_friend = false;
  bool rewind_right_1 = false;
  bool rewind_right_2 = false;
  bool gamestream_player = false;
  std::string cloud_id;
  std::uint64_t joined_at_us = 0;
};

// The viewer's callbacks; sessions set only send.
struct viewer_sink_t {
  std::function<void(const std::vector<std::uint8_t>&)> send;
};

// A viewer's rewind message; kind 5 carries no fields.
struct page_message_t {
  std::uint8_t kind = 0;
};

// What the rewind service above installs at start; until then viewers are not kept.
struct service_hooks_t {
  void (*attach_viewer)(const viewer_info_t& viewer, viewer_sink_t sink) = nullptr;
  void (*update_viewer)(const viewer_info_t& viewer) = nullptr;
  void (*detach_viewer)(const std::string& id) = nullptr;
};
void set_service_hooks(const service_hooks_t& hooks);

void attach_viewer(const viewer_info_t& viewer, viewer_sink_t sink);
void update_viewer(const viewer_info_t& viewer);
void detach_viewer(const std::string& id);
std::vector<std::uint8_t> encode_page_message(const page_message_t& message);
// Handles a message as if the viewer had sent it; answers through the viewer's sink.
void page_message(const std::string& viewer_id, const std::vector<std::uint8_t>& bytes);
// The extension message (type, payload) that carries a rewind viewer message to a player.
std::optional<std::pair<std::uint16_t, std::vector<std::uint8_t>>>
gamestream_message(const std::vector<std::uint8_t>& bytes);
} // namespace rewind_track
