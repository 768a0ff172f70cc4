#pragma once
// The page's end of a viewer's data channels without a browser: a bare webrtcbin that offers
// "input-reliable" and "input-fast" as the viewer page does (and, when asked, a receive-only
// Opus section, and the rewind channel "tfrw"), gathers on loopback only, and keeps every
// message and audio payload the host sends it. Our own peer connection answers it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace viewer_test {

class page_peer_t {
public:
  using bytes_t = std::vector<std::uint8_t>;

  explicit page_peer_t(bool receive_audio = false, bool rewind_channel = false);
  ~page_peer_t();
  page_peer_t(const page_peer_t&) = delete;
  page_peer_t& operator=(const page_peer_t&) = delete;

  // The offer with every loopback candidate; empty when the stack gave none in time.
  std::optional<std::string> offer(std::chrono::milliseconds wait);
  bool accept(std::string_view answer);

  // What arrived on the channel of that label, oldest first, once at least `count` did (or
  // the time ran out).
  std::vector<bytes_t> wait_messages(std::string_view label, std::size_t count,
                                     std::chrono::milliseconds wait);
  // What arrived on the channel of that label in front of `marker`, which the host sent last on
  // it: the page's channels are ordered, so whatever was sent before is there once the marker
  // is. A test failure when the marker does not come last.
  std::vector<bytes_t> before_marker(std::string_view label, std::size_t before,
                                     const bytes_t& marker);
  bool send(std::string_view label, const bytes_t& bytes);
  // The RTP payloads of the audio section, oldest first, once at least `count` came.
  std::vector<bytes_t> wait_audio(std::size_t count, std::chrono::milliseconds wait);

  struct impl_t;

private:
  std::unique_ptr<impl_t> impl_;
};

} // namespace viewer_test
