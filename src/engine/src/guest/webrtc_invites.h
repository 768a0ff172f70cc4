#pragma once
// Share-link invites: what the host service asks of them so far, the hosting switch.

namespace webrtc_invites {

// Whether the host lets share-link guests and watch-only players in.
class hosting_t {
public:
  bool enabled() const;
};

// The process-wide hosting state.
hosting_t& hosting();

} // namespace webrtc_invites
