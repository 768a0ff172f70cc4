#pragma once
// The host's end of a page peer's data channels: the channels our own peer connection opens
// for the page's, and the first word heard on them, which shows that the host's end is open
// too. Several test programs answer the page this way before they hand a viewer its channels.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "page_peer.h"
#include "viewer_rtc/rtc_peer.h"

namespace webrtc_viewer {
struct viewer_t;
}

namespace viewer_test {

class host_end_t {
public:
  using message_fn_t = std::function<void(std::span<const std::uint8_t>)>;

  // Every message the host's end hears goes to `also` as well (when given).
  explicit host_end_t(message_fn_t also = {});
  host_end_t(const host_end_t&) = delete;
  host_end_t& operator=(const host_end_t&) = delete;

  // The callbacks to make the peer connection with; they keep a reference to this end, which
  // must outlive the connection.
  viewer_rtc::callbacks_t callbacks();
  // Answers the page's offer, waits for `count` channels and for a word from the page on
  // "input-reliable". Fails the test fatally when any of it does not happen.
  void open(page_peer_t& page, viewer_rtc::peer_connection_t& pc, std::size_t count);
  // The host's channel of that label; null when none opened.
  std::shared_ptr<viewer_rtc::data_channel_t> channel(const std::string& label);
  // What negotiation does once the page's channels are open.
  void give(webrtc_viewer::viewer_t& viewer, const std::vector<std::string>& labels);

private:
  message_fn_t also_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<viewer_rtc::data_channel_t>> channels_;
  bool heard_ = false;
};

} // namespace viewer_test
