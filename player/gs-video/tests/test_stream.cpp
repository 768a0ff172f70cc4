#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include "block_builder.h"
#include "fakes.h"
#include "gs_video/stream.h"
#include "receive_wait.h"

using namespace gs_video;
using namespace gs_video::stream;
using namespace gs_video_test;
using namespace std::chrono_literals;

namespace {

const std::array<std::uint8_t, 16> kKey{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The host's encryption prefix: IV, frame number, tag, then the ciphertext.
datagram_t seal(const datagram_t& packet, std::uint32_t frame, std::uint8_t iv_seed) {
  datagram_t out(32 + packet.size());
  for (int i = 0; i < 12; ++i) {
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(iv_seed + i);
  }
  stream_writer_t::store_le32(&out[12], frame);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, kKey.data(), out.data());
  EVP_EncryptUpdate(ctx, out.data() + 32, &n, packet.data(), static_cast<int>(packet.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + 32 + n, &n);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + 16);
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

VideoConfig config_for(log_lines_t& log, bool encrypted) {
  VideoConfig c;
  c.version = {7, 1, 431, -1};
  c.packet_size = 256;
  c.video_format = 0x1;
  c.encrypted = encrypted;
  c.key = kKey;
  c.logger = log.logger();
  return c;
}

} // namespace

TEST(GsVideoStream, EncryptedDatagrams) {
  log_lines_t log;
  auto feedback = std::make_shared<feedback_t>();
  ReceiveState state{config_for(log, true), feedback};
  stream_writer_t writer;
  const auto one = writer.frame(1, h264_frame(2, 100, true));
  ASSERT_EQ(one.size(), 2u); // one data packet, one parity packet
  EXPECT_EQ(state.on_datagram(seal(one[0], 1, 3).data(), one[0].size() + 32, 10),
            DatagramResult::Accepted);
  EXPECT_EQ(state.pipeline().frame_queue()->size(), 1u);

  const datagram_t tiny(43, 0);
  EXPECT_EQ(state.on_datagram(tiny.data(), tiny.size(), 10), DatagramResult::TooShort);
  // Frame 1 is past: not even decrypted.
  auto stale = seal(one[0], 1, 3);
  EXPECT_EQ(state.on_datagram(stale.data(), stale.size(), 10), DatagramResult::Skipped);

  const auto two = writer.frame(2, h264_frame(1, 100, false));
  auto forged = seal(two[0], 2, 9);
  forged[40] ^= 1;
  EXPECT_EQ(state.on_datagram(forged.data(), forged.size(), 10), DatagramResult::DecryptFailed);
  EXPECT_TRUE(log.has("Failed to decrypt video packet!"));
  // Frame number 0 in the prefix is always decrypted.
  auto sealed = seal(two[0], 0, 5);
  EXPECT_EQ(state.on_datagram(sealed.data(), sealed.size(), 10), DatagramResult::Accepted);
  // Its parity arrives after the frame completed: decrypted (frame 0), then dropped.
  sealed = seal(two[1], 0, 5);
  EXPECT_EQ(state.on_datagram(sealed.data(), sealed.size(), 10), DatagramResult::Rejected);
  EXPECT_EQ(state.pipeline().frame_queue()->size(), 2u);

  const datagram_t huge(32 + 256 + 16 + 1, 0);
  EXPECT_EQ(state.on_datagram(huge.data(), huge.size(), 10), DatagramResult::DecryptFailed);
}

TEST(GsVideoStream, PingsThenFramesFromTheHost) {
  const int host = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(host, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t length = sizeof a;
  ::getsockname(host, reinterpret_cast<sockaddr*>(&a), &length);

  log_lines_t log;
  auto config = config_for(log, false);
  config.remote = *net::Address::from(reinterpret_cast<sockaddr*>(&a), sizeof a);
  auto feedback = std::make_shared<feedback_t>();
  std::promise<int> terminated;
  auto stream = VideoStream::start(config, feedback, [&](int code) { terminated.set_value(code); });
  ASSERT_TRUE(stream);

  // The first ping tells the host where to send.
  pollfd p{host, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 2000), 1);
  sockaddr_in player{};
  socklen_t player_length = sizeof player;
  char ping[32];
  EXPECT_EQ(::recvfrom(host, ping, sizeof ping, 0, reinterpret_cast<sockaddr*>(&player), &player_length), 4);
  EXPECT_EQ(std::string(ping, 4), "PING");

  stream_writer_t writer;
  for (std::uint32_t f = 1; f <= 3; ++f) {
    for (const auto& d : writer.frame(f, h264_frame(f == 1 ? 2 : 1, 700, f == 1))) {
      ::sendto(host, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&player), player_length);
    }
  }
  for (std::uint32_t f = 1; f <= 3; ++f) {
    auto unit = stream->frame_queue()->wait_next();
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->frame_number, f);
    EXPECT_EQ(unit->key_frame, f == 1);
  }
  stream->stop();
  EXPECT_FALSE(stream->frame_queue()->wait_next());
  EXPECT_TRUE(log.has("Received first video packet after"));
  EXPECT_FALSE(log.has("No video traffic was ever received from the host!"));
  ::close(host);
}

namespace {

// The receive loop's time on a virtual clock that only the loop's receive calls move.
struct virtual_time_t {
  std::atomic<std::int64_t> elapsed_ms{0};

  void advance(std::chrono::milliseconds by) { elapsed_ms += by.count(); }
  std::chrono::milliseconds elapsed() const { return std::chrono::milliseconds{elapsed_ms.load()}; }
  kp_types::clock::Instant now() const {
    return kp_types::clock::Instant{} + std::chrono::seconds{1000} + elapsed();
  }
};

} // namespace

// Each receive that finds nothing stands for one 100 ms socket time-out.
TEST(GsVideoStream, NoTrafficTerminatesAfterTenSeconds) {
  log_lines_t log;
  auto config = config_for(log, false);
  config.remote = *net::Address::from(
      [] {
        static sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(9);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return reinterpret_cast<const sockaddr*>(&a);
      }(),
      sizeof(sockaddr_in));
  virtual_time_t clock;
  ReceiveTime time;
  time.receive = [&](const net::UdpSocket&, std::span<std::uint8_t>, const net::Address&) {
    clock.advance(100ms);
    return 0;
  };
  time.now = [&] { return clock.now(); };
  std::promise<int> terminated;
  auto stream = VideoStream::start(config, std::make_shared<feedback_t>(),
                                   [&](int code) { terminated.set_value(code); }, nullptr, time);
  ASSERT_TRUE(stream);
  auto code = terminated.get_future();
  ASSERT_EQ(code.wait_for(std::chrono::seconds{30}), std::future_status::ready);
  EXPECT_EQ(code.get(), -100);
  EXPECT_EQ(clock.elapsed(), 10s);
  stream->stop();
  EXPECT_TRUE(log.has("Terminating connection due to lack of video traffic"));
  EXPECT_TRUE(log.has("No video traffic was ever received from the host!"));
}

namespace {

// A loopback socket playing the host; its address is the stream's remote.
struct fake_host_t {
  fake_host_t() {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    address = *net::Address::from(reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~fake_host_t() { ::close(fd); }
  int fd = -1;
  net::Address address;
};

} // namespace

// Traffic that never brings a key frame: the stream gives up ten seconds after the first
// packet with -101. The host sends a P frame every 100 ms of the virtual clock.
TEST(GsVideoStream, NoKeyFrameTerminatesTenSecondsAfterTheFirstPacket) {
  fake_host_t host;
  log_lines_t log;
  auto config = config_for(log, false);
  config.remote = host.address;

  stream_writer_t writer;
  std::vector<std::pair<std::uint32_t, datagram_t>> script;
  for (std::uint32_t f = 1; f <= 200; ++f) {
    for (auto& d : writer.frame(f, h264_frame(1, 300, false))) { // P frames only
      script.emplace_back(f, std::move(d));
    }
  }
  virtual_time_t clock;
  std::size_t next = 0;
  ReceiveTime time;
  time.receive = [&](const net::UdpSocket&, std::span<std::uint8_t> buffer, const net::Address&) {
    if (next == script.size()) {
      std::this_thread::sleep_for(1ms);
      return 0;
    }
    const auto& [frame, datagram] = script[next];
    if (next > 0 && script[next - 1].first != frame) {
      clock.advance(100ms);
    }
    ++next;
    const std::size_t n = std::min(buffer.size(), datagram.size());
    std::memcpy(buffer.data(), datagram.data(), n);
    return static_cast<int>(n);
  };
  time.now = [&] { return clock.now(); };
  std::promise<int> terminated;
  auto stream = VideoStream::start(config, std::make_shared<feedback_t>(),
                                   [&](int code) { terminated.set_value(code); }, nullptr, time);
  ASSERT_TRUE(stream);
  auto code = terminated.get_future();
  ASSERT_EQ(code.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(code.get(), -101);
  // Frame 100 came 9.9 s after the first and was taken; frame 101, at 10 s, ended it.
  EXPECT_EQ(clock.elapsed(), 10s);
  stream->stop();
  EXPECT_TRUE(log.has("Terminating connection due to lack of a successful video frame"));
  EXPECT_FALSE(log.has("Terminating connection due to lack of video traffic"));
}

// A receive that fails for a reason other than a time-out ends the stream with that error.
TEST(GsVideoStream, AFailedReceiveTerminatesWithItsError) {
  log_lines_t log;
  const auto config = config_for(log, false);
  ReceiveState state{config, std::make_shared<feedback_t>()};
  const net::UdpSocket not_a_socket{::open("/dev/null", O_RDONLY)};
  ASSERT_GE(not_a_socket.fd(), 0);
  fake_host_t host;
  std::atomic<bool> stop{false};
  std::atomic<bool> first_packet{false};
  int code = 0;
  receive_loop(state, not_a_socket, host.address, stop, first_packet,
               [&](int c) { code = c; }, config.logger);
  EXPECT_EQ(code, ENOTSOCK);
  EXPECT_TRUE(log.has("Video Receive: recvUdpSocket() failed: " + std::string{std::strerror(ENOTSOCK)}));
  EXPECT_FALSE(first_packet.load());
}

namespace {

// The player's port, from the first ping the host receives.
std::uint16_t port_of_first_ping(const fake_host_t& host) {
  pollfd p{host.fd, POLLIN, 0};
  if (::poll(&p, 1, 5000) != 1) {
    return 0;
  }
  sockaddr_in player{};
  socklen_t length = sizeof player;
  char ping[32];
  ::recvfrom(host.fd, ping, sizeof ping, 0, reinterpret_cast<sockaddr*>(&player), &length);
  return ntohs(player.sin_port);
}

// The real receive call with its deadline on the test's clock.
ReceiveTime receive_on(wait_clock_t& clock) {
  ReceiveTime time;
  time.receive = [&clock](const net::UdpSocket& socket, std::span<std::uint8_t> buffer,
                          const net::Address& host) {
    return net::recv_udp(socket, buffer, host, [&clock] { return clock.now(); });
  };
  return time;
}

} // namespace

// A stranger sends to the player's video port every 20 ms while the host stays silent; the
// clock moves on 50 ms at each reading. Every receive still ends at its deadline, so a stop
// ends the receive thread, and the stranger's datagrams never count as the host's traffic.
TEST(GsVideoStream, AStrangerSendingWhileTheHostIsSilentDoesNotHoldAStop) {
  fake_host_t host;
  log_lines_t log;
  auto config = config_for(log, false);
  config.remote = host.address;
  wait_clock_t clock;
  clock.step_ms = 50;
  std::atomic<int> code{0};
  auto stream = VideoStream::start(config, std::make_shared<feedback_t>(),
                                   [&](int c) { code = c; }, nullptr, receive_on(clock));
  ASSERT_TRUE(stream);
  const auto port = port_of_first_ping(host);
  ASSERT_NE(port, 0);

  std::future<void> stopped;
  stranger_t stranger{port};
  ASSERT_TRUE(eventually([&] { return stranger.sent() >= 5 && clock.readings.load() >= 6; }));
  stopped = std::async(std::launch::async, [&] { stream->stop(); });
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready) << "the receive thread held the stop";
  EXPECT_EQ(code.load(), 0);
  EXPECT_FALSE(log.has("Received first video packet after"));
  EXPECT_TRUE(log.has("No video traffic was ever received from the host!"));
}

// The same stranger with the clock moving on a whole wait at each reading: each receive ends
// after one dropped datagram, and the 100th empty wait reports the silent host.
TEST(GsVideoStream, AStrangerSendingWhileTheHostIsSilentDoesNotHideTheSilence) {
  fake_host_t host;
  log_lines_t log;
  auto config = config_for(log, false);
  config.remote = host.address;
  wait_clock_t clock;
  clock.step_ms = 100;
  std::promise<int> terminated;
  auto stream = VideoStream::start(config, std::make_shared<feedback_t>(),
                                   [&](int c) { terminated.set_value(c); }, nullptr,
                                   receive_on(clock));
  ASSERT_TRUE(stream);
  const auto port = port_of_first_ping(host);
  ASSERT_NE(port, 0);

  auto code = terminated.get_future();
  stranger_t stranger{port};
  ASSERT_EQ(code.wait_for(30s), std::future_status::ready) << "the silent host went unnoticed";
  EXPECT_EQ(code.get(), -100);
  EXPECT_GE(stranger.sent(), 1);
  stream->stop();
  EXPECT_TRUE(log.has("Terminating connection due to lack of video traffic"));
  EXPECT_FALSE(log.has("Received first video packet after"));
}
