#pragma once
// The share source the owner chooses for browser guests: its checks against the host, how it
// is pushed to capture, window sound and guest input, and the share status kept from it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "viewer/webrtc_viewer_share.h"

namespace webrtc_viewer {

// Nothing on success, else why the choice was refused; a refusal changes nothing. With
// persist, the choice is saved as "share_default_source".
std::optional<std::string> set_share_source(const std::optional<share_source_t>& source,
                                            bool persist);
std::optional<share_source_t> share_source();
// Pushes the chosen source to capture, sound and input and recomputes the status: after every
// choice, from the source thread, at the manager's start and before every status read.
void apply_share_source();
// What share_status() reads once the viewer server has installed it.
share_status_t current_share_status();
// The shared window cannot be seen, as the last recomputation left the status; applies
// nothing, so the cursor samples may ask it every few milliseconds.
bool share_window_unavailable();
// Restores the saved choice at the server's start; a refusal is logged and leaves no source.
void restore_share_source();

// Why one window cannot be shared on this host; never empty.
std::string window_share_unsupported_reason();
// Why one window cannot be shared on a Windows host, from its capture check's value.
std::string windows_window_share_refusal(std::int32_t window_capture);
// One of the six window-share refusal texts, byte for byte.
bool is_window_share_refusal(std::string_view text);

} // namespace webrtc_viewer
