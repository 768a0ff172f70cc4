#pragma once
// The browser-hosting switch: whether share-link guests and watch-only players may come in.
// The invites themselves are in invite_store.h, their tokens and links in invite_links.h.

#include <atomic>
#include <cstdint>

namespace webrtc_invites {

class hosting_t {
public:
  // The owner's choice, or the hosting_enabled option while the owner has not chosen.
  bool chosen() const;
  // Hosting is on: the desktop app holds its presence lease and hosting is chosen.
  bool enabled() const;
  // Records the owner's choice.
  void set(bool on);

private:
  static constexpr std::int32_t unchosen = -1;
  std::atomic<std::int32_t> choice_{unchosen};
};

// The process-wide hosting switch.
hosting_t& hosting();

} // namespace webrtc_invites
