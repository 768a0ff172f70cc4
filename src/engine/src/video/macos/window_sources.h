#pragma once
// Windows as share sources for browser viewers and the local API: which windows may be
// offered, one window's description and live state, and which window is in front.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/crop_rect.h"

namespace webrtc_sources {

struct window_source_t {
  std::string id; // the window number in decimal
  std::string title;
  std::string app_name;
  std::string exe;
  std::int32_t pid = 0;
  std::string bundle_id;
};

struct window_state_t {
  bool exists = false;
  bool minimized = false;
  std::int32_t pid = 0;
  std::uint64_t started_us = 0; // owner's start, microseconds since the epoch; 0 unknown
  std::optional<platf::crop_rect_t> bounds; // desktop coordinates
  std::string display_id; // display under the window's centre, decimal; empty unknown
};

bool windows_supported();
// 0 asks whether window capture is available at all.
bool window_capture_supported(std::uint64_t id);
std::optional<window_source_t> describe_window(std::uint64_t id);
// Front to back; empty without Screen Recording access.
std::vector<window_source_t> list_windows();
bool window_is_shareable(std::uint64_t id);
window_state_t window_state(std::uint64_t id);
// The front window's owner executable path and whether the window covers its display.
std::optional<std::pair<std::string, bool>> foreground_window();
std::optional<std::string> program_path(std::uint64_t pid);

} // namespace webrtc_sources
