// The first watchable stream, end to end over real sockets: a paired player launches, runs
// the RTSP handshake asking for sealed video and audio, pings both media ports and connects
// the control channel (Debian's reliable-UDP library); then it receives the video and audio
// datagrams with a few dropped per FEC block, rebuilds them with the Reed-Solomon decoder,
// opens them, reassembles frames and decodes them with FFmpeg (the synthetic display's
// colour bars must show) and the Opus packets with libopus (the tone played into the host's
// private sound server must come out).

#include <gtest/gtest.h>

#include <QuartzDisplayServices/macsim_display_backend.h>
#include <curl/curl.h>
#include <opus/opus.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <regex>

#include "config/config.h"
#include "core/crypto.h"
#include "core/globals.h"
#include "gamestream/nvhttp.h"
#include "gamestream/process.h"
#include "gamestream/tests/nvhttp_launch_support.h"
#include "gamestream/tests/nvhttp_test_support.h"
#include "gamestream/tests/stream_launch_support.h"
#include "platform/common.h"
#include "pulse_session.h"
#include "reference_enet.h"
#include "stream/rtsp.h"
#include "stream/stream_session.h"
#include "stream/tests/stream_media_receiver.h"
#include "stream/tests/stream_test_support.h"
#include "testing/kept_creds.h"
#include "testing/log_capture.h"
#include "video/video.h"

namespace {

using namespace stream_test;

const std::vector<std::uint8_t> stream_key = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                                0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

// The frames in order through libavcodec's H.264 decoder; the last picture's luma and the
// number of pictures, or the decoder's complaint.
struct decoded_t {
  int pictures = 0;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> luma;
  std::string error;
};

decoded_t decode_h264(const std::vector<media_test::video_frame_t>& frames) {
  decoded_t out;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  avcodec_open2(ctx, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto drain = [&] {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      ++out.pictures;
      out.width = frame->width;
      out.height = frame->height;
      out.luma.resize(static_cast<std::size_t>(frame->width) * frame->height);
      for (int y = 0; y < frame->height; ++y) {
        std::memcpy(out.luma.data() + static_cast<std::size_t>(y) * frame->width,
                    frame->data[0] + y * frame->linesize[0],
                    static_cast<std::size_t>(frame->width));
      }
    }
  };
  for (const auto& f : frames) {
    std::vector<std::uint8_t> bytes(f.bitstream);
    bytes.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    pkt->data = bytes.data();
    pkt->size = static_cast<int>(f.bitstream.size());
    if (avcodec_send_packet(ctx, pkt) < 0) {
      out.error = "frame " + std::to_string(f.frame_index) + " was refused";
      break;
    }
    drain();
  }
  avcodec_send_packet(ctx, nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return out;
}

class WatchableStream : public launch_fixture_t {
protected:
  void SetUp() override {
    std::string why;
    if (!enet_reference::available(&why)) {
      GTEST_SKIP() << "Debian's reliable-UDP library is not usable: " << why;
    }
    ASSERT_TRUE(pulse_.ok()) << pulse_.error();
    pulse_.use_as_default();
    // The synthetic display: known colour bars, no X server needed.
    ::unsetenv("DISPLAY");
    macsim::display::setBackend(nullptr);

    // As at the engine's start: the platform records the screen-capture permission, then
    // the encoders are probed.
    platform_ = platf::init();
    ASSERT_TRUE(platform_);
    if (video::probe_encoders() != 0) {
      for (const auto& r : logs_.snapshot()) {
        std::cerr << "probe log: " << r.message << "\n";
      }
      FAIL() << "no encoder passed the probe on the synthetic display";
    }
    config_fixture_t::SetUp();
    launch_test::reset();
    config::webrtc.hosting_enabled = false;
    config::stream.lan_encryption_mode = 1;
    config::stream.wan_encryption_mode = 1;
    config::stream.fec_percentage = 20;

    start_host(test::kept_creds("deck"));
  }

  void TearDown() override {
    stop_pings_ = true;
    if (pinger_.joinable()) {
      pinger_.join();
    }
    stop_host();
  }

  // A player's whole set-up: /launch, the RTSP handshake, the control connection, and its
  // media sockets pinging both ports until the end.
  void start_stream() {
    const auto launch = get("/launch?rikey=00112233445566778899aabbccddeeff&rikeyid=1&appid=1234"
                            "&mode=1280x720x60&localAudioPlayMode=0&uniqueid=DECK");
    ASSERT_EQ(launch.first, CURLE_OK);
    ASSERT_NE(launch.second.find("<gamesession>1</gamesession>"), std::string::npos)
        << launch.second;

    const std::uint16_t port = static_cast<std::uint16_t>(base_ + 21);
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(port);
    const auto video_setup = rtsp_request(port, request("SETUP", url + "/streamid=video/0/0", 2));
    const auto ping_payload = header_value(video_setup, "X-BL-Ping-Payload");
    ASSERT_EQ(ping_payload.size(), 16u) << video_setup;
    rtsp_request(port, request("SETUP", url + "/streamid=audio/0/0", 3));
    const auto control = rtsp_request(port, request("SETUP", url + "/streamid=control/13/0", 4));
    const auto connect_data =
        static_cast<std::uint32_t>(std::stoul(header_value(control, "X-BL-Connect-Data")));
    const std::string body = announce_body + "a=x-bl-general.encryptionEnabled:6\r\n"
                                               "a=x-nv-aqos.packetDuration:5\r\n"
                                               "a=x-nv-vqos[0].fec.minRequiredFecPackets:2\r\n";
    ASSERT_EQ(rtsp_request(port, request("ANNOUNCE", url, 5, body)),
              "RTSP/1.0 200 OK\r\nCSeq: 5\r\n\r\n");
    ASSERT_EQ(rtsp_request(port, request("PLAY", url, 6)), "RTSP/1.0 200 OK\r\nCSeq: 6\r\n\r\n");

    client = enet_reference::host_t::create(false, 1, 0);
    ASSERT_TRUE(client);
    ASSERT_GE(client->connect(static_cast<std::uint16_t>(base_ + 10), 1, connect_data), 0);
    enet_reference::event_t event;
    ASSERT_TRUE(wait_for([&] {
      return client->service(event, 10) > 0 && event.kind == enet_reference::event_kind_e::connect;
    }));

    // The player's media sockets; pings (v2: payload then a counter) until the end.
    const int rcvbuf = 8 * 1024 * 1024;
    for (auto* s : {&video_sock, &audio_sock}) {
      setsockopt(s->native_handle(), SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
      timeval tv{0, 20000};
      setsockopt(s->native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    }
    const auto host = asio::ip::make_address("127.0.0.1");
    pinger_ = std::thread([this, host, ping_payload] {
      std::uint32_t n = 0;
      while (!stop_pings_) {
        std::string ping = ping_payload + std::string(4, '\0');
        std::memcpy(ping.data() + 16, &n, 4);
        ++n;
        video_sock.send_to(asio::buffer(ping),
                           udp::endpoint(host, static_cast<std::uint16_t>(base_ + 9)));
        audio_sock.send_to(asio::buffer(ping),
                           udp::endpoint(host, static_cast<std::uint16_t>(base_ + 11)));
        std::this_thread::sleep_for(100ms);
      }
    });
  }

  tf::testsupport::pulse_session_t pulse_;
  std::unique_ptr<platf::deinit_t> platform_;
  test::log_capture_t logs_;
  launch_test::lease_holder_t lease_;
  std::thread pinger_;
  std::atomic<bool> stop_pings_{false};
  std::unique_ptr<enet_reference::host_t> client;
  asio::io_context io;
  udp::socket video_sock{io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  udp::socket audio_sock{io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
};

TEST_F(WatchableStream, PlayerSeesTheColourBarsAndHearsTheTone) {
  const auto tone = pulse_.play_tone(440, 120.0, 0.5);
  ASSERT_GT(tone, 0);
  ASSERT_NO_FATAL_FAILURE(start_stream());
  enet_reference::event_t event;

  // Drop the first data shard of every protected video block and every eighth audio packet.
  media_test::video_receiver_t video(1392, stream_key, 1);
  std::set<std::uint16_t> audio_drop;
  for (int s = 1; s < 65536; s += 8) {
    audio_drop.insert(static_cast<std::uint16_t>(s));
  }
  media_test::audio_receiver_t audio(stream_key, 1, audio_drop);
  std::vector<std::uint8_t> buf(70000);
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while (std::chrono::steady_clock::now() < deadline &&
         (video.frames.size() < 40 || audio.packets.size() < 400)) {
    client->service(event, 0);
    for (auto* s : {&video_sock, &audio_sock}) {
      const ssize_t n = ::recv(s->native_handle(), buf.data(), buf.size(), 0);
      if (n > 0) {
        (s == &video_sock
             ? static_cast<void>(video.feed({buf.data(), static_cast<std::size_t>(n)}))
             : static_cast<void>(audio.feed({buf.data(), static_cast<std::size_t>(n)})));
      }
    }
    if (logs_.contains("Couldn't create") || logs_.contains("Session ended")) {
      break;
    }
  }
  stop_pings_ = true;
  pinger_.join();
  pulse_.stop(tone);

  EXPECT_TRUE(logs_.contains("Video encryption enabled"));
  if (video.frames.size() < 40) {
    // What the host said, to tell an encoder probe failure from a transport fault.
    for (const auto& r : logs_.snapshot()) {
      if (r.severity >= 2 || r.message.find("ncoder") != std::string::npos ||
          r.message.find("robe") != std::string::npos) {
        std::cerr << "host log: " << r.message << "\n";
      }
    }
  }
  ASSERT_GE(video.frames.size(), 40u)
      << "video frames reassembled; errors: " << (video.errors.empty() ? "" : video.errors.front());
  EXPECT_TRUE(video.errors.empty()) << video.errors.front();
  EXPECT_GT(video.dropped, 0);
  EXPECT_EQ(video.frames.front().frame_type, 2) << "the stream starts with an IDR frame";
  int rebuilt = 0;
  for (const auto& f : video.frames) {
    rebuilt += f.rebuilt_shards;
  }
  EXPECT_GT(rebuilt, 0);

  const auto picture = decode_h264(video.frames);
  ASSERT_EQ(picture.error, "");
  EXPECT_EQ(picture.pictures, static_cast<int>(video.frames.size()));
  ASSERT_EQ(picture.width, 1280);
  ASSERT_EQ(picture.height, 720);
  // Eight bars across (white, yellow, cyan, green, magenta, red, blue, black) with falling
  // luma; the sweeping grey bar may cover one of them.
  const int luma[8] = {235, 210, 170, 145, 106, 81, 41, 16};
  int matching = 0;
  for (int i = 0; i < 8; ++i) {
    const int x = (2 * i + 1) * picture.width / 16;
    const int y = picture.height / 4;
    const int seen = picture.luma[static_cast<std::size_t>(y) * picture.width + x];
    matching += std::abs(seen - luma[i]) <= 25 ? 1 : 0;
  }
  EXPECT_GE(matching, 7);

  ASSERT_GE(audio.packets.size(), 400u);
  EXPECT_TRUE(audio.errors.empty()) << audio.errors.front();
  EXPECT_GT(audio.rebuilt, 0);
  int err = 0;
  OpusDecoder* dec = opus_decoder_create(48000, 2, &err);
  ASSERT_EQ(err, OPUS_OK);
  std::vector<float> pcm(5760 * 2);
  std::vector<float> left;
  for (const auto& [seq, bytes] : audio.packets) {
    const int n = opus_decode_float(dec, bytes.data(), static_cast<opus_int32>(bytes.size()),
                                    pcm.data(), 5760, 0);
    ASSERT_GT(n, 0) << "packet " << seq;
    for (int i = 0; i < n; ++i) {
      left.push_back(pcm[static_cast<std::size_t>(i) * 2]);
    }
  }
  opus_decoder_destroy(dec);
  // The last second: loud enough, and about 880 zero crossings for 440 Hz.
  ASSERT_GE(left.size(), 48000u);
  int crossings = 0;
  double energy = 0;
  for (std::size_t i = left.size() - 48000; i + 1 < left.size(); ++i) {
    crossings += (left[i] < 0) != (left[i + 1] < 0) ? 1 : 0;
    energy += left[i] * left[i];
  }
  EXPECT_GT(std::sqrt(energy / 48000), 0.05);
  EXPECT_NEAR(crossings, 880, 60);

  client->disconnect(0, 0);
  client->flush();
}

// Anyone can send to the media ports. A flood of empty datagrams during a live stream leaves
// the stream running, and the log gets a line now and then rather than one per datagram.
TEST_F(WatchableStream, StreamGoesOnUnderAFloodOfEmptyDatagrams) {
  ASSERT_NO_FATAL_FAILURE(start_stream());
  enet_reference::event_t event;
  media_test::video_receiver_t video(1392, stream_key, 1);
  std::vector<std::uint8_t> buf(70000);
  auto receive_for = [&](std::chrono::steady_clock::duration span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      client->service(event, 0);
      const ssize_t n = ::recv(video_sock.native_handle(), buf.data(), buf.size(), 0);
      if (n > 0) {
        video.feed({buf.data(), static_cast<std::size_t>(n)});
      }
      ::recv(audio_sock.native_handle(), buf.data(), buf.size(), MSG_DONTWAIT);
    }
  };
  receive_for(3s);
  ASSERT_GT(video.frames.size(), 0u) << "the stream never started";

  std::atomic<bool> flooding{true};
  std::thread flooder([&] {
    udp::socket s(io, udp::endpoint(asio::ip::make_address("127.0.0.2"), 0));
    const auto host = asio::ip::make_address("127.0.0.1");
    for (std::uint64_t i = 0; flooding; ++i) {
      boost::system::error_code ignored;
      s.send_to(asio::buffer(buf.data(), 0),
                udp::endpoint(host, static_cast<std::uint16_t>(base_ + (i % 2 ? 9 : 11))), 0,
                ignored);
    }
  });
  const auto before_flood = video.frames.size();
  receive_for(5s);
  flooding = false;
  flooder.join();

  // Frames kept coming during the flood (60 a second are sent; a loaded machine gets fewer).
  EXPECT_GT(video.frames.size() - before_flood, 30u);
  EXPECT_TRUE(video.errors.empty()) << video.errors.front();
  EXPECT_GT(stream::runt_datagram_count(), 1000u);
  EXPECT_LE(logs_.count("empty or short datagram(s) on the media ports"), 2);
  EXPECT_EQ(logs_.count("Couldn't receive data from udp socket"), 0);
  EXPECT_FALSE(logs_.contains("Session ended"));
  client->disconnect(0, 0);
  client->flush();
}

} // namespace
