#include "viewer_rtc/rtc_peer.h"

#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#include <openssl/rand.h>

#include "core/logging.h"
#include "viewer_rtc/rtc_channel_impl.h"
#include "viewer_rtc/rtc_gst.h"
#include "viewer_rtc/rtc_rtp.h"

namespace viewer_rtc {

std::string_view to_string(state_e state) {
  switch (state) {
  case state_e::fresh: return "new";
  case state_e::connecting: return "connecting";
  case state_e::connected: return "connected";
  case state_e::disconnected: return "disconnected";
  case state_e::failed: return "failed";
  case state_e::closed: return "closed";
  }
  return "unknown";
}

namespace {

// Video payloads stay within 1100 bytes, which with the RTP header, the playout-delay
// extension and SRTP keeps each packet under the 1280-byte path MTU we assume.
constexpr guint max_fragment_size = 1100;
constexpr gint video_clock_rate = 90000;
constexpr gint opus_clock_rate = 48000; // Opus runs at 48 kHz whatever the browser samples at
// The browser's microphone packets held for the hub before the oldest are dropped: over a
// second of 20 ms packets.
constexpr guint mic_queue_packets = 64;
// What one of our sources holds before it refuses more: several keyframes at the highest rate.
constexpr guint64 source_queue_bytes = 8 * 1024 * 1024;
// How long an action signal's promise may take. The stack answers within milliseconds; one it
// leaves unanswered this long is stuck, and its caller gets an error rather than waiting for good.
constexpr auto promise_deadline = std::chrono::seconds{10};

std::uint32_t random_ssrc() {
  std::uint32_t ssrc = 0;
  while (ssrc == 0) {
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&ssrc), sizeof ssrc) != 1) {
      ssrc = static_cast<std::uint32_t>(g_random_int());
    }
  }
  return ssrc;
}

state_e state_of(GstWebRTCPeerConnectionState state) {
  switch (state) {
  case GST_WEBRTC_PEER_CONNECTION_STATE_NEW: return state_e::fresh;
  case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING: return state_e::connecting;
  case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED: return state_e::connected;
  case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED: return state_e::disconnected;
  case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED: return state_e::failed;
  case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED: return state_e::closed;
  }
  return state_e::failed;
}

// What the signal handlers reach. It lives as long as the last handler's closure, so a
// handler running while the connection closes finds it still there, sees `closing` and
// calls nobody.
struct shared_t {
  // Held shared by every handler while it touches this state, and alone by each release of a
  // closure's reference, so that whatever a handler did comes before the release that may free
  // the state, on any thread. Without it the order rested on how the stack stops its threads,
  // through locks and counts of its own that no checker can follow and no release promises.
  std::shared_mutex gate;
  // Guards `closing` only, and is never held while a callback runs: a handler takes the
  // callbacks under it and calls them after letting it go, so that a callback may ask the
  // connection about itself (video_open(), state()) and take its own locks in any order with
  // the owner's threads that ask the same.
  // close() still comes after every callback in flight: stopping the pipeline joins the
  // threads they run on.
  std::mutex call_mutex;
  bool closing = false; // under call_mutex
  callbacks_t callbacks; // set before the pipeline runs, then only read
  // Set before the pipeline runs and kept until the last handler is gone.
  std::unique_ptr<nack_responder_t> nack;
  std::unique_ptr<rtcp_feedback_handler_t> feedback;

  std::mutex gather_mutex;
  std::condition_variable gathered;
  bool gather_done = false;
  bool gather_ended = false; // closed: no gathering to wait for

  std::atomic<int> state{static_cast<int>(state_e::fresh)};
  GstElement* pipeline = nullptr; // not owned; valid while handlers can run
  GstAppSrc* video_rtp_src = nullptr;
  std::optional<int> playout_delay_id;
  // The video's packets as they reach the socket; set before the pipeline runs.
  std::mutex sent_mutex; // one streaming thread at a time; kept for the race checker
  std::optional<sent_units_t> sent_units;
  // Every data channel the browser opened, kept until the connection closed: the stack's
  // threads send a channel's last messages with no reference of their own, and a refused
  // channel let go at once was freed under them.
  std::mutex channels_mutex;
  std::vector<std::shared_ptr<data_channel_t::impl_t>> channels; // under channels_mutex
  std::shared_ptr<pending_closes_t> closes = std::make_shared<pending_closes_t>();
};

using shared_ref_t = std::shared_ptr<shared_t>;

// The state whose gate a handler on this thread holds: a reference to it released inside
// that handler (an element it made going away at once) must not wait for the gate.
thread_local const shared_t* entered_state = nullptr;

// The stack runs handlers on threads it keeps in a pool, which take up a new connection's
// work without any lock of ours between: every closure's reference is made under this lock,
// and every handler takes it before it reads one, so that what the owner's thread set up
// comes before.
std::shared_mutex handing_over;

gpointer hold(const shared_ref_t& shared) {
  std::unique_lock lock{handing_over};
  return new shared_ref_t{shared};
}

const shared_ref_t& handed_over(gpointer data) {
  std::shared_lock lock{handing_over};
  return *static_cast<shared_ref_t*>(data);
}

// A handler's hold on the state, for the whole of its run.
class entered_t {
 public:
  explicit entered_t(gpointer data)
      : ref_{handed_over(data)}, lock_{ref_->gate}, outer_{entered_state} {
    entered_state = ref_.get();
  }
  ~entered_t() { entered_state = outer_; }
  entered_t(const entered_t&) = delete;
  entered_t& operator=(const entered_t&) = delete;

  shared_t& operator*() const { return *ref_; }
  const shared_ref_t& ref() const { return ref_; }

 private:
  const shared_ref_t& ref_;
  std::shared_lock<std::shared_mutex> lock_;
  const shared_t* outer_;
};

// A closure's reference let go, after every handler in flight left the state. The last one
// frees it here, once the gate is open again.
void release(gpointer data) {
  auto* ref = static_cast<shared_ref_t*>(data);
  const shared_ref_t kept = handed_over(data); // made on any thread, perhaps a handler's
  if (entered_state == kept.get()) {
    delete ref;
    return;
  }
  std::unique_lock lock{kept->gate};
  delete ref;
}

void drop_shared(gpointer data, GClosure*) { release(data); }

// The callbacks to deliver to, or none once the connection is closing; collected under the
// lock, called after it.
const callbacks_t* deliverable(shared_t& shared) {
  std::lock_guard lock{shared.call_mutex};
  return shared.closing ? nullptr : &shared.callbacks;
}

bool is_closing(shared_t& shared) {
  std::lock_guard lock{shared.call_mutex};
  return shared.closing;
}

// A buffer handed to one of our sources; a refused one is only logged, as the stream goes on
// with the next (the source refuses while the pipeline stops, or when full).
void push_logged(GstAppSrc* src, GstBuffer* buffer, const char* what) {
  if (const auto flow = gst_app_src_push_buffer(src, buffer); flow != GST_FLOW_OK) {
    TF_LOG(debug) << "WebRTC: " << what << " refused: " << gst_flow_get_name(flow);
  }
}

void on_gathering(GstElement* webrtc, GParamSpec*, gpointer data) {
  const entered_t entered{data};
  auto& shared = *entered;
  GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
  g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
  if (state == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) {
    {
      std::lock_guard lock{shared.gather_mutex};
      shared.gather_done = true;
    }
    shared.gathered.notify_all();
  }
}

void on_connection_state(GstElement* webrtc, GParamSpec*, gpointer data) {
  const entered_t entered{data};
  auto& shared = *entered;
  GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
  g_object_get(webrtc, "connection-state", &state, nullptr);
  const auto ours = state_of(state);
  shared.state = static_cast<int>(ours);
  if (const auto* c = deliverable(shared); c != nullptr && c->on_state) {
    c->on_state(ours);
  }
}

void on_data_channel(GstElement* webrtc, GstWebRTCDataChannel* channel, gpointer data) {
  const entered_t entered{data};
  auto& shared = *entered;
  auto impl = data_channel_t::impl_t::make(channel, webrtc, shared.closes);
  {
    std::lock_guard lock{shared.channels_mutex};
    shared.channels.push_back(impl);
  }
  auto wrapped = std::make_shared<data_channel_t>(std::move(impl));
  bool taken = false;
  if (const auto* c = deliverable(shared); c != nullptr && c->on_channel) {
    taken = true;
    c->on_channel(wrapped);
  }
  if (!taken) {
    wrapped->close();
  }
}

// The buffers a probe sees: one, or each of a list's.
template <class F> void each_buffer(GstPadProbeInfo* info, F&& f) {
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
    f(GST_PAD_PROBE_INFO_BUFFER(info));
  } else if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    auto* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
    for (guint i = 0; i < gst_buffer_list_length(list); ++i) {
      f(gst_buffer_list_get(list, i));
    }
  }
}

GstPadProbeReturn on_rtcp_in(GstPad*, GstPadProbeInfo* info, gpointer data) {
  const entered_t entered{data};
  auto& shared = *entered;
  const auto deliver = [&](GstBuffer* buffer) {
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      return;
    }
    if (shared.nack && shared.video_rtp_src != nullptr) {
      // A lost packet goes again as it was: same SSRC and sequence number, no RTX stream.
      for (const auto& packet :
           shared.nack->incoming({map.data, map.size}, std::chrono::steady_clock::now())) {
        push_logged(shared.video_rtp_src, gst_buffer_new_memdup(packet.data(), packet.size()),
                    "a resent packet");
      }
    }
    if (const auto* c = deliverable(shared)) {
      if (shared.feedback) {
        shared.feedback->incoming({map.data, map.size});
      }
      if (c->on_rtcp) {
        c->on_rtcp({map.data, map.size});
      }
    }
    gst_buffer_unmap(buffer, &map);
  };
  each_buffer(info, deliver);
  return GST_PAD_PROBE_OK;
}

// The browser's RTCP reaches the RTP session decrypted on these pads of webrtcbin's rtpbin.
void watch_rtcp_pad(GstPad* pad, const shared_ref_t& shared) {
  gchar* name = gst_pad_get_name(pad);
  const bool rtcp_in = g_str_has_prefix(name, "recv_rtcp_sink_");
  g_free(name);
  if (rtcp_in &&
      gst_pad_add_probe(pad,
                        static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                     GST_PAD_PROBE_TYPE_BUFFER_LIST),
                        on_rtcp_in, hold(shared), release) == 0) {
    // The probe's data was released already; the browser's reports go unread.
    TF_LOG(warning) << "WebRTC: cannot read the browser's RTCP";
  }
}

void on_rtpbin_pad(GstElement*, GstPad* pad, gpointer data) {
  const entered_t entered{data};
  watch_rtcp_pad(pad, entered.ref());
}

GstFlowReturn on_mic_sample(GstAppSink* sink, gpointer data) {
  const entered_t entered{data};
  auto& shared = *entered;
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (sample == nullptr) {
    return GST_FLOW_OK;
  }
  if (auto* buffer = gst_sample_get_buffer(sample)) {
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      if (const auto* c = deliverable(shared); c != nullptr && c->on_mic_rtp) {
        c->on_mic_rtp({map.data, map.size});
      }
      gst_buffer_unmap(buffer, &map);
    }
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

// Media from the browser: the microphone's RTP when audio is sent both ways; anything else
// (a video section we only send on cannot bring any) is dropped.
void on_webrtc_pad(GstElement*, GstPad* pad, gpointer data) {
  const entered_t entered{data};
  auto& shared = *entered;
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) {
    return;
  }
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (caps == nullptr) {
    caps = gst_pad_query_caps(pad, nullptr);
  }
  const auto* s = caps ? gst_caps_get_structure(caps, 0) : nullptr;
  const char* media = s ? gst_structure_get_string(s, "media") : nullptr;
  const bool audio = media != nullptr && g_str_equal(media, "audio");
  if (caps != nullptr) {
    gst_caps_unref(caps);
  }
  GstElement* sink = gst_element_factory_make(audio ? "appsink" : "fakesink", nullptr);
  if (sink == nullptr) {
    TF_LOG(warning) << "WebRTC: no sink element for the browser's media";
    return;
  }
  if (audio) {
    g_object_set(sink, "sync", FALSE, "async", FALSE, "max-buffers", mic_queue_packets, "drop",
                 TRUE, nullptr);
    GstAppSinkCallbacks calls{};
    calls.new_sample = on_mic_sample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &calls, hold(entered.ref()), release);
  } else {
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
  }
  if (!gst_bin_add(GST_BIN(shared.pipeline), sink)) {
    TF_LOG(warning) << "WebRTC: cannot take the browser's media";
    return;
  }
  if (!gst_element_sync_state_with_parent(sink)) {
    TF_LOG(warning) << "WebRTC: the sink for the browser's media did not start";
  }
  GstPad* sink_pad = gst_element_get_static_pad(sink, "sink");
  if (gst_pad_link(pad, sink_pad) != GST_PAD_LINK_OK) {
    TF_LOG(debug) << "WebRTC: could not take the browser's media";
  }
  gst_object_unref(sink_pad);
}

// Our resends repeat a packet's sequence number; SRTP refuses that unless told it is meant, and
// refuses any packet older than its replay window, which must reach as far back as the resend
// history: one refusal stops the whole transport.
// Every packet on its way into the socket: the video's access units that went out.
GstPadProbeReturn on_socket_out(GstPad*, GstPadProbeInfo* info, gpointer data) {
  const entered_t entered{data};
  auto& shared = *entered;
  const auto* c = deliverable(shared);
  if (c == nullptr || !c->on_video_sent) {
    return GST_PAD_PROBE_OK;
  }
  const auto now = std::chrono::steady_clock::now();
  const auto look = [&](GstBuffer* buffer) {
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      return;
    }
    std::optional<sent_units_t::sent_t> sent;
    {
      std::lock_guard lock{shared.sent_mutex};
      if (shared.sent_units) {
        sent = shared.sent_units->packet({map.data, map.size}, now);
      }
    }
    gst_buffer_unmap(buffer, &map);
    if (sent) {
      c->on_video_sent(sent->rtp_timestamp, sent->first, sent->last);
    }
  };
  each_buffer(info, look);
  return GST_PAD_PROBE_OK;
}

// May run inside another of our handlers (an element it adds), so it takes no gate: it only
// makes a new reference to the state, which its closure holds meanwhile.
void on_deep_element(GstBin*, GstBin*, GstElement* element, gpointer data) {
  auto* factory = gst_element_get_factory(element);
  if (factory == nullptr) {
    return;
  }
  const auto* name = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory));
  if (g_str_equal(name, "nicesink")) {
    GstPad* pad = gst_element_get_static_pad(element, "sink");
    if (pad == nullptr ||
        gst_pad_add_probe(pad,
                          static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                       GST_PAD_PROBE_TYPE_BUFFER_LIST),
                          on_socket_out, hold(handed_over(data)), release) == 0) {
      TF_LOG(debug) << "WebRTC: the video's send times go unread";
    }
    if (pad != nullptr) {
      gst_object_unref(pad);
    }
  } else if (g_str_equal(name, "srtpenc")) {
    g_object_set(element, "allow-repeat-tx", TRUE, "replay-window-size",
                 guint{nack_responder_t::history_size}, nullptr);
  } else if (g_str_equal(name, "clocksync")) {
    // Packets go out as they come. The stamps keep the frames' spacing from the pipeline's time
    // at the first one, so a later frame that left sooner after its capture than that one
    // carries a stamp ahead of the clock; waiting for it held every frame back by as much
    // (up to 150 ms seen) after a slow start.
    g_object_set(element, "sync", FALSE, nullptr);
  }
}

GstFlowReturn on_video_payloaded(GstAppSink* sink, gpointer data) {
  const entered_t entered{data};
  auto& shared = *entered;
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (sample == nullptr) {
    return GST_FLOW_OK;
  }
  GstBuffer* in = gst_sample_get_buffer(sample);
  GstMapInfo map;
  if (in != nullptr && gst_buffer_map(in, &map, GST_MAP_READ)) {
    auto packet = shared.playout_delay_id
                      ? with_zero_playout_delay({map.data, map.size}, *shared.playout_delay_id)
                      : std::vector<std::uint8_t>(map.data, map.data + map.size);
    gst_buffer_unmap(in, &map);
    if (shared.nack) {
      shared.nack->outgoing(packet);
    }
    GstBuffer* out = gst_buffer_new_memdup(packet.data(), packet.size());
    GST_BUFFER_PTS(out) = GST_BUFFER_PTS(in);
    GST_BUFFER_DTS(out) = GST_BUFFER_DTS(in);
    push_logged(shared.video_rtp_src, out, "a video packet");
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

GstElement* make(const char* factory, const char* name = nullptr) {
  GstElement* element = gst_element_factory_make(factory, name);
  if (element == nullptr) {
    throw std::runtime_error{std::string{"the GStreamer element "} + factory + " is missing"};
  }
  return element;
}

GstAppSrc* make_source(GstCaps* caps) {
  auto* src = make("appsrc");
  g_object_set(src, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", FALSE,
               "max-bytes", source_queue_bytes, "block", FALSE, "caps", caps, nullptr);
  gst_caps_unref(caps);
  return GST_APP_SRC(src);
}

constexpr auto closed_text = "The peer connection is closed.";
constexpr auto late_text = "The media stack did not answer in time.";

// One promise's change, told to the thread that waits for it. Shared by the promise, which the
// stack may still hold after its waiter gave up, and the waiter: the promise's own count is
// kept where the race checker cannot see it, so the last of the two frees it through ours.
struct promise_change_t {
  std::mutex mutex;
  std::condition_variable changed_cv;
  bool changed = false; // under mutex
};

using promise_change_ref_t = std::shared_ptr<promise_change_t>;

// Runs on the stack's threads, which take up the promise with no lock of ours between: the
// reference is made under handing_over, as closures' references are, and read after taking it.
void on_promise_change(GstPromise*, gpointer data) {
  const promise_change_ref_t held = [&] {
    const std::shared_lock handed{handing_over};
    return *static_cast<promise_change_ref_t*>(data);
  }();
  auto& change = *held;
  // Told under the lock: the waiter, once it returns, may let the promise go and with it this.
  std::lock_guard lock{change.mutex};
  change.changed = true;
  change.changed_cv.notify_all();
}

void drop_promise_change(gpointer data) {
  const std::shared_lock handed{handing_over};
  delete static_cast<promise_change_ref_t*>(data);
}

// What a wait for a promise came to: the promise's result, and whether the stack let the
// deadline pass (the promise is then interrupted, so that a late answer is dropped).
struct waited_t {
  GstPromiseResult result = GST_PROMISE_RESULT_PENDING;
  bool timed_out = false;
};

// The promises of webrtcbin's action signals waited for now. The stack answers each on its
// own thread, but once stopped (close() on another thread) it drops those still queued
// without an answer: close() interrupts them rather than leave their callers waiting for good,
// and a wait ends at its deadline whatever the stack does.
class waits_t {
 public:
  // A promise to pass to an action signal, or null once closed.
  GstPromise* begin() {
    std::lock_guard lock{mutex_};
    if (ended_) {
      return nullptr;
    }
    auto change = std::make_shared<promise_change_t>();
    promise_change_ref_t* given = nullptr;
    {
      const std::unique_lock handing{handing_over};
      given = new promise_change_ref_t{change};
    }
    auto* promise = gst_promise_new_with_change_func(on_promise_change, given, drop_promise_change);
    waiting_.push_back({promise, std::move(change)});
    return promise;
  }
  // `what` names the action in the log line of a time-out.
  waited_t wait(GstPromise* promise, const char* what) {
    promise_change_ref_t change;
    {
      std::lock_guard lock{mutex_};
      for (const auto& w : waiting_) {
        if (w.promise == promise) {
          change = w.change;
        }
      }
    }
    waited_t waited;
    if (change) {
      std::unique_lock lock{change->mutex};
      waited.timed_out = !change->changed_cv.wait_for(lock, promise_deadline,
                                                      [&] { return change->changed; });
    }
    if (waited.timed_out) {
      TF_LOG(warning) << "WebRTC: " << what << " had no answer in "
                      << std::chrono::duration_cast<std::chrono::seconds>(promise_deadline).count()
                      << " s";
      gst_promise_interrupt(promise); // an answer that came meanwhile stands
    }
    waited.result = gst_promise_wait(promise); // at once: answered or interrupted
    if (waited.result == GST_PROMISE_RESULT_REPLIED) {
      waited.timed_out = false;
    }
    std::lock_guard lock{mutex_};
    std::erase_if(waiting_, [&](const waiting_t& w) { return w.promise == promise; });
    return waited;
  }
  void end() {
    std::lock_guard lock{mutex_};
    ended_ = true;
    for (const auto& w : waiting_) {
      gst_promise_interrupt(w.promise); // an answer already given stands
    }
  }

 private:
  struct waiting_t {
    GstPromise* promise;
    promise_change_ref_t change;
  };
  std::mutex mutex_;
  std::vector<waiting_t> waiting_;
  bool ended_ = false;
};

// A promise's answer, if it came.
const GstStructure* reply_of(GstPromise* promise, GstPromiseResult result) {
  return result == GST_PROMISE_RESULT_REPLIED ? gst_promise_get_reply(promise) : nullptr;
}

} // namespace

struct peer_connection_t::impl_t {
  shared_ref_t shared = std::make_shared<shared_t>();
  gst::ref_t<GstElement> pipeline;
  GstElement* webrtc = nullptr; // owned by the pipeline
  std::string offer;
  std::vector<answer_media_t> media;
  std::uint32_t video_ssrc = 0;
  std::uint32_t audio_ssrc = 0;
  std::uint32_t video_rtp_offset = 0; // the payloader's RTP time at stamp 0
  GstAppSrc* video_src = nullptr; // access units
  GstAppSrc* audio_src = nullptr; // Opus packets
  std::mutex time_mutex;
  std::optional<std::pair<std::uint64_t, GstClockTime>> first_video, first_audio;
  bool answered = false;
  // Orders the pipeline's start in answer() with close(), which may come from another thread
  // (a viewer ended while its offer is answered): a closed connection never starts again.
  std::mutex run_mutex;
  waits_t waits;

  GstClockTime running_time() {
    GstClock* clock = gst_element_get_clock(pipeline.get());
    if (clock == nullptr) {
      return 0;
    }
    const auto now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    const auto base = gst_element_get_base_time(pipeline.get());
    return now > base ? now - base : 0;
  }

  // Our stamps keep the spacing the caller gave, starting from the pipeline's time.
  GstClockTime stamp(std::optional<std::pair<std::uint64_t, GstClockTime>>& first,
                     std::uint64_t time_us) {
    std::lock_guard lock{time_mutex};
    if (!first || time_us < first->first) {
      first = std::pair{time_us, running_time()};
    }
    return first->second + (time_us - first->first) * GST_USECOND;
  }

  // The video's stamps keep the first frame's mapping for good: the page turns RTP times into
  // host times by it (video_rtp_origin), so a frame captured before the first one sent (a
  // new encode starting from an older picture) goes before it rather than moving the mapping.
  GstClockTime video_stamp(std::uint64_t time_us) {
    std::lock_guard lock{time_mutex};
    if (!first_video) {
      first_video = std::pair{time_us, running_time()};
    }
    const auto [first_us, first_pts] = *first_video;
    if (time_us >= first_us) {
      return first_pts + (time_us - first_us) * GST_USECOND;
    }
    const GstClockTime back = (first_us - time_us) * GST_USECOND;
    return first_pts > back ? first_pts - back : 0;
  }

  bool link_to_webrtc(GstElement* upstream, GstCaps* preferences,
                         GstWebRTCRTPTransceiverDirection direction) {
    GstPad* sink = gst_element_request_pad_simple(webrtc, "sink_%u");
    GstPad* src = gst_element_get_static_pad(upstream, "src");
    const bool linked = sink != nullptr && gst_pad_link(src, sink) == GST_PAD_LINK_OK;
    gst_object_unref(src);
    if (!linked) {
      gst_caps_unref(preferences);
      if (sink != nullptr) {
        gst_object_unref(sink);
      }
      return false;
    }
    // This release makes an answer's transceivers only while answering: the request pad's
    // own transceiver, set up now, is the one the answer takes for the offer's section.
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_object_get(sink, "transceiver", &transceiver, nullptr);
    if (transceiver != nullptr) {
      g_object_set(transceiver, "direction", direction, "codec-preferences", preferences,
                   nullptr);
      gst_object_unref(transceiver);
    }
    gst_caps_unref(preferences);
    gst_object_unref(sink);
    return true;
  }

  void configure_ice(const settings_t& settings) {
    GstWebRTCICE* ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    if (ice == nullptr) {
      return;
    }
    auto* klass = G_OBJECT_GET_CLASS(ice);
    if (g_object_class_find_property(klass, "ice-tcp") != nullptr) {
      g_object_set(ice, "ice-tcp", FALSE, nullptr);
    }
    if (settings.port_min != 0 || settings.port_max != 0) {
      g_object_set(ice, "min-rtp-port", guint{settings.port_min}, "max-rtp-port",
                   guint{settings.port_max ? settings.port_max : guint16{65535}}, nullptr);
    }
    if (g_object_class_find_property(klass, "agent") != nullptr) {
      GObject* agent = nullptr;
      g_object_get(ice, "agent", &agent, nullptr);
      if (agent != nullptr) {
        // No port mappings asked of a router and no TCP candidates: neither is wanted for a
        // browser, and UPnP discovery multicasts on every interface.
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp") != nullptr) {
          g_object_set(agent, "upnp", FALSE, nullptr);
        }
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "ice-tcp") != nullptr) {
          g_object_set(agent, "ice-tcp", FALSE, nullptr);
        }
        g_object_unref(agent);
      }
    }
    if (!settings.bind_address.empty()) {
      gboolean added = FALSE;
      g_signal_emit_by_name(ice, "add-local-ip-address", settings.bind_address.c_str(), &added);
      if (!added) {
        TF_LOG(warning) << "WebRTC: cannot bind ICE to " << settings.bind_address;
      }
    }
    gst_object_unref(ice);
    if (!settings.stun_servers.empty()) {
      const auto& stun = settings.stun_servers.front();
      const auto url = "stun://" + stun.host + ":" + std::to_string(stun.port);
      g_object_set(webrtc, "stun-server", url.c_str(), nullptr);
      static std::once_flag logged;
      if (settings.stun_servers.size() > 1) {
        std::call_once(logged, [&] {
          TF_LOG(info) << "WebRTC: the ICE agent uses one STUN server, " << url
                       << "; the other " << settings.stun_servers.size() - 1 << " are unused";
        });
      }
    }
    if (settings.turn_server) {
      const auto& turn = *settings.turn_server;
      gchar* user = g_uri_escape_string(turn.username.c_str(), nullptr, FALSE);
      gchar* pass = g_uri_escape_string(turn.credential.c_str(), nullptr, FALSE);
      const auto url = std::string{"turn://"} + user + ":" + pass + "@" + turn.host + ":" +
                       std::to_string(turn.port);
      g_free(user);
      g_free(pass);
      gboolean added = FALSE;
      g_signal_emit_by_name(webrtc, "add-turn-server", url.c_str(), &added);
      if (!added) {
        TF_LOG(warning) << "WebRTC: the TURN server " << turn.host << ":" << turn.port
                        << " was refused";
      }
    }
  }
};

namespace {

// The browser's DTLS certificate is checked against the fingerprint of its offer, for the whole
// offer or for each of its sections. Without one the handshake would take any certificate, and
// not every build of the stack refuses such an offer itself.
bool offers_a_fingerprint(const GstSDPMessage* sdp) {
  if (gst_sdp_message_get_attribute_val(sdp, "fingerprint") != nullptr) {
    return true;
  }
  const guint sections = gst_sdp_message_medias_len(sdp);
  for (guint i = 0; i < sections; ++i) {
    if (gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(sdp, i), "fingerprint") == nullptr) {
      return false;
    }
  }
  return sections > 0;
}

} // namespace

peer_connection_t::peer_connection_t(std::unique_ptr<impl_t> impl) : impl_{std::move(impl)} {}

peer_connection_t::made_t peer_connection_t::create(std::string_view offer,
                                                    const settings_t& settings,
                                                    callbacks_t callbacks) {
  made_t made;
  auto sections = parse_offer(offer);
  if (!sections) {
    made.error = "The offer is not an SDP offer we can read.";
    return made;
  }
  {
    GstSDPMessage* sdp = nullptr;
    gst_sdp_message_new(&sdp);
    const bool parsed =
        gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(offer.data()),
                                     static_cast<guint>(offer.size()), sdp) == GST_SDP_OK;
    const bool fingerprinted = parsed && offers_a_fingerprint(sdp);
    gst_sdp_message_free(sdp);
    if (!parsed) {
      made.error = "The offer is not an SDP offer we can read.";
      return made;
    }
    if (!fingerprinted) {
      made.error = "The offer gives no DTLS fingerprint.";
      return made;
    }
  }
  gst::make_certificate();
  auto impl = std::make_unique<impl_t>();
  try {
    impl->offer = std::string{offer};
    impl->shared->callbacks = std::move(callbacks);
    impl->pipeline.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
    impl->shared->pipeline = impl->pipeline.get();
    impl->webrtc = make("webrtcbin");
    g_object_set(impl->webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    if (!gst_bin_add(GST_BIN(impl->pipeline.get()), impl->webrtc)) {
      impl->webrtc = nullptr; // the bin's refusal took care of its reference
      throw std::runtime_error{"the WebRTC element could not join the pipeline"};
    }
    auto& shared = impl->shared;
    g_signal_connect_data(impl->pipeline.get(), "deep-element-added",
                          G_CALLBACK(on_deep_element), hold(shared), drop_shared, GConnectFlags{});
    impl->configure_ice(settings);

    g_signal_connect_data(impl->webrtc, "notify::ice-gathering-state", G_CALLBACK(on_gathering),
                          hold(shared), drop_shared, GConnectFlags{});
    g_signal_connect_data(impl->webrtc, "notify::connection-state",
                          G_CALLBACK(on_connection_state), hold(shared), drop_shared,
                          GConnectFlags{});
    g_signal_connect_data(impl->webrtc, "on-data-channel", G_CALLBACK(on_data_channel),
                          hold(shared), drop_shared, GConnectFlags{});
    g_signal_connect_data(impl->webrtc, "pad-added", G_CALLBACK(on_webrtc_pad), hold(shared),
                          drop_shared, GConnectFlags{});
    GstIterator* children = gst_bin_iterate_elements(GST_BIN(impl->webrtc));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(children, &item) == GST_ITERATOR_OK) {
      auto* child = GST_ELEMENT(g_value_get_object(&item));
      auto* factory = gst_element_get_factory(child);
      if (factory != nullptr &&
          g_str_equal(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "rtpbin")) {
        g_signal_connect_data(child, "pad-added", G_CALLBACK(on_rtpbin_pad), hold(shared),
                              drop_shared, GConnectFlags{});
      }
      g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(children);
  } catch (const std::exception& e) {
    made.error = e.what();
    return made;
  }
  made.sections = std::move(*sections);
  made.pc.reset(new peer_connection_t{std::move(impl)});
  return made;
}

bool peer_connection_t::add_video(const video_plan_t& plan) {
  auto& impl = *impl_;
  if (impl.video_src != nullptr || impl.answered) {
    return false;
  }
  impl.video_ssrc = random_ssrc();
  // Chosen here rather than by the payloader, so that frame times map to RTP times.
  impl.video_rtp_offset = random_ssrc();
  const char* encoding = plan.hevc ? "H265" : "H264";
  try {
    auto* pipeline = GST_BIN(impl.pipeline.get());
    impl.video_src = make_source(gst_caps_new_simple(
        plan.hevc ? "video/x-h265" : "video/x-h264", "stream-format", G_TYPE_STRING,
        "byte-stream", "alignment", G_TYPE_STRING, "au", nullptr));
    auto* pay = make(plan.hevc ? "rtph265pay" : "rtph264pay");
    g_object_set(pay, "pt", guint(plan.payload_type), "ssrc", guint(impl.video_ssrc), "mtu",
                 guint{max_fragment_size + 12}, "config-interval", -1, "timestamp-offset",
                 guint{impl.video_rtp_offset}, nullptr);
    auto* payloaded = make("appsink");
    g_object_set(payloaded, "sync", FALSE, "async", FALSE, nullptr);
    auto* rtp_src = make_source(gst_caps_new_simple(
        "application/x-rtp", "media", G_TYPE_STRING, "video", "encoding-name", G_TYPE_STRING,
        encoding, "payload", G_TYPE_INT, plan.payload_type, "clock-rate", G_TYPE_INT,
        video_clock_rate,
        "ssrc", G_TYPE_UINT, impl.video_ssrc, nullptr));
    gst_bin_add_many(pipeline, GST_ELEMENT(impl.video_src), pay, payloaded,
                     GST_ELEMENT(rtp_src), nullptr);
    if (!gst_element_link_many(GST_ELEMENT(impl.video_src), pay, payloaded, nullptr)) {
      return false;
    }
    impl.shared->video_rtp_src = rtp_src;
    impl.shared->nack = std::make_unique<nack_responder_t>(impl.video_ssrc, plan.bitrate_kbps);
    impl.shared->feedback = std::make_unique<rtcp_feedback_handler_t>(
        impl.video_ssrc, plan.stats ? plan.stats : std::make_shared<rtcp_stats_t>(),
        plan.on_keyframe_request ? plan.on_keyframe_request : [] {});
    impl.shared->playout_delay_id = plan.playout_delay_id;
    {
      std::lock_guard lock{impl.shared->sent_mutex};
      impl.shared->sent_units.emplace(impl.video_ssrc);
    }
    GstAppSinkCallbacks calls{};
    calls.new_sample = on_video_payloaded;
    gst_app_sink_set_callbacks(GST_APP_SINK(payloaded), &calls, hold(impl.shared), release);
    // No profile-level-id here: this release would write it back as a "profile" field.
    auto* preferences = gst_caps_new_simple(
        "application/x-rtp", "media", G_TYPE_STRING, "video", "encoding-name", G_TYPE_STRING,
        encoding, "payload", G_TYPE_INT, plan.payload_type, "clock-rate", G_TYPE_INT,
        video_clock_rate,
        nullptr);
    if (!plan.hevc) {
      gst_caps_set_simple(preferences, "packetization-mode", G_TYPE_STRING, "1", nullptr);
    }
    if (!impl.link_to_webrtc(GST_ELEMENT(rtp_src), preferences,
                            GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY)) {
      return false;
    }
  } catch (const std::exception& e) {
    TF_LOG(warning) << "WebRTC: no video track: " << e.what();
    return false;
  }
  impl.media.push_back({plan.mid, true, plan.payload_type, plan.fmtp, impl.video_ssrc, "video",
                        plan.playout_delay_id});
  return true;
}

bool peer_connection_t::add_audio(const audio_plan_t& plan) {
  auto& impl = *impl_;
  if (impl.audio_src != nullptr || impl.answered) {
    return false;
  }
  impl.audio_ssrc = random_ssrc();
  try {
    auto* pipeline = GST_BIN(impl.pipeline.get());
    impl.audio_src = make_source(gst_caps_new_simple(
        "audio/x-opus", "channel-mapping-family", G_TYPE_INT, 0, "channels", G_TYPE_INT, 2,
        "rate", G_TYPE_INT, opus_clock_rate, nullptr));
    auto* pay = make("rtpopuspay");
    g_object_set(pay, "pt", guint(plan.payload_type), "ssrc", guint(impl.audio_ssrc), nullptr);
    gst_bin_add_many(pipeline, GST_ELEMENT(impl.audio_src), pay, nullptr);
    if (!gst_element_link(GST_ELEMENT(impl.audio_src), pay)) {
      return false;
    }
    auto* preferences = gst_caps_new_simple(
        "application/x-rtp", "media", G_TYPE_STRING, "audio", "encoding-name", G_TYPE_STRING,
        "OPUS", "payload", G_TYPE_INT, plan.payload_type, "clock-rate", G_TYPE_INT, opus_clock_rate,
        "encoding-params", G_TYPE_STRING, "2", nullptr);
    if (!impl.link_to_webrtc(pay, preferences,
                            plan.send_receive ? GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV
                                              : GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY)) {
      return false;
    }
  } catch (const std::exception& e) {
    TF_LOG(warning) << "WebRTC: no audio track: " << e.what();
    return false;
  }
  impl.media.push_back({plan.mid, false, plan.payload_type,
                        "minptime=10;useinbandfec=1;stereo=1;sprop-stereo=1", impl.audio_ssrc,
                        "audio", std::nullopt});
  return true;
}

peer_connection_t::answer_t peer_connection_t::answer(std::chrono::milliseconds wait) {
  auto& impl = *impl_;
  answer_t result;
  if (impl.answered) {
    result.error = "The offer was answered already.";
    return result;
  }
  impl.answered = true;
  {
    std::lock_guard running{impl.run_mutex};
    if (is_closing(*impl.shared)) {
      result.error = closed_text;
      return result;
    }
    if (gst_element_set_state(impl.pipeline.get(), GST_STATE_PLAYING) ==
        GST_STATE_CHANGE_FAILURE) {
      result.error = "The media pipeline did not start.";
      return result;
    }
  }
  GstSDPMessage* sdp = nullptr;
  gst_sdp_message_new(&sdp);
  if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(impl.offer.data()),
                                   static_cast<guint>(impl.offer.size()), sdp) != GST_SDP_OK) {
    gst_sdp_message_free(sdp);
    result.error = "The offer is not an SDP offer we can read.";
    result.offer_refused = true;
    return result;
  }
  auto* offer = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, sdp);
  // The time for gathering runs from here, not from the answer's setting: where the STUN
  // server never answers, the whole wait stands between the guest and its picture.
  const auto gathering_deadline = std::chrono::steady_clock::now() + wait;
  GstPromise* promise = impl.waits.begin();
  if (promise == nullptr) {
    gst_webrtc_session_description_free(offer);
    result.error = closed_text;
    return result;
  }
  g_signal_emit_by_name(impl.webrtc, "set-remote-description", offer, promise);
  const auto [set, set_late] = impl.waits.wait(promise, "set-remote-description");
  const GstStructure* reply = reply_of(promise, set);
  GError* error = nullptr;
  if (reply != nullptr && gst_structure_has_field(reply, "error")) {
    gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
  }
  gst_promise_unref(promise);
  gst_webrtc_session_description_free(offer);
  if (set_late) {
    result.error = late_text;
    return result;
  }
  if (set == GST_PROMISE_RESULT_INTERRUPTED) {
    result.error = closed_text;
    g_clear_error(&error);
    return result;
  }
  if (set != GST_PROMISE_RESULT_REPLIED || error != nullptr) {
    result.error = std::string{"the offer was refused: "} + (error ? error->message : "no reply");
    result.offer_refused = true;
    g_clear_error(&error);
    return result;
  }

  promise = impl.waits.begin();
  if (promise == nullptr) {
    result.error = closed_text;
    return result;
  }
  g_signal_emit_by_name(impl.webrtc, "create-answer", nullptr, promise);
  const auto [created, created_late] = impl.waits.wait(promise, "create-answer");
  GstWebRTCSessionDescription* answer = nullptr;
  reply = reply_of(promise, created);
  if (reply != nullptr) {
    if (gst_structure_has_field(reply, "error")) {
      gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
    } else {
      gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
    }
  }
  gst_promise_unref(promise);
  if (answer == nullptr) {
    result.error = created_late ? std::string{late_text}
                   : created == GST_PROMISE_RESULT_INTERRUPTED
                       ? std::string{closed_text}
                       : std::string{"no answer: "} + (error ? error->message : "no reply");
    g_clear_error(&error);
    return result;
  }
  promise = impl.waits.begin();
  if (promise == nullptr) {
    gst_webrtc_session_description_free(answer);
    result.error = closed_text;
    return result;
  }
  g_signal_emit_by_name(impl.webrtc, "set-local-description", answer, promise);
  const auto [described, described_late] = impl.waits.wait(promise, "set-local-description");
  reply = reply_of(promise, described);
  if (reply != nullptr && gst_structure_has_field(reply, "error")) {
    gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
  }
  gst_promise_unref(promise);
  gst_webrtc_session_description_free(answer);
  if (described_late) {
    result.error = late_text;
    return result;
  }
  if (described == GST_PROMISE_RESULT_INTERRUPTED) {
    result.error = closed_text;
    g_clear_error(&error);
    return result;
  }
  // Our own answer refused: the stack failed itself, and nothing would be sent.
  if (described != GST_PROMISE_RESULT_REPLIED || error != nullptr) {
    result.error =
        std::string{"the answer was refused: "} + (error ? error->message : "no reply");
    g_clear_error(&error);
    return result;
  }

  {
    std::unique_lock lock{impl.shared->gather_mutex};
    impl.shared->gathered.wait_until(lock, gathering_deadline, [&] {
      return impl.shared->gather_done || impl.shared->gather_ended;
    });
    result.gathered = impl.shared->gather_done;
  }
  GstWebRTCSessionDescription* local = nullptr;
  g_object_get(impl.webrtc, "local-description", &local, nullptr);
  if (local == nullptr) {
    result.error = "no local description";
    return result;
  }
  gchar* text = gst_sdp_message_as_text(local->sdp);
  result.sdp = complete_answer(text ? text : "", impl.media);
  g_free(text);
  gst_webrtc_session_description_free(local);
  return result;
}

std::uint32_t peer_connection_t::video_ssrc() const { return impl_->video_ssrc; }
std::uint32_t peer_connection_t::audio_ssrc() const { return impl_->audio_ssrc; }

namespace {

bool push(GstAppSrc* src, std::span<const std::uint8_t> bytes, GstClockTime pts) {
  if (src == nullptr || bytes.empty()) {
    return false;
  }
  GstBuffer* buffer = gst_buffer_new_memdup(bytes.data(), bytes.size());
  GST_BUFFER_PTS(buffer) = pts;
  GST_BUFFER_DTS(buffer) = pts;
  return gst_app_src_push_buffer(src, buffer) == GST_FLOW_OK;
}

} // namespace

bool peer_connection_t::send_video(std::span<const std::uint8_t> access_unit,
                                   std::uint64_t time_us) {
  auto& impl = *impl_;
  if (!impl.answered || impl.video_src == nullptr) {
    return false;
  }
  return push(impl.video_src, access_unit, impl.video_stamp(time_us));
}

bool peer_connection_t::video_open() const {
  const auto& impl = *impl_;
  if (!impl.answered || impl.video_src == nullptr || is_closing(*impl.shared)) {
    return false;
  }
  const auto state = static_cast<state_e>(impl.shared->state.load());
  return state != state_e::failed && state != state_e::closed;
}

std::optional<std::uint32_t> peer_connection_t::video_rtp_timestamp(std::uint64_t time_us) {
  auto& impl = *impl_;
  std::lock_guard lock{impl.time_mutex};
  if (impl.video_src == nullptr || !impl.first_video || time_us < impl.first_video->first) {
    return std::nullopt;
  }
  // The payloader's rule: its offset plus the buffer's running time (its stamp, the segment
  // starting at 0) at the RTP clock, rounded down, modulo 2^32.
  const GstClockTime pts =
      impl.first_video->second + (time_us - impl.first_video->first) * GST_USECOND;
  return static_cast<std::uint32_t>(impl.video_rtp_offset +
                                    gst_util_uint64_scale_int(pts, video_clock_rate, GST_SECOND));
}

std::uint32_t peer_connection_t::video_rtp_origin() const {
  auto& impl = *impl_;
  std::lock_guard lock{impl.time_mutex};
  if (impl.video_src == nullptr) {
    return 0;
  }
  if (!impl.first_video) {
    return impl.video_rtp_offset;
  }
  // The same rule as video_rtp_timestamp, carried back to time 0, which may lie before the
  // pipeline's start: the offset then goes down, modulo 2^32.
  const auto [first_us, first_pts] = *impl.first_video;
  const GstClockTime back = first_us * GST_USECOND;
  std::uint32_t ticks = 0;
  if (first_pts >= back) {
    ticks = static_cast<std::uint32_t>(
        gst_util_uint64_scale_int(first_pts - back, video_clock_rate, GST_SECOND));
  } else {
    // Rounded down like the payloader's, so towards minus infinity.
    ticks = 0u - static_cast<std::uint32_t>(
                     gst_util_uint64_scale_int_ceil(back - first_pts, video_clock_rate, GST_SECOND));
  }
  return impl.video_rtp_offset + ticks;
}

bool peer_connection_t::video_rtp_fixed() const {
  auto& impl = *impl_;
  std::lock_guard lock{impl.time_mutex};
  return impl.video_src == nullptr || impl.first_video.has_value();
}

bool peer_connection_t::send_audio(std::span<const std::uint8_t> opus, std::uint64_t time_us) {
  auto& impl = *impl_;
  if (!impl.answered || impl.audio_src == nullptr) {
    return false;
  }
  return push(impl.audio_src, opus, impl.stamp(impl.first_audio, time_us));
}

nack_responder_t* peer_connection_t::nack() { return impl_->shared->nack.get(); }

namespace {

// webrtcbin's statistics: one structure per object, each under its id. None once closed.
GstStructure* get_stats(GstElement* webrtc, waits_t& waits) {
  GstPromise* promise = waits.begin();
  if (promise == nullptr) {
    return nullptr;
  }
  g_signal_emit_by_name(webrtc, "get-stats", nullptr, promise);
  GstStructure* copy = nullptr;
  if (const auto* reply = reply_of(promise, waits.wait(promise, "get-stats").result)) {
    copy = gst_structure_copy(reply);
  }
  gst_promise_unref(promise);
  return copy;
}

GstWebRTCStatsType type_of(const GstStructure* s) {
  GstWebRTCStatsType type = GstWebRTCStatsType(0);
  gst_structure_get(s, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type, nullptr);
  return type;
}

std::string text_of(const GstStructure* s, const char* field) {
  const char* value = gst_structure_get_string(s, field);
  return value ? value : "";
}

// Calls `f` for each statistics structure.
template <class F> void each_stat(GstStructure* stats, F&& f) {
  const int n = gst_structure_n_fields(stats);
  for (int i = 0; i < n; ++i) {
    const GValue* value = gst_structure_get_value(stats, gst_structure_nth_field_name(stats, i));
    if (value != nullptr && GST_VALUE_HOLDS_STRUCTURE(value)) {
      f(gst_value_get_structure(value));
    }
  }
}

} // namespace

std::optional<candidate_pair_t> peer_connection_t::selected_pair() {
  GstStructure* stats = get_stats(impl_->webrtc, impl_->waits);
  if (stats == nullptr) {
    return std::nullopt;
  }
  std::string local_id, remote_id;
  each_stat(stats, [&](const GstStructure* s) {
    if (type_of(s) == GST_WEBRTC_STATS_CANDIDATE_PAIR && local_id.empty()) {
      local_id = text_of(s, "local-candidate-id");
      remote_id = text_of(s, "remote-candidate-id");
    }
  });
  std::optional<candidate_pair_t> pair;
  if (!local_id.empty()) {
    candidate_pair_t found;
    each_stat(stats, [&](const GstStructure* s) {
      const auto id = text_of(s, "id");
      guint port = 0;
      if (id == local_id) {
        found.local_address = text_of(s, "address");
        found.local_type = text_of(s, "candidate-type");
      } else if (id == remote_id) {
        found.remote_address = text_of(s, "address");
        found.remote_type = text_of(s, "candidate-type");
        gst_structure_get_uint(s, "port", &port);
        found.remote_port = static_cast<std::uint16_t>(port);
      }
    });
    if (!found.remote_address.empty()) {
      pair = found;
    }
  }
  gst_structure_free(stats);
  return pair;
}

std::optional<double> peer_connection_t::round_trip_ms() {
  GstStructure* stats = get_stats(impl_->webrtc, impl_->waits);
  if (stats == nullptr) {
    return std::nullopt;
  }
  std::optional<double> rtt;
  each_stat(stats, [&](const GstStructure* s) {
    double seconds = 0;
    if (type_of(s) == GST_WEBRTC_STATS_REMOTE_INBOUND_RTP &&
        gst_structure_get_double(s, "round-trip-time", &seconds) && seconds >= 0 &&
        (!rtt || seconds * 1000 > *rtt)) {
      rtt = seconds * 1000;
    }
  });
  gst_structure_free(stats);
  return rtt;
}

state_e peer_connection_t::state() const { return static_cast<state_e>(impl_->shared->state.load()); }

void peer_connection_t::close() {
  auto& impl = *impl_;
  std::lock_guard running{impl.run_mutex};
  {
    std::lock_guard lock{impl.shared->call_mutex};
    if (impl.shared->closing) {
      return;
    }
    impl.shared->closing = true;
  }
  impl.waits.end();
  // An answer waiting for candidates takes those it has.
  {
    std::lock_guard lock{impl.shared->gather_mutex};
    impl.shared->gather_ended = true;
  }
  impl.shared->gathered.notify_all();
  // NULL joins the streaming threads and webrtcbin's own, so no handler runs after this.
  if (gst_element_set_state(impl.pipeline.get(), GST_STATE_NULL) == GST_STATE_CHANGE_FAILURE) {
    TF_LOG(warning) << "WebRTC: the media pipeline did not stop cleanly";
  }
  impl.shared->closes->wait(std::chrono::seconds{2});
  std::vector<std::shared_ptr<data_channel_t::impl_t>> channels;
  {
    std::lock_guard lock{impl.shared->channels_mutex};
    channels.swap(impl.shared->channels);
  }
}

peer_connection_t::~peer_connection_t() { close(); }

} // namespace viewer_rtc
