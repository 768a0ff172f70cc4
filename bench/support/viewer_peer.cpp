// The benchmarks' viewer peer: webrtcbin with one receive-only H.264 transceiver, whose
// decrypted RTP is counted by frame ends as its RTP session takes it; what comes out goes to a
// fakesink.
#include "viewer_peer.h"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <thread>

namespace bench {

namespace {

using namespace std::chrono_literals;

// Waits for a promise and hands back its reply, or null.
const GstStructure* settle(GstPromise* promise) {
  return gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED ? gst_promise_get_reply(promise)
                                                                  : nullptr;
}

bool marked(GstBuffer* buffer) {
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) {
    return false;
  }
  const bool marker = gst_rtp_buffer_get_marker(&rtp) != FALSE;
  gst_rtp_buffer_unmap(&rtp);
  return marker;
}

GstPadProbeReturn on_rtp(GstPad*, GstPadProbeInfo* info, void* self) {
  auto* peer = static_cast<viewer_peer_t*>(self);
  if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
    if (marked(GST_PAD_PROBE_INFO_BUFFER(info))) {
      peer->count_marker();
    }
  } else if (auto* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info)) {
    for (guint i = 0; i < gst_buffer_list_length(list); ++i) {
      if (marked(gst_buffer_list_get(list, i))) {
        peer->count_marker();
      }
    }
  }
  return GST_PAD_PROBE_OK;
}

} // namespace

viewer_peer_t::viewer_peer_t() {
  static const bool started = [] {
    gst_init(nullptr, nullptr);
    return true;
  }();
  (void)started;
  pipeline_ = gst_pipeline_new(nullptr);
  webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
  if (webrtc_ == nullptr) {
    return;
  }
  g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", 0u,
               nullptr);
  gst_bin_add(GST_BIN(pipeline_), webrtc_);
  GstElement* ice = nullptr;
  g_object_get(webrtc_, "ice-agent", &ice, nullptr);
  if (ice != nullptr) {
    gboolean added = FALSE;
    g_signal_emit_by_name(ice, "add-local-ip-address", "127.0.0.1", &added);
    gst_object_unref(ice);
  }
  g_signal_connect(webrtc_, "pad-added", G_CALLBACK(&viewer_peer_t::on_pad), this);
  GstCaps* caps = gst_caps_from_string(
      "application/x-rtp,media=video,encoding-name=H264,payload=102,clock-rate=90000,"
      "packetization-mode=(string)1,profile-level-id=(string)42e01f,"
      "level-asymmetry-allowed=(string)1");
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  g_signal_emit_by_name(webrtc_, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY,
                        caps, &transceiver);
  gst_caps_unref(caps);
  if (transceiver != nullptr) {
    g_object_set(transceiver, "do-nack", TRUE, nullptr);
    gst_object_unref(transceiver);
  }
  gst_element_set_state(pipeline_, GST_STATE_PLAYING);
}

viewer_peer_t::~viewer_peer_t() {
  if (pipeline_ != nullptr) {
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(pipeline_);
  }
}

std::optional<std::string> viewer_peer_t::offer() {
  if (webrtc_ == nullptr) {
    return std::nullopt;
  }
  GstPromise* made = gst_promise_new();
  g_signal_emit_by_name(webrtc_, "create-offer", nullptr, made);
  GstWebRTCSessionDescription* description = nullptr;
  if (const auto* reply = settle(made)) {
    gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
  }
  gst_promise_unref(made);
  if (description == nullptr) {
    return std::nullopt;
  }
  GstPromise* set = gst_promise_new();
  g_signal_emit_by_name(webrtc_, "set-local-description", description, set);
  settle(set);
  gst_promise_unref(set);
  gst_webrtc_session_description_free(description);
  // Every candidate in the offer: the answering side takes no trickled ones.
  for (int i = 0; i < 200; ++i) {
    GstWebRTCICEGatheringState gathering = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(webrtc_, "ice-gathering-state", &gathering, nullptr);
    if (gathering == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) {
      break;
    }
    std::this_thread::sleep_for(25ms);
  }
  GstWebRTCSessionDescription* local = nullptr;
  g_object_get(webrtc_, "local-description", &local, nullptr);
  if (local == nullptr) {
    return std::nullopt;
  }
  gchar* text = gst_sdp_message_as_text(local->sdp);
  std::string sdp{text};
  g_free(text);
  gst_webrtc_session_description_free(local);
  return sdp;
}

bool viewer_peer_t::take_answer(const std::string& sdp) {
  GstSDPMessage* message = nullptr;
  if (gst_sdp_message_new_from_text(sdp.c_str(), &message) != GST_SDP_OK) {
    return false;
  }
  auto* answer = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, message);
  GstPromise* set = gst_promise_new();
  g_signal_emit_by_name(webrtc_, "set-remote-description", answer, set);
  const bool taken = gst_promise_wait(set) == GST_PROMISE_RESULT_REPLIED;
  gst_promise_unref(set);
  gst_webrtc_session_description_free(answer);
  if (!taken) {
    return false;
  }
  // Packets are counted as they leave the decryption, before any jitter buffer: webrtcbin's
  // RTP session takes them on its receiving pads.
  GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(webrtc_), "rtpbin");
  if (rtpbin == nullptr) {
    return false;
  }
  GstIterator* pads = gst_element_iterate_sink_pads(rtpbin);
  GValue item = G_VALUE_INIT;
  int probed = 0;
  while (gst_iterator_next(pads, &item) == GST_ITERATOR_OK) {
    auto* pad = GST_PAD(g_value_get_object(&item));
    gchar* name = gst_pad_get_name(pad);
    if (g_str_has_prefix(name, "recv_rtp_sink")) {
      gst_pad_add_probe(pad,
                        static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                     GST_PAD_PROBE_TYPE_BUFFER_LIST),
                        &on_rtp, this, nullptr);
      ++probed;
    }
    g_free(name);
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(pads);
  gst_object_unref(rtpbin);
  return probed > 0;
}


std::uint64_t viewer_peer_t::frames() const {
  std::lock_guard lock{mutex_};
  return frames_;
}

bool viewer_peer_t::wait_frames(std::uint64_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock{mutex_};
  return arrived_.wait_for(lock, timeout, [&] { return frames_ >= count; });
}

void viewer_peer_t::count_marker() {
  {
    std::lock_guard lock{mutex_};
    ++frames_;
  }
  arrived_.notify_all();
}

void viewer_peer_t::on_pad(GstElement*, GstPad* pad, void* self) {
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) {
    return;
  }
  auto* peer = static_cast<viewer_peer_t*>(self);
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
  gst_bin_add(GST_BIN(peer->pipeline_), sink);
  gst_element_sync_state_with_parent(sink);
  GstPad* sink_pad = gst_element_get_static_pad(sink, "sink");
  gst_pad_link(pad, sink_pad);
  gst_object_unref(sink_pad);
}

} // namespace bench
