#pragma once
// What the browser viewer server shares: a display or one window.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace webrtc_viewer {

enum class share_kind_e : int { display = 0, window = 1 };

struct share_source_t {
  share_kind_e kind = share_kind_e::display;
  std::string id;
  std::string name;
  std::int64_t pid = 0; // a window's owner process
};

struct share_status_t {
  std::optional<share_source_t> source;
};

// Applies the pending share source, then returns a copy of the share status.
share_status_t share_status();

struct share_crop_t;
// The one crop handle of the process, made on first use: what guest captures read the share
// from, and where they write back whether they show it.
std::shared_ptr<share_crop_t> share_crop_handle();
// Guests see the shared source now: capture shows it and the window was not lost.
bool share_available();

} // namespace webrtc_viewer
