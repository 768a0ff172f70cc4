#pragma once
// The owner's browser-hosting switch.

namespace webrtc_viewer {

// Records and saves the choice; switching off ends every guest and their paired players.
void set_hosting(bool on);

} // namespace webrtc_viewer
