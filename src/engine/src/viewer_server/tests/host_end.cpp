#include "host_end.h"
#include "viewer_record/viewer_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <utility>

namespace viewer_test {

using namespace std::chrono_literals;

host_end_t::host_end_t(message_fn_t also) : also_(std::move(also)) {}

viewer_rtc::callbacks_t host_end_t::callbacks() {
  viewer_rtc::callbacks_t callbacks;
  callbacks.on_channel = [this](std::shared_ptr<viewer_rtc::data_channel_t> channel) {
    channel->on_message([this](std::span<const std::uint8_t> bytes, bool) {
      {
        std::lock_guard lg{mutex_};
        heard_ = true;
        changed_.notify_all();
      }
      if (also_) {
        also_(bytes);
      }
    });
    std::lock_guard lg{mutex_};
    channels_.push_back(std::move(channel));
    changed_.notify_all();
  };
  return callbacks;
}

void host_end_t::open(page_peer_t& page, viewer_rtc::peer_connection_t& pc, std::size_t count) {
  const auto answer = pc.answer(5s);
  ASSERT_TRUE(answer.sdp) << answer.error;
  ASSERT_TRUE(page.accept(*answer.sdp));
  {
    std::unique_lock lock{mutex_};
    ASSERT_TRUE(changed_.wait_for(lock, 20s, [&] { return channels_.size() == count; }));
  }
  ASSERT_TRUE(page.send("input-reliable", {0x7F}));
  {
    std::unique_lock lock{mutex_};
    ASSERT_TRUE(changed_.wait_for(lock, 20s, [&] { return heard_; }));
  }
  // A channel is announced before it opens: the cases start once every one is open and idle.
  const auto ready = [&] {
    std::lock_guard lg{mutex_};
    return std::all_of(channels_.begin(), channels_.end(), [](const auto& channel) {
      return channel->is_open() && channel->buffered_amount() == 0;
    });
  };
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!ready() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(ready()) << "the host's channels did not open";
}

std::shared_ptr<viewer_rtc::data_channel_t> host_end_t::channel(const std::string& label) {
  std::lock_guard lg{mutex_};
  for (const auto& channel : channels_) {
    if (channel->label() == label) {
      return channel;
    }
  }
  return nullptr;
}

void host_end_t::give(webrtc_viewer::viewer_t& viewer, const std::vector<std::string>& labels) {
  std::vector<std::shared_ptr<viewer_rtc::data_channel_t>> given;
  for (const auto& label : labels) {
    given.push_back(channel(label));
  }
  std::lock_guard lg{viewer.input.lock};
  viewer.input.channels = std::move(given);
}

} // namespace viewer_test
