#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "audio_fixtures.h"
#include "gs_audio/stream.h"
#include "gs_video/fec.h"

using namespace gs_audio;
using namespace gs_audio_test;

namespace {

// The host's datagrams for a run of Opus payloads: data packets, then after each block of
// four its two parity packets.
std::vector<packet_t> host_datagrams(const std::vector<packet_t>& payloads) {
  std::vector<packet_t> out;
  const auto& rows = gs_video::fec::kAudioParityRows;
  for (std::size_t base = 0; base + 4 <= payloads.size(); base += 4) {
    const std::size_t size = payloads[base].size();
    std::array<packet_t, 2> parity{packet_t(24 + size, 0), packet_t(24 + size, 0)};
    for (std::size_t j = 0; j < 4; ++j) {
      const auto s = static_cast<std::uint16_t>(base + j);
      packet_t d(12);
      d[0] = 0x80;
      d[1] = 97;
      put16(d, 2, s);
      put32(d, 4, s * 5u);
      d.insert(d.end(), payloads[s].begin(), payloads[s].end());
      out.push_back(d);
      for (int i = 0; i < 2; ++i) {
        for (std::size_t b = 0; b < size; ++b) {
          parity[static_cast<std::size_t>(i)][24 + b] ^=
              gf_mul(rows[static_cast<std::size_t>(i * 4) + j], payloads[s][b]);
        }
      }
    }
    for (int i = 0; i < 2; ++i) {
      auto& p = parity[static_cast<std::size_t>(i)];
      p[0] = 0x80;
      p[1] = 127;
      p[12] = static_cast<std::uint8_t>(i);
      p[13] = 97;
      put16(p, 14, static_cast<std::uint16_t>(base));
      put32(p, 16, static_cast<std::uint32_t>(base * 5));
      out.push_back(p);
    }
  }
  return out;
}

} // namespace

TEST(GsAudioStream, ToneThroughLossyReceiveAndDecode) {
  const int host = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(host, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t length = sizeof a;
  ::getsockname(host, reinterpret_cast<sockaddr*>(&a), &length);

  std::vector<std::string> lines;
  std::mutex lines_mutex;
  AudioConfig config;
  config.version = {7, 1, 431, -1};
  config.logger = [&](gs_video::log::Level, std::string_view, std::string_view l) {
    std::lock_guard lock{lines_mutex};
    lines.emplace_back(l);
  };
  int error = 0;
  auto socket = AudioSocket::bind(*gs_video::net::Address::from(reinterpret_cast<sockaddr*>(&a), sizeof a),
                                  std::nullopt, std::nullopt, &error);
  ASSERT_TRUE(socket) << error;
  pollfd p{host, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 2000), 1);
  sockaddr_in player{};
  socklen_t player_length = sizeof player;
  char ping[32];
  EXPECT_EQ(::recvfrom(host, ping, sizeof ping, 0, reinterpret_cast<sockaddr*>(&player), &player_length), 4);

  std::mutex pcm_mutex;
  std::vector<float> left;
  auto stream = AudioStream::start(
      std::move(socket), config,
      [&](const PcmFrame& f) {
        std::lock_guard lock{pcm_mutex};
        for (std::uint32_t i = 0; i < f.frames; ++i) {
          left.push_back(f.samples[i * f.channels]);
        }
      },
      [](std::int32_t) {}, &error);
  ASSERT_TRUE(stream) << error;

  const auto datagrams = host_datagrams(tone_packets(400));
  std::size_t sent = 0;
  for (std::size_t i = 0; i < datagrams.size(); ++i) {
    // After the first 500 ms, lose one data packet in every other block: parity repairs it.
    const std::size_t block = i / 6;
    if (block > 30 && block % 2 == 0 && i % 6 == 1) {
      continue;
    }
    ::sendto(host, datagrams[i].data(), datagrams[i].size(), 0,
             reinterpret_cast<sockaddr*>(&player), player_length);
    ++sent;
    if (i % 6 == 5) {
      std::this_thread::sleep_for(std::chrono::milliseconds{4});
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds{300});
  stream->stop();
  const auto stats = stream->rtp_stats();
  EXPECT_GT(stats.recovered_shards, 30u);
  EXPECT_EQ(stats.abandoned_blocks, 0u);
  std::lock_guard lock{pcm_mutex};
  // The first 100 data packets are dropped; most of the remaining 300 are played.
  EXPECT_GT(left.size(), 250u * 240u);
  EXPECT_LE(left.size(), 300u * 240u);
  const std::vector<float> settled(left.begin() + 4800, left.end());
  EXPECT_NEAR(frequency_of(settled), 1000.0, 10.0);
  std::lock_guard lines_lock{lines_mutex};
  bool first_logged = false;
  for (const auto& l : lines) {
    first_logged = first_logged || l.rfind("Received first audio packet after", 0) == 0;
  }
  EXPECT_TRUE(first_logged);
  ::close(host);
}

TEST(GsAudioStream, FullUnitQueueIsEmptiedAndCounted) {
  gs_video::lbq::Lbq<AudioUnit> queue{kUnitQueueSize};
  AudioDecodeStats stats;
  std::vector<std::string> lines;
  const gs_video::log::Logger logger = [&](gs_video::log::Level, std::string_view,
                                           std::string_view l) { lines.emplace_back(l); };
  for (std::uint16_t s = 0; s < 31; ++s) {
    EXPECT_TRUE(queue_packet_to_lbq(queue, AudioUnit{false, s, {}}, stats, logger));
  }
  EXPECT_EQ(stats.overflow_discarded.load(), 30u);
  EXPECT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue.try_take()->sequence, 30);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Audio packet queue overflow");
  queue.stop();
  EXPECT_FALSE(queue_packet_to_lbq(queue, AudioUnit{}, stats, logger));
}

TEST(GsAudioStream, StartWithoutSocketFailsAndStopWithoutTrafficWarns) {
  int error = 0;
  EXPECT_FALSE(AudioStream::start(nullptr, AudioConfig{}, {}, {}, &error));
  EXPECT_EQ(error, -1);

  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(9);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto socket = AudioSocket::bind(*gs_video::net::Address::from(reinterpret_cast<sockaddr*>(&a), sizeof a),
                                  std::nullopt, std::nullopt);
  ASSERT_TRUE(socket);
  std::vector<std::string> lines;
  AudioConfig config;
  config.version = {7, 1, 431, -1}; // nothing logged from the receive thread
  config.logger = [&](gs_video::log::Level, std::string_view, std::string_view l) {
    lines.emplace_back(l);
  };
  auto stream = AudioStream::start(std::move(socket), config, {}, {}, &error);
  ASSERT_TRUE(stream);
  stream->stop();
  EXPECT_EQ(lines.back(), "No audio traffic was ever received from the host!");
}
