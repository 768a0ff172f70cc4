// The audio broadcast thread on a real loopback socket: data packets and their parity as a
// receiver written from the wire layout sees them, rebuilding lost packets with the fixed
// matrix and opening sealed ones; grouping across the sequence wrap, pausing and the guard
// against packets too large for a shard.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <boost/asio/ip/udp.hpp>

#include <thread>

#include "core/globals.h"
#include "testing/log_capture.h"
#include "stream/tests/stream_media_receiver.h"
#include "stream/stream_rtp.h"
#include "stream/stream_session.h"

namespace {

using namespace std::literals;
namespace asio = boost::asio;
using udp = asio::ip::udp;

const std::vector<std::uint8_t> audio_key = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                                               0x98, 0xa9, 0xba, 0xcb, 0xdc, 0xed, 0xfe, 0x0f};
constexpr std::uint32_t key_id = 0xFFFFFFFE; // the IV word wraps as well

util::buffer_t<std::uint8_t> opus_like(std::size_t size, int seed) {
  util::buffer_t<std::uint8_t> out(size);
  for (std::size_t i = 0; i < size; ++i) {
    out[i] = static_cast<std::uint8_t>(seed * 31 + i * 7);
  }
  return out;
}

class AudioSender : public ::testing::Test {
protected:
  void SetUp() override {
    mail::man = std::make_shared<safe::mail_raw_t>();
    packets_ = mail::man->queue<audio::packet_t>(mail::audio_packets);

    session_ = std::make_unique<stream::session_t>();
    session_->permissions = 0x1;
    session_->config.audio.packet_duration = 5;
    session_->audio.shards.assign(12288, 0);
    for (std::size_t i = 0; i < 6; ++i) {
      session_->audio.shard_pointers[i] = session_->audio.shards.data() + i * 2048;
    }
    session_->audio.fec_header[0] = 0x80;
    session_->audio.fec_header[1] = 127;
    session_->audio.fec_header[13] = 97;
    session_->audio.cipher = crypto::cipher::cbc_t{audio_key, true};
    session_->audio.key_id = key_id;
    session_->local_address = asio::ip::make_address("127.0.0.1");

    receiver_.open(udp::v4());
    receiver_.bind(udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    timeval tv{0, 300000};
    setsockopt(receiver_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    session_->audio.peer = receiver_.local_endpoint();
    sender_.open(udp::v4());
    sender_.bind(udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    thread_ = std::thread([this] { stream::audioBroadcastThread(sender_, packets_); });
  }

  void TearDown() override {
    packets_->stop();
    thread_.join();
    stream::fec::make_codec = reed_solomon_new;
  }

  void send(util::buffer_t<std::uint8_t> packet) {
    packets_->raise(session_.get(), std::move(packet));
  }

  std::vector<std::vector<std::uint8_t>> receive() {
    std::vector<std::vector<std::uint8_t>> out;
    std::vector<std::uint8_t> buf(4096);
    int quiet = 0;
    while (quiet < 2) {
      const ssize_t n = ::recv(receiver_.native_handle(), buf.data(), buf.size(), 0);
      if (n < 0) {
        ++quiet;
        continue;
      }
      quiet = 0;
      out.emplace_back(buf.begin(), buf.begin() + n);
    }
    return out;
  }

  asio::io_context io_;
  udp::socket receiver_{io_};
  udp::socket sender_{io_};
  audio::packet_queue_t packets_;
  std::unique_ptr<stream::session_t> session_;
  std::thread thread_;
  test::log_capture_t logs_;
};

TEST_F(AudioSender, GroupsOfFourCarryTwoParityPacketsThatRebuildLoss) {
  struct {
    const char* name;
    bool encrypted;
    std::set<std::uint16_t> drop;
  } cases[] = {
      {"plain, no loss", false, {}},
      {"plain, two lost per group", false, {8, 10, 13, 14}},
      {"sealed, two lost per group", true, {17, 18, 20, 23}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    session_->config.encryption_flags_enabled = c.encrypted ? stream::encryption_audio : 0;
    const std::uint16_t first = session_->audio.sequence;
    const std::uint32_t first_ts = session_->audio.timestamp;
    for (int i = 0; i < 8; ++i) {
      send(opus_like(100, first + i));
    }
    const auto datagrams = receive();
    ASSERT_EQ(datagrams.size(), 12u);

    // Data 0-3, parity 4 and 5 (shard index 0 and 1), then data 4-7 with the same numbers.
    const auto& parity = datagrams[4];
    EXPECT_EQ(parity[1], 127);
    EXPECT_EQ(media_test::be16(parity.data() + 2), static_cast<std::uint16_t>(first + 4));
    EXPECT_EQ(parity[12], 0);
    EXPECT_EQ(datagrams[5][12], 1);
    EXPECT_EQ(media_test::be16(datagrams[5].data() + 2), static_cast<std::uint16_t>(first + 5));
    EXPECT_EQ(media_test::be16(parity.data() + 14), first);
    EXPECT_EQ(media_test::be32(parity.data() + 16), first_ts);
    EXPECT_EQ(media_test::be32(parity.data() + 4), 0u);
    EXPECT_EQ(datagrams[6][1], 97);
    EXPECT_EQ(media_test::be16(datagrams[6].data() + 2), static_cast<std::uint16_t>(first + 4));
    const std::size_t sealed = c.encrypted ? 112 : 100;
    EXPECT_EQ(datagrams[0].size(), 12 + sealed);
    EXPECT_EQ(parity.size(), 24 + sealed);

    media_test::audio_receiver_t rx(c.encrypted ? std::optional{audio_key} : std::nullopt,
                                    key_id, c.drop);
    for (const auto& d : datagrams) {
      rx.feed(d);
    }
    EXPECT_TRUE(rx.errors.empty()) << rx.errors.front();
    EXPECT_EQ(rx.rebuilt, static_cast<int>(c.drop.size()));
    ASSERT_EQ(rx.packets.size(), 8u);
    for (int i = 0; i < 8; ++i) {
      const auto expected = opus_like(100, first + i);
      EXPECT_EQ(rx.packets[static_cast<std::uint16_t>(first + i)],
                std::vector<std::uint8_t>(expected.begin(), expected.end()));
    }
    EXPECT_EQ(rx.timestamps[static_cast<std::uint16_t>(first + 3)], first_ts + 15);
    EXPECT_EQ(session_->audio.sequence, static_cast<std::uint16_t>(first + 8));
    EXPECT_EQ(session_->audio.timestamp, first_ts + 40);
  }
}

TEST_F(AudioSender, SequenceWrapStartsANewGroup) {
  session_->audio.sequence = 65532;
  for (int i = 0; i < 8; ++i) {
    send(opus_like(60, i));
  }
  const auto d = receive();
  ASSERT_EQ(d.size(), 12u);
  const std::uint16_t expected[12] = {65532, 65533, 65534, 65535, 0, 1, 0, 1, 2, 3, 4, 5};
  const std::uint8_t types[12] = {97, 97, 97, 97, 127, 127, 97, 97, 97, 97, 127, 127};
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(media_test::be16(d[i].data() + 2), expected[i]) << i;
    EXPECT_EQ(d[i][1], types[i]) << i;
  }
  EXPECT_EQ(media_test::be16(d[10].data() + 14), 0);
}

TEST_F(AudioSender, PausedGuestSendsNothingAndKeepsItsPlace) {
  session_->permissions = 0;
  session_->app_paused = true;
  send(opus_like(80, 1));
  send(opus_like(80, 2));
  EXPECT_TRUE(receive().empty());
  EXPECT_EQ(session_->audio.sequence, 0);
  EXPECT_EQ(session_->audio.timestamp, 0u);
  session_->app_paused = false;
  send(opus_like(80, 3));
  const auto d = receive();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(media_test::be16(d[0].data() + 2), 0);
}

TEST_F(AudioSender, PacketTooLargeForAShardIsDropped) {
  session_->config.encryption_flags_enabled = stream::encryption_audio;
  send(opus_like(2048, 1)); // 2064 bytes once sealed
  send(opus_like(2047, 2)); // exactly 2048 sealed
  const auto d = receive();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].size(), 12u + 2048);
  EXPECT_EQ(media_test::be16(d[0].data() + 2), 0);
  EXPECT_TRUE(logs_.contains("Audio packet of 2048 bytes does not fit"));
  EXPECT_EQ(session_->audio.sequence, 1);
}

// The codec is made when the thread starts, so the maker is swapped in before: none at all,
// or a codec whose encode refuses (one shard wider than the group it is given).
struct failing_codec_t {
  const char* name;
  stream::fec::codec_maker_t maker;
  friend std::ostream& operator<<(std::ostream& os, const failing_codec_t& c) {
    return os << c.name;
  }
};

class AudioSenderFailingCodec : public AudioSender,
                                public ::testing::WithParamInterface<failing_codec_t> {
protected:
  void SetUp() override {
    stream::fec::make_codec = GetParam().maker;
    AudioSender::SetUp();
  }
};

TEST_P(AudioSenderFailingCodec, DataPacketsGoOutWithoutParity) {
  session_->config.encryption_flags_enabled = stream::encryption_audio;
  for (int i = 0; i < 8; ++i) {
    send(opus_like(100, i));
  }
  const auto d = receive();
  ASSERT_EQ(d.size(), 8u);
  media_test::audio_receiver_t rx(audio_key, key_id);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(d[i][1], 97) << i;
    EXPECT_EQ(media_test::be16(d[i].data() + 2), i);
    rx.feed(d[i]);
  }
  EXPECT_TRUE(rx.errors.empty()) << rx.errors.front();
  EXPECT_EQ(rx.parity_packets, 0);
  ASSERT_EQ(rx.packets.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    const auto expected = opus_like(100, i);
    EXPECT_EQ(rx.packets[static_cast<std::uint16_t>(i)],
              std::vector<std::uint8_t>(expected.begin(), expected.end()));
  }
  EXPECT_EQ(session_->audio.sequence, 8);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, AudioSenderFailingCodec,
    ::testing::Values(failing_codec_t{"none", [](int, int) -> reed_solomon* { return nullptr; }},
                      failing_codec_t{
                          "refusing",
                          [](int data, int parity) { return reed_solomon_new(data, parity + 1); }}),
    [](const auto& info) { return std::string{info.param.name}; });

} // namespace
