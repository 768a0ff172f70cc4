#include "viewer_rtc/rtc_channel_impl.h"

#include "core/logging.h"

namespace viewer_rtc {
namespace {

using weak_t = std::weak_ptr<data_channel_t::impl_t>;

void drop_weak(gpointer data, GClosure*) { delete static_cast<weak_t*>(data); }

void deliver(gpointer data, std::span<const std::uint8_t> bytes, bool binary) {
  const auto impl = static_cast<weak_t*>(data)->lock();
  if (!impl) {
    return;
  }
  std::function<void(std::span<const std::uint8_t>, bool)> call;
  {
    std::lock_guard lock{impl->mutex};
    call = impl->on_message;
  }
  if (call) {
    call(bytes, binary);
  }
}

void on_data(GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
  gsize size = 0;
  const auto* at = bytes ? static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &size))
                         : nullptr;
  deliver(data, {at, at ? size : 0}, true);
}

void on_string(GstWebRTCDataChannel*, gchar* text, gpointer data) {
  const std::string_view view = text ? text : "";
  deliver(data, {reinterpret_cast<const std::uint8_t*>(view.data()), view.size()}, false);
}

} // namespace

void pending_closes_t::started() {
  std::lock_guard lock{mutex};
  ++running;
}

void pending_closes_t::ended() {
  {
    std::lock_guard lock{mutex};
    --running;
  }
  done.notify_all();
}

void pending_closes_t::wait(std::chrono::milliseconds limit) {
  std::unique_lock lock{mutex};
  if (!done.wait_for(lock, limit, [this] { return running == 0; })) {
    TF_LOG(warning) << "WebRTC: " << running << " data channel closes still running as the connection ends";
  }
}

data_channel_t::impl_t::impl_t() { g_weak_ref_init(&webrtc, nullptr); }

std::shared_ptr<data_channel_t::impl_t> data_channel_t::impl_t::make(
    GstWebRTCDataChannel* channel, GstElement* webrtc, std::shared_ptr<pending_closes_t> closes) {
  auto impl = std::make_shared<impl_t>();
  impl->channel = GST_WEBRTC_DATA_CHANNEL(g_object_ref(channel));
  g_weak_ref_set(&impl->webrtc, webrtc);
  impl->closes = std::move(closes);
  gchar* label = nullptr;
  g_object_get(channel, "label", &label, nullptr);
  impl->label = label ? label : "";
  g_free(label);
  g_signal_connect_data(channel, "on-message-data", G_CALLBACK(on_data), new weak_t{impl},
                        drop_weak, GConnectFlags{});
  g_signal_connect_data(channel, "on-message-string", G_CALLBACK(on_string), new weak_t{impl},
                        drop_weak, GConnectFlags{});
  return impl;
}

data_channel_t::impl_t::~impl_t() {
  if (channel != nullptr) {
    g_signal_handlers_disconnect_matched(channel, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(on_data), nullptr);
    g_signal_handlers_disconnect_matched(channel, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(on_string), nullptr);
    g_object_unref(channel);
  }
  g_weak_ref_clear(&webrtc);
}

data_channel_t::data_channel_t(std::shared_ptr<impl_t> impl) : impl_{std::move(impl)} {}
data_channel_t::~data_channel_t() = default;

const std::string& data_channel_t::label() const { return impl_->label; }

namespace {

bool channel_open(GstWebRTCDataChannel* channel) {
  GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
  g_object_get(channel, "ready-state", &state, nullptr);
  return state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
}

} // namespace

bool data_channel_t::is_open() const {
  return !impl_->closing.load(std::memory_order_acquire) && channel_open(impl_->channel);
}

data_channel_t::send_e data_channel_t::send(std::span<const std::uint8_t> bytes) {
  // The stack announces no max-message-size, so a browser takes nothing larger than 64 KiB;
  // splitting would hand the page pieces it cannot tell from whole messages.
  if (bytes.size() > max_message_size) {
    return send_e::too_large;
  }
  if (!is_open()) {
    return send_e::closed;
  }
  const bool idle = buffered_amount() == 0;
  GBytes* data = g_bytes_new(bytes.data(), bytes.size());
  GError* error = nullptr;
  const bool sent = gst_webrtc_data_channel_send_data_full(impl_->channel, data, &error);
  g_bytes_unref(data);
  if (!sent) {
    TF_LOG(debug) << "WebRTC: data channel " << impl_->label
                  << " refused a message: " << (error ? error->message : "closed");
    g_clear_error(&error);
    return send_e::closed;
  }
  return idle ? send_e::sent_at_once : send_e::queued;
}

std::uint64_t data_channel_t::buffered_amount() const {
  guint64 amount = 0;
  g_object_get(impl_->channel, "buffered-amount", &amount, nullptr);
  return amount;
}

void data_channel_t::on_message(
    std::function<void(std::span<const std::uint8_t>, bool)> call) {
  std::lock_guard lock{impl_->mutex};
  impl_->on_message = std::move(call);
}

namespace {

using held_t = std::shared_ptr<data_channel_t::impl_t>;

// The element's worker takes a close through GLib's own queue, whose locks the race checker
// cannot follow: the hold is made under this lock and read under it, so that what the
// caller's thread set up comes before.
std::mutex closes_handed;

held_t& close_handed(gpointer data) {
  std::lock_guard lock{closes_handed};
  return *static_cast<held_t*>(data);
}

void close_held(GstElement*, gpointer data) {
  gst_webrtc_data_channel_close(close_handed(data)->channel);
}

// After the close: the channel is let go before the connection hears the close has ended.
void drop_held(gpointer data) {
  const auto closes = close_handed(data)->closes;
  delete static_cast<held_t*>(data);
  if (closes) {
    closes->ended();
  }
}

} // namespace

// A channel is refused while the stack delivers it, and a close from inside that delivery was
// now and then lost on a busy machine: the browser kept the channel open. The close runs on the
// element's own worker once the delivery is over, the channel held until then.
void data_channel_t::close() {
  impl_->closing.store(true, std::memory_order_release);
  auto* webrtc = static_cast<GstElement*>(g_weak_ref_get(&impl_->webrtc));
  if (webrtc == nullptr) {
    gst_webrtc_data_channel_close(impl_->channel);
    return;
  }
  if (impl_->closes) {
    impl_->closes->started();
  }
  held_t* held = nullptr;
  {
    std::lock_guard lock{closes_handed};
    held = new held_t{impl_};
  }
  gst_element_call_async(webrtc, close_held, held, drop_held);
  gst_object_unref(webrtc);
}

} // namespace viewer_rtc
