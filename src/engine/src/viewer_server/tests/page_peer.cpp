// The page's end of the data channels, on GStreamer's webrtcbin as an offerer.
#include "page_peer.h"

#include <gtest/gtest.h>

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/rtp/rtp.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <condition_variable>
#include <iterator>
#include <mutex>

#include "viewer_rtc/rtc_peer.h"

namespace viewer_test {

namespace {

constexpr const char* page_labels[] = {"input-reliable", "input-fast"};
constexpr const char* rewind_label = "tfrw";

} // namespace

struct page_peer_t::impl_t {
  struct channel_t {
    impl_t* owner = nullptr;
    std::string label;
    GstWebRTCDataChannel* channel = nullptr;
    bool open = false;             // under owner->mutex
    std::vector<bytes_t> messages; // under owner->mutex
  };

  GstElement* pipeline = nullptr;
  GstElement* webrtc = nullptr;
  std::mutex mutex;
  std::condition_variable changed;
  bool gathered = false;
  std::vector<std::unique_ptr<channel_t>> channels; // fixed once made: signals point into it
  std::size_t wanted_channels = 0;
  std::vector<bytes_t> audio;                       // under mutex

  channel_t* find(std::string_view label) {
    for (const auto& channel : channels) {
      if (channel->label == label) {
        return channel.get();
      }
    }
    return nullptr;
  }

  static void on_gathering(GstElement* element, GParamSpec*, gpointer data) {
    auto* self = static_cast<impl_t*>(data);
    GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(element, "ice-gathering-state", &state, nullptr);
    if (state == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) {
      std::lock_guard lg{self->mutex};
      self->gathered = true;
      self->changed.notify_all();
    }
  }

  static void on_open(GstWebRTCDataChannel*, gpointer data) {
    auto* channel = static_cast<channel_t*>(data);
    std::lock_guard lg{channel->owner->mutex};
    channel->open = true;
    channel->owner->changed.notify_all();
  }

  static void on_data(GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
    auto* channel = static_cast<channel_t*>(data);
    gsize size = 0;
    const auto* at =
        bytes ? static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &size)) : nullptr;
    std::lock_guard lg{channel->owner->mutex};
    channel->messages.emplace_back(at, at + (at ? size : 0));
    channel->owner->changed.notify_all();
  }

  static GstPadProbeReturn on_rtp(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<impl_t*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (buffer != nullptr && gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) {
      const auto* at = static_cast<const std::uint8_t*>(gst_rtp_buffer_get_payload(&rtp));
      const auto size = gst_rtp_buffer_get_payload_len(&rtp);
      {
        std::lock_guard lg{self->mutex};
        self->audio.emplace_back(at, at + size);
        self->changed.notify_all();
      }
      gst_rtp_buffer_unmap(&rtp);
    }
    return GST_PAD_PROBE_OK;
  }

  // Incoming media goes to a sink of its own, its payloads kept on the way.
  static void on_pad(GstElement*, GstPad* pad, gpointer data) {
    auto* self = static_cast<impl_t*>(data);
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) {
      return;
    }
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add(GST_BIN(self->pipeline), sink);
    gst_element_sync_state_with_parent(sink);
    GstPad* sink_pad = gst_element_get_static_pad(sink, "sink");
    gst_pad_link(pad, sink_pad);
    gst_object_unref(sink_pad);
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, on_rtp, self, nullptr);
  }

  // Loopback only, and nothing asked of a router.
  void keep_to_loopback() {
    GstWebRTCICE* ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    if (ice == nullptr) {
      return;
    }
    gboolean added = FALSE;
    g_signal_emit_by_name(ice, "add-local-ip-address", "127.0.0.1", &added);
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent") != nullptr) {
      GObject* agent = nullptr;
      g_object_get(ice, "agent", &agent, nullptr);
      if (agent != nullptr) {
        for (const char* property : {"upnp", "ice-tcp"}) {
          if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), property) != nullptr) {
            g_object_set(agent, property, FALSE, nullptr);
          }
        }
        g_object_unref(agent);
      }
    }
    gst_object_unref(ice);
  }
};

page_peer_t::page_peer_t(bool receive_audio, bool rewind_channel)
    : impl_{std::make_unique<impl_t>()} {
  auto& impl = *impl_;
  // A browser's page has a process and a certificate of its own; this one shares the process's
  // with the host, which the host makes on a thread of its own. Made by this webrtcbin first,
  // it would be made on one of its streaming threads, whose TLS library state is then held at
  // the program's end.
  viewer_rtc::prepare_certificate();
  viewer_rtc::finish_certificate();
  impl.pipeline = GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr)));
  impl.webrtc = gst_element_factory_make("webrtcbin", nullptr);
  if (impl.webrtc == nullptr) {
    return;
  }
  g_object_set(impl.webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
  gst_bin_add(GST_BIN(impl.pipeline), impl.webrtc);
  impl.keep_to_loopback();
  g_signal_connect(impl.webrtc, "notify::ice-gathering-state", G_CALLBACK(impl_t::on_gathering),
                   &impl);
  g_signal_connect(impl.webrtc, "pad-added", G_CALLBACK(impl_t::on_pad), &impl);
  if (receive_audio) {
    GstCaps* caps = gst_caps_from_string(
        "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000");
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_signal_emit_by_name(impl.webrtc, "add-transceiver",
                          GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps, &transceiver);
    gst_caps_unref(caps);
    if (transceiver != nullptr) {
      gst_object_unref(transceiver);
    }
  }
  gst_element_set_state(impl.pipeline, GST_STATE_PLAYING);
  std::vector<const char*> labels(std::begin(page_labels), std::end(page_labels));
  if (rewind_channel) {
    labels.push_back(rewind_label);
  }
  impl.wanted_channels = labels.size();
  for (const char* label : labels) {
    auto channel = std::make_unique<impl_t::channel_t>();
    channel->owner = &impl;
    channel->label = label;
    g_signal_emit_by_name(impl.webrtc, "create-data-channel", label, nullptr, &channel->channel);
    if (channel->channel == nullptr) {
      continue;
    }
    g_signal_connect(channel->channel, "on-open", G_CALLBACK(impl_t::on_open), channel.get());
    g_signal_connect(channel->channel, "on-message-data", G_CALLBACK(impl_t::on_data),
                     channel.get());
    impl.channels.push_back(std::move(channel));
  }
}

page_peer_t::~page_peer_t() {
  auto& impl = *impl_;
  // NULL joins the element's threads: no signal runs after it.
  gst_element_set_state(impl.pipeline, GST_STATE_NULL);
  for (const auto& channel : impl.channels) {
    g_signal_handlers_disconnect_by_data(channel->channel, channel.get());
    g_object_unref(channel->channel);
  }
  gst_object_unref(impl.pipeline);
}

std::optional<std::string> page_peer_t::offer(std::chrono::milliseconds wait) {
  auto& impl = *impl_;
  if (impl.webrtc == nullptr || impl.channels.size() != impl.wanted_channels) {
    return std::nullopt;
  }
  GstPromise* promise = gst_promise_new();
  g_signal_emit_by_name(impl.webrtc, "create-offer", nullptr, promise);
  GstWebRTCSessionDescription* offer = nullptr;
  if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
    if (const auto* reply = gst_promise_get_reply(promise)) {
      gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
    }
  }
  gst_promise_unref(promise);
  if (offer == nullptr) {
    return std::nullopt;
  }
  promise = gst_promise_new();
  g_signal_emit_by_name(impl.webrtc, "set-local-description", offer, promise);
  gst_promise_wait(promise);
  gst_promise_unref(promise);
  gst_webrtc_session_description_free(offer);
  {
    std::unique_lock lock{impl.mutex};
    if (!impl.changed.wait_for(lock, wait, [&] { return impl.gathered; })) {
      return std::nullopt;
    }
  }
  GstWebRTCSessionDescription* local = nullptr;
  g_object_get(impl.webrtc, "local-description", &local, nullptr);
  if (local == nullptr) {
    return std::nullopt;
  }
  gchar* text = gst_sdp_message_as_text(local->sdp);
  std::string out = text ? text : "";
  g_free(text);
  gst_webrtc_session_description_free(local);
  return out;
}

bool page_peer_t::accept(std::string_view answer) {
  GstSDPMessage* sdp = nullptr;
  gst_sdp_message_new(&sdp);
  if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(answer.data()),
                                   static_cast<guint>(answer.size()), sdp) != GST_SDP_OK) {
    gst_sdp_message_free(sdp);
    return false;
  }
  auto* description = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
  GstPromise* promise = gst_promise_new();
  g_signal_emit_by_name(impl_->webrtc, "set-remote-description", description, promise);
  bool ok = gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED;
  if (const auto* reply = gst_promise_get_reply(promise)) {
    ok = ok && !gst_structure_has_field(reply, "error");
  }
  gst_promise_unref(promise);
  gst_webrtc_session_description_free(description);
  return ok;
}

std::vector<page_peer_t::bytes_t> page_peer_t::wait_messages(std::string_view label,
                                                             std::size_t count,
                                                             std::chrono::milliseconds wait) {
  auto& impl = *impl_;
  auto* channel = impl.find(label);
  if (channel == nullptr) {
    return {};
  }
  std::unique_lock lock{impl.mutex};
  impl.changed.wait_for(lock, wait, [&] { return channel->messages.size() >= count; });
  return channel->messages;
}

std::vector<page_peer_t::bytes_t> page_peer_t::wait_audio(std::size_t count,
                                                          std::chrono::milliseconds wait) {
  auto& impl = *impl_;
  std::unique_lock lock{impl.mutex};
  impl.changed.wait_for(lock, wait, [&] { return impl.audio.size() >= count; });
  return impl.audio;
}

bool page_peer_t::send(std::string_view label, const bytes_t& bytes) {
  auto& impl = *impl_;
  auto* channel = impl.find(label);
  if (channel == nullptr) {
    return false;
  }
  {
    std::unique_lock lock{impl.mutex};
    if (!impl.changed.wait_for(lock, std::chrono::seconds{10}, [&] { return channel->open; })) {
      return false;
    }
  }
  GBytes* data = g_bytes_new(bytes.data(), bytes.size());
  GError* error = nullptr;
  const bool sent = gst_webrtc_data_channel_send_data_full(channel->channel, data, &error);
  g_bytes_unref(data);
  g_clear_error(&error);
  return sent;
}

std::vector<page_peer_t::bytes_t> page_peer_t::before_marker(std::string_view label,
                                                             std::size_t before,
                                                             const bytes_t& marker) {
  using namespace std::chrono_literals;
  auto got = wait_messages(label, before + 1, 20s);
  if (!got.empty() && got.back() == marker) {
    got.pop_back();
  } else {
    ADD_FAILURE() << "the marker did not come last on " << label;
  }
  return got;
}

} // namespace viewer_test
