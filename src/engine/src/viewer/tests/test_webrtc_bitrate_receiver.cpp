// The RTCP readers over what a real receiver sends: GStreamer's rtpbin receives an H.264 RTP
// stream from the test on loopback, the test drops packets of its own, and the compounds the
// receiver sends back are read for the loss fraction, the jitter, the NACKed sequence numbers
// and the key-frame request.
#include <arpa/inet.h>
#include <gio/gio.h>
#include <gst/gst.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "testing/encode_support.h"
#include "testing/media_leak_suppressions.h"
#include "viewer/webrtc_bitrate_rtcp.h"

namespace webrtc_bitrate_receiver_test {

using namespace webrtc_bitrate;
using bytes_t = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

constexpr std::uint32_t ssrc = 0x5eed1234;
constexpr std::uint8_t payload_type = 96;
constexpr std::size_t mtu_payload = 1000;
constexpr std::uint32_t frame_ticks = 3000; // 30 frames a second at 90 kHz
// How long a wait for the receiver may take before the case fails; never a speed bound.
constexpr auto patience = 20s;

// H.264 access units (Annex B) of a moving picture, from libx264 through libavcodec.
std::vector<bytes_t> h264_frames(int count) {
  test::encode_request_t request;
  request.encoder = "libx264";
  request.width = 320;
  request.height = 240;
  request.frames = count;
  request.gop_size = 30;
  request.bit_rate = 300'000;
  request.options = {{"preset", "ultrafast"}, {"tune", "zerolatency"}};
  return test::encode(request);
}

// The NAL units of an Annex B access unit, without their start codes.
std::vector<bytes_t> nal_units(const bytes_t& au) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i + 3 <= au.size(); ++i) {
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
      starts.push_back(i + 3);
      i += 2;
    }
  }
  std::vector<bytes_t> nals;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    std::size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : au.size();
    while (end > starts[k] && au[end - 1] == 0) {
      --end; // the zero before a four-byte start code
    }
    nals.emplace_back(au.begin() + static_cast<long>(starts[k]),
                      au.begin() + static_cast<long>(end));
  }
  return nals;
}

bytes_t rtp_header(std::uint16_t seq, std::uint32_t ts, bool marker) {
  bytes_t b(12);
  b[0] = 0x80;
  b[1] = static_cast<std::uint8_t>((marker ? 0x80 : 0) | payload_type);
  b[2] = static_cast<std::uint8_t>(seq >> 8);
  b[3] = static_cast<std::uint8_t>(seq);
  for (int i = 0; i < 4; ++i) {
    b[4 + i] = static_cast<std::uint8_t>(ts >> (24 - 8 * i));
    b[8 + i] = static_cast<std::uint8_t>(ssrc >> (24 - 8 * i));
  }
  return b;
}

// RTP packets of one access unit (RFC 6184: single NAL units and FU-A fragments); the marker
// is on the last.
std::vector<bytes_t> packetise(const bytes_t& au, std::uint16_t& seq, std::uint32_t ts) {
  std::vector<bytes_t> payloads;
  for (const auto& nal : nal_units(au)) {
    if (nal.empty()) {
      continue;
    }
    if (nal.size() <= mtu_payload) {
      payloads.push_back(nal);
      continue;
    }
    const std::uint8_t indicator = static_cast<std::uint8_t>((nal[0] & 0xe0) | 28);
    for (std::size_t at = 1; at < nal.size(); at += mtu_payload - 2) {
      const std::size_t n = std::min(mtu_payload - 2, nal.size() - at);
      std::uint8_t header = nal[0] & 0x1f;
      header |= at == 1 ? 0x80 : 0;
      header |= at + n == nal.size() ? 0x40 : 0;
      bytes_t p{indicator, header};
      p.insert(p.end(), nal.begin() + static_cast<long>(at),
               nal.begin() + static_cast<long>(at + n));
      payloads.push_back(std::move(p));
    }
  }
  std::vector<bytes_t> packets;
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    bytes_t p = rtp_header(seq++, ts, i + 1 == payloads.size());
    p.insert(p.end(), payloads[i].begin(), payloads[i].end());
    packets.push_back(std::move(p));
  }
  return packets;
}

// The test's end: one loopback socket that sends the RTP and receives the receiver's RTCP.
struct peer_t {
  int fd = -1;
  std::uint16_t port = 0;

  peer_t() {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      return;
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~peer_t() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
  peer_t(const peer_t&) = delete;
  peer_t& operator=(const peer_t&) = delete;

  void send_to(std::uint16_t to, const bytes_t& b) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(to);
    ::sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }

  // The next datagram, or nothing within the wait.
  std::optional<bytes_t> receive(std::chrono::milliseconds wait) const {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) {
      return std::nullopt;
    }
    bytes_t b(2048);
    const ssize_t n = ::recv(fd, b.data(), b.size(), 0);
    if (n < 0) {
      return std::nullopt;
    }
    b.resize(static_cast<std::size_t>(n));
    return b;
  }
};

// One rtpbin session receiving H.264 on a loopback port of its own choosing and sending its
// RTCP to the peer; with `feedback`, the AVPF profile with retransmission requests (NACK) and
// key-frame requests on loss (PLI).
struct receiver_t {
  GstElement* pipeline = nullptr;
  std::uint16_t rtp_port = 0;

  receiver_t(std::uint16_t rtcp_to, bool feedback) {
    const std::string caps =
        "application/x-rtp,media=video,clock-rate=90000,encoding-name=H264,payload=96"
        ",rtcp-fb-nack=(boolean)true,rtcp-fb-nack-pli=(boolean)true";
    const std::string description =
        std::string("rtpbin name=bin") +
        // Requests are retried for the jitter buffer's latency; two seconds let each reach a
        // report even when an early one was just sent.
        (feedback ? " latency=2000 rtp-profile=avpf do-retransmission=true" : " latency=300") +
        " udpsrc name=rtp address=127.0.0.1 port=0 buffer-size=4194304 caps=\"" + caps +
        "\" ! bin.recv_rtp_sink_0 bin. ! rtph264depay" +
        (feedback ? " request-keyframe=true" : "") +
        " ! fakesink sync=false async=false"
        " bin.send_rtcp_src_0 ! udpsink host=127.0.0.1 port=" +
        std::to_string(rtcp_to) + " sync=false async=false";
    GError* error = nullptr;
    pipeline = gst_parse_launch(description.c_str(), &error);
    if (error) {
      ADD_FAILURE() << "pipeline: " << error->message;
      g_error_free(error);
      return;
    }
    // Reports every half second or so rather than every five, to keep the case short.
    GstElement* bin = gst_bin_get_by_name(GST_BIN(pipeline), "bin");
    GObject* session = nullptr;
    g_signal_emit_by_name(bin, "get-internal-session", 0u, &session);
    if (session) {
      g_object_set(session, "rtcp-min-interval", guint64{500'000'000}, nullptr);
      g_object_unref(session);
    }
    // Requests only for packets known to be missing, not for one merely not yet due: the test
    // sends a frame's packets together and then waits a frame.
    g_signal_connect(bin, "new-jitterbuffer",
                     G_CALLBACK(+[](GstElement*, GstElement* jb, guint, guint, gpointer) {
                       g_object_set(jb, "rtx-next-seqnum", FALSE, nullptr);
                     }),
                     nullptr);
    gst_object_unref(bin);
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      ADD_FAILURE() << "the receiver did not start";
      return;
    }
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "rtp");
    GSocket* socket = nullptr;
    g_object_get(src, "used-socket", &socket, nullptr);
    if (socket) {
      GSocketAddress* local = g_socket_get_local_address(socket, nullptr);
      if (local) {
        rtp_port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local));
        g_object_unref(local);
      }
      g_object_unref(socket);
    }
    gst_object_unref(src);
  }
  ~receiver_t() {
    if (pipeline) {
      gst_element_set_state(pipeline, GST_STATE_NULL);
      gst_object_unref(pipeline);
    }
  }
  receiver_t(const receiver_t&) = delete;
  receiver_t& operator=(const receiver_t&) = delete;
};

// The stream the test sends: frames packetised in turn, each packet sent unless dropped.
struct stream_t {
  stream_t(const peer_t& peer, std::uint16_t to, std::vector<bytes_t> frames)
      : peer(peer), to(to), frames(std::move(frames)) {}

  const peer_t& peer;
  std::uint16_t to;
  std::vector<bytes_t> frames;
  std::size_t next_frame = 0;
  std::uint16_t seq = 1000;
  std::uint32_t ts = 90000;
  std::set<std::uint16_t> dropped;
  // RTP time stamp and sequence number of every packet that was sent, in order.
  std::vector<std::pair<std::uint16_t, std::uint32_t>> sent;

  // Sends the next frame, dropping the packets for which drop(sequence number, index in the
  // frame) holds; the time stamp then moves by `ticks`.
  void send_frame(const std::function<bool(std::uint16_t, std::size_t)>& drop = {},
                  std::uint32_t ticks = frame_ticks) {
    const auto packets = packetise(frames[next_frame++ % frames.size()], seq, ts);
    for (std::size_t i = 0; i < packets.size(); ++i) {
      const std::uint16_t number = static_cast<std::uint16_t>(seq - packets.size() + i);
      if (drop && drop(number, i)) {
        dropped.insert(number);
        continue;
      }
      peer.send_to(to, packets[i]);
      sent.emplace_back(number, ts);
    }
    ts += ticks;
  }
};

class WebrtcBitrateReceiver : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    gst_init(nullptr, nullptr);
    av_log_set_level(AV_LOG_ERROR);
  }

  void SetUp() override {
    frames_ = h264_frames(90);
    ASSERT_GE(frames_.size(), 90u) << "no H.264 from libx264";
    ASSERT_NE(peer_.port, 0);
  }

  // Sends frames at their rate until a compound with a report block for the stream arrives.
  std::optional<rtcp_feedback_t> pace_until_report(stream_t& stream) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
      stream.send_frame();
      while (const auto datagram = peer_.receive(33ms)) {
        const auto feedback = parse_rtcp(*datagram, ssrc);
        if (feedback.loss) {
          return feedback;
        }
      }
    }
    return std::nullopt;
  }

  // The next compound with a report block for the stream, sending nothing meanwhile.
  std::optional<rtcp_feedback_t> next_report() {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
      if (const auto datagram = peer_.receive(100ms)) {
        const auto feedback = parse_rtcp(*datagram, ssrc);
        if (feedback.loss) {
          return feedback;
        }
      }
    }
    return std::nullopt;
  }

  peer_t peer_;
  std::vector<bytes_t> frames_;
};

TEST_F(WebrtcBitrateReceiver, ReceiverReportsGiveTheLossFractionAndJitter) {
  receiver_t receiver(peer_.port, false);
  ASSERT_NE(receiver.rtp_port, 0);
  stream_t stream(peer_, receiver.rtp_port, frames_);
  ASSERT_TRUE(pace_until_report(stream)) << "no receiver report";
  // A report after the stream paused covers every packet sent before it.
  const auto first = next_report();
  ASSERT_TRUE(first) << "no receiver report after a pause";
  ASSERT_TRUE(first->jitter);

  // Right after a report, 40 packets at once with 10 of them dropped: the next report covers
  // exactly them, a quarter lost. Their frames are ten seconds apart in RTP time while they
  // arrive together, so the jitter climbs towards that.
  const std::size_t sent_before = stream.sent.size();
  const std::uint16_t first_seq = stream.seq;
  auto every_fourth = [&](std::uint16_t number, std::size_t) {
    const int index = static_cast<std::uint16_t>(number - first_seq);
    // Inside the 40, never its last: the highest number received bounds what was expected.
    return index % 4 == 1 && index < 39;
  };
  while (static_cast<std::uint16_t>(stream.seq - first_seq) < 40) {
    stream.send_frame(every_fourth, 900'000);
  }
  // The burst ends on a frame boundary, a few packets past the 40.
  const int burst = static_cast<std::uint16_t>(stream.seq - first_seq);
  const int lost = static_cast<int>(stream.dropped.size());
  ASSERT_GE(burst, 40);

  const auto next = next_report();
  ASSERT_TRUE(next) << "no receiver report after the burst";
  EXPECT_EQ(next->loss, std::floor(lost * 256.0 / burst) / 256) << lost << " of " << burst;

  // RFC 3550's jitter over the burst as if every packet arrived at once: the real arrivals
  // spread over milliseconds, a few hundred ticks against frames 900000 ticks apart.
  double predicted = first->jitter.value_or(0);
  for (std::size_t i = sent_before; i < stream.sent.size(); ++i) {
    const double d = static_cast<double>(stream.sent[i].second - stream.sent[i - 1].second);
    predicted += (std::abs(d) - predicted) / 16;
  }
  ASSERT_TRUE(next->jitter);
  EXPECT_NEAR(static_cast<double>(*next->jitter), predicted, predicted * 0.05);
}

TEST_F(WebrtcBitrateReceiver, NacksNameTheDroppedPacketsAndLossAsksForAKeyFrame) {
  receiver_t receiver(peer_.port, true);
  ASSERT_NE(receiver.rtp_port, 0);
  stream_t stream(peer_, receiver.rtp_port, frames_);
  ASSERT_TRUE(pace_until_report(stream)) << "no receiver report";

  // Two frames lose their first packet, one more its first two: single NACKs and a bitmask.
  const auto deadline = std::chrono::steady_clock::now() + patience;
  std::set<std::uint16_t> nacked;
  bool keyframe = false;
  int frame = 0;
  while (std::chrono::steady_clock::now() < deadline &&
         !(keyframe && nacked == stream.dropped && frame > 20)) {
    stream.send_frame([&](std::uint16_t, std::size_t index) {
      return ((frame == 2 || frame == 8) && index == 0) || (frame == 14 && index < 2);
    });
    ++frame;
    while (const auto datagram = peer_.receive(33ms)) {
      for (const auto id : parse_nacks(*datagram, ssrc)) {
        nacked.insert(id);
      }
      // Counted once packets are missing, so that the request is the loss's.
      keyframe = keyframe || (frame > 2 && parse_rtcp(*datagram, ssrc).keyframe_request);
      // Feedback about another stream is never taken as ours.
      EXPECT_TRUE(parse_nacks(*datagram, ssrc ^ 1).empty());
    }
  }
  EXPECT_EQ(stream.dropped.size(), 4u);
  EXPECT_EQ(nacked, stream.dropped);
  EXPECT_TRUE(keyframe) << "no picture-loss request";
}

} // namespace webrtc_bitrate_receiver_test

#if defined(__SANITIZE_ADDRESS__) || defined(TF_UNDER_ADDRESS_SANITIZER)
// The media libraries' own allocations, not ours.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
  return tf_testing::media_leak_suppressions;
}
#endif
