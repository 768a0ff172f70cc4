#pragma once
// What the browser viewer server shares: a display or one window, its text form, and the
// status the owner's interface shows. The choice itself is made above, by the viewer server,
// which installs the status reader at its start.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace webrtc_viewer {

enum class share_kind_e : std::int32_t { display = 0, window = 1 };

struct share_source_t {
  share_kind_e kind = share_kind_e::display;
  std::string id; // a listed display's id, or the decimal window number
  // A window's description, refreshed while it is shown; empty (0) for a display.
  std::string title;
  std::string app_name;
  std::string exe;
  std::uint32_t pid = 0; // a window's owner process
};

// Sources are the same when kind and id are: the description only follows the window.
bool same_source(const std::optional<share_source_t>& a, const std::optional<share_source_t>& b);

struct share_status_t {
  std::optional<share_source_t> source;
  std::string state = "active"; // "active", "closed", "minimized" or "unavailable"
  bool available = true;        // guests see the source now
  bool isolated = false;        // a window: only it is shown
  std::string reason;           // why not available, else empty
};

// "display:<id>" or "window:<id>"; empty for no source.
std::string encode_share_source(const std::optional<share_source_t>& source);
// The kind word is case-sensitive and the id is everything after the first colon; anything
// else is no source.
std::optional<share_source_t> decode_share_source(std::string_view text);

// The share status, the source applied first; the starting status while no viewer server
// has installed its reader.
share_status_t share_status();
using share_status_reader_t = share_status_t (*)();
void set_share_status_reader(share_status_reader_t reader);

struct share_crop_t;
// The one crop handle of the process, made on first use: what guest captures read the share
// from, and where they write back whether they show it.
std::shared_ptr<share_crop_t> share_crop_handle();
// Guests see the shared source now: capture shows it and the window was not lost.
bool share_available();

} // namespace webrtc_viewer
