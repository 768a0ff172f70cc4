#include "viewer_encodes/webrtc_encodes.h"

#include <chrono>
#include <system_error>
#include <utility>

#include "coach/cursor_channel.h"
#include "core/logging.h"
#include "core/thread_name.h"

namespace webrtc_encodes {

namespace {

using namespace std::chrono_literals;

// How long the fan-out waits for a packet before it looks at held key-frame requests and at
// whether the capture ended.
constexpr auto fanout_wait = 250ms;

std::shared_ptr<video::stream_controls_t> make_controls() {
  auto controls = std::make_shared<video::stream_controls_t>();
  // A still picture is repeated at 5 frames a second, enough for a newcomer to see it soon.
  controls->min_fps = 5;
  return controls;
}

} // namespace

encode_t::encode_t(std::string name, video::config_t config, video::capture_options_t options,
                   std::shared_ptr<std::atomic<std::uint32_t>> picture_box)
    : name_{std::move(name)}, bitrate_{std::make_shared<std::atomic<int>>(config.bitrate)},
      controls_{make_controls()}, cursor_link_{std::make_shared<cursor_channel::link_t>()},
      mail_{std::make_shared<safe::mail_raw_t>()}, video_packets_{mail_->queue<video::packet_t>(
                                                       mail::video_packets)},
      idr_{mail_->event<bool>(mail::idr)}, shutdown_{mail_->event<bool>(mail::shutdown)},
      members_{idr_, mail_->event<input::touch_port_t>(mail::touch_port)} {
  options.bitrate_request = bitrate_;
  options.box = std::move(picture_box);
  options.controls = controls_;
  options.cursor_link = cursor_link_;

  try {
    fanout_thread_ = std::thread{[this] { run_fanout(); }};
  } catch (const std::system_error& e) {
    throw std::system_error{e.code(), "thread constructor failed"};
  }
  try {
    encode_thread_ = std::thread{[this, config, options = std::move(options)] {
      platf::set_thread_name("webrtc::encode");
      video::capture(mail_, config, nullptr, video_packets_, options);
    }};
  } catch (const std::system_error& e) {
    // Nobody is a member yet, and nobody is to be told.
    destroying_ = true;
    stop_threads();
    throw std::system_error{e.code(), "thread constructor failed"};
  }
}

encode_t::~encode_t() {
  destroying_ = true;
  stop_threads();
}

void encode_t::stop_threads() {
  shutdown_->raise(true);
  video_packets_->stop();
  if (encode_thread_.joinable()) {
    encode_thread_.join();
  }
  if (fanout_thread_.joinable()) {
    fanout_thread_.join();
  }
}

void encode_t::add(member_t member) {
  members_.add(std::move(member), std::chrono::steady_clock::now());
}

std::size_t encode_t::remove(std::string_view id) {
  return members_.remove(id);
}

std::size_t encode_t::size() const {
  return members_.size();
}

layer_stats_t encode_t::layer_stats() const {
  return members_.layer_stats();
}

void encode_t::run_fanout() {
  platf::set_thread_name("webrtc::fanout");
  while (true) {
    auto packet = video_packets_->pop(fanout_wait);
    if (!packet) {
      if (!video_packets_->running() || shutdown_->peek()) {
        break;
      }
      members_.idle(std::chrono::steady_clock::now());
      continue;
    }
    auto deliveries = members_.route(*packet, std::chrono::steady_clock::now());
    deliver(deliveries, std::move(packet));
  }
  if (!destroying_) {
    TF_LOG(info) << "Browser viewer: shared encode " << name_ << " ended";
    for (const auto& mailbox : members_.mailboxes()) {
      mailbox->event<bool>(mail::shutdown)->raise(true);
    }
  }
}

} // namespace webrtc_encodes
