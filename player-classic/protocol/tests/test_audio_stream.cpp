// The audio FEC queue with packets built here (parity from the host's fixed matrix), and the
// audio stream's threads against a sender of the test on loopback: resync, repair, markers
// for lost positions, and AES-CBC decryption of each packet.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "audio_stream.h"
#include "connection_fixture.h"
#include "connection_state.h"
#include "log_capture.h"
#include "platform.h"
#include "reed_solomon/reed_solomon.h"
#include "rtp_audio_queue.h"

namespace {

using bytes_t = std::vector<uint8_t>;
using namespace std::chrono_literals;

constexpr int k_duration = 5;
constexpr uint32_t k_ssrc = 0x11223344;

// The parity rows every host encodes audio with.
const uint8_t k_matrix[8] = {0x77, 0x40, 0x38, 0x0E, 0xC7, 0xA7, 0x0D, 0x6C};

bytes_t payload_of(uint16_t seq, std::size_t size) {
  bytes_t p(size);
  for (std::size_t i = 0; i < size; ++i) {
    p[i] = static_cast<uint8_t>(seq * 31 + i * 7 + 1);
  }
  return p;
}

uint32_t timestamp_of(uint16_t seq) {
  return 1000 + static_cast<uint32_t>(seq) * k_duration;
}

// A data packet with its RTP header in host order (as the receive thread leaves it) or in
// network order (as it travels).
bytes_t data_packet(uint16_t seq, const bytes_t& payload, bool network = false) {
  bytes_t p(12);
  p[0] = 0x80;
  p[1] = 97;
  uint16_t s = network ? htons(seq) : seq;
  uint32_t ts = network ? htonl(timestamp_of(seq)) : timestamp_of(seq);
  uint32_t ssrc = network ? htonl(k_ssrc) : k_ssrc;
  std::memcpy(p.data() + 2, &s, 2);
  std::memcpy(p.data() + 4, &ts, 4);
  std::memcpy(p.data() + 8, &ssrc, 4);
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

// The two parity packets of the block at `base` over four equal-length payloads.
std::vector<bytes_t> parity_packets(uint16_t base, std::vector<bytes_t> payloads,
                                    bool network = false) {
  const std::size_t size = payloads[0].size();
  std::vector<bytes_t> parity(2, bytes_t(size));
  reed_solomon* rs = reed_solomon_new(4, 2);
  std::memcpy(rs->m, k_matrix, sizeof k_matrix);
  std::vector<uint8_t*> shards;
  for (auto& p : payloads) {
    shards.push_back(p.data());
  }
  for (auto& p : parity) {
    shards.push_back(p.data());
  }
  reed_solomon_encode(rs, shards.data(), 6, static_cast<int>(size));
  reed_solomon_release(rs);
  std::vector<bytes_t> out;
  for (int x = 0; x < 2; ++x) {
    bytes_t p(24);
    p[0] = 0x80;
    p[1] = 127;
    const uint16_t seq = static_cast<uint16_t>(base + 4 + x);
    uint16_t s = network ? htons(seq) : seq;
    std::memcpy(p.data() + 2, &s, 2);
    p[12] = static_cast<uint8_t>(x);
    p[13] = 97;
    p[14] = static_cast<uint8_t>(base >> 8);
    p[15] = static_cast<uint8_t>(base);
    const uint32_t ts = timestamp_of(base);
    for (int i = 0; i < 4; ++i) {
      p[16 + static_cast<std::size_t>(i)] = static_cast<uint8_t>(ts >> (24 - 8 * i));
      p[20 + static_cast<std::size_t>(i)] = static_cast<uint8_t>(k_ssrc >> (24 - 8 * i));
    }
    p.insert(p.end(), parity[static_cast<std::size_t>(x)].begin(),
             parity[static_cast<std::size_t>(x)].end());
    out.push_back(std::move(p));
  }
  return out;
}

class audio_queue : public testing::Test {
protected:
  void SetUp() override {
    test_log::clear();
    ListenerCallbacks = conn_test::callbacks();
    const int version[4] = {7, 1, 431, -1};
    std::memcpy(AppVersionQuad, version, sizeof version);
    AudioPacketDuration = k_duration;
    RtpaInitializeQueue(&q_);
  }
  void TearDown() override { RtpaCleanupQueue(&q_); }

  int add(const bytes_t& packet) {
    return RtpaAddPacket(&q_, packet.data(), static_cast<uint16_t>(packet.size()));
  }
  // The queued packets in order: sequence numbers, -1 for a lost-position marker.
  std::vector<int> take(std::map<int, bytes_t>* packets = nullptr) {
    std::vector<int> out;
    uint16_t length = 0;
    while (uint8_t* buffer = RtpaGetQueuedPacket(&q_, 32, &length)) {
      if (length == 0) {
        out.push_back(-1);
      } else {
        uint16_t seq;
        std::memcpy(&seq, buffer + 32 + 2, 2);
        out.push_back(seq);
        if (packets != nullptr) {
          (*packets)[seq] = bytes_t(buffer + 32, buffer + 32 + length);
        }
      }
      std::free(buffer);
    }
    return out;
  }
  // The queue skips the block it first sees; this puts it at the start of block `base`.
  void synchronise(uint16_t base) { EXPECT_EQ(add(data_packet(base - 4, payload_of(0, 40))), 0); }

  RTPA_QUEUE q_{};
};

} // namespace

TEST_F(audio_queue, one_loss_repaired_and_delivered_in_order) {
  synchronise(100);
  const std::vector<bytes_t> payloads{payload_of(100, 40), payload_of(101, 40), payload_of(102, 40),
                                      payload_of(103, 40)};
  EXPECT_EQ(add(data_packet(100, payloads[0])), RTPQ_RET_HANDLE_NOW);
  EXPECT_EQ(add(data_packet(102, payloads[2])), 0);
  EXPECT_EQ(add(data_packet(103, payloads[3])), 0);
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(add(parity_packets(100, payloads)[0]), RTPQ_RET_PACKET_READY);
  std::map<int, bytes_t> packets;
  EXPECT_EQ(take(&packets), (std::vector<int>{101, 102, 103}));
  EXPECT_EQ(packets[101], data_packet(101, payloads[1])) << "header rebuilt, payload repaired";
  EXPECT_EQ(q_.stats.packetCountFecRecovered, 1u);
  // The block is done: its second parity shard and a late copy change nothing.
  EXPECT_EQ(add(parity_packets(100, payloads)[1]), 0);
  EXPECT_EQ(add(data_packet(101, payloads[1])), 0);
  EXPECT_EQ(add(data_packet(104, payload_of(104, 40))), RTPQ_RET_HANDLE_NOW);
}

TEST_F(audio_queue, two_losses_repaired_with_both_parity_shards) {
  synchronise(200);
  std::vector<bytes_t> payloads;
  for (uint16_t s = 200; s < 204; ++s) {
    payloads.push_back(payload_of(s, 57));
  }
  const auto parity = parity_packets(200, payloads);
  EXPECT_EQ(add(data_packet(201, payloads[1])), 0);
  EXPECT_EQ(add(parity[1]), 0);
  EXPECT_EQ(add(data_packet(203, payloads[3])), 0);
  EXPECT_EQ(add(parity[0]), RTPQ_RET_PACKET_READY);
  std::map<int, bytes_t> packets;
  EXPECT_EQ(take(&packets), (std::vector<int>{200, 201, 202, 203}));
  EXPECT_EQ(packets[200], data_packet(200, payloads[0]));
  EXPECT_EQ(packets[202], data_packet(202, payloads[2]));
  EXPECT_EQ(q_.stats.packetCountFecRecovered, 2u);
}

// A block that cannot complete while the next one arrives in order is given up at once; its
// lost positions come out as markers.
TEST_F(audio_queue, unrecoverable_block_is_given_up_with_markers) {
  synchronise(300);
  EXPECT_EQ(add(data_packet(300, payload_of(300, 40))), RTPQ_RET_HANDLE_NOW);
  EXPECT_EQ(add(data_packet(302, payload_of(302, 40))), 0);
  EXPECT_EQ(add(data_packet(304, payload_of(304, 40))), RTPQ_RET_PACKET_READY);
  EXPECT_TRUE(test_log::contains(
      "Unable to recover audio data block 300 to 303 (2+0=2 received < 4 needed)\n"))
      << test_log::text();
  EXPECT_EQ(take(), (std::vector<int>{-1, 302, -1, 304}));
  EXPECT_EQ(q_.stats.packetCountFecFailed, 1u);
  EXPECT_EQ(add(data_packet(305, payload_of(305, 40))), RTPQ_RET_HANDLE_NOW);
}

// After out-of-order data the queue waits a little for stragglers before giving a block up.
TEST_F(audio_queue, out_of_order_data_delays_giving_up) {
  synchronise(400);
  for (uint16_t s = 400; s < 404; ++s) {
    add(data_packet(s, payload_of(s, 40)));
  }
  add(data_packet(398, payload_of(398, 40))); // older than the oldest block still accepted
  EXPECT_TRUE(test_log::contains("Leaving fast audio recovery mode after OOS audio data (398 < 404)\n"))
      << test_log::text();
  EXPECT_EQ(q_.stats.packetCountOOS, 1u);
  // The wait is about 10 ms from the block's first packet; a busy machine may take longer than
  // that between two calls, so the early answer is checked only when the calls were quick.
  const uint64_t startUs = PltGetMicroseconds();
  EXPECT_EQ(add(data_packet(404, payload_of(404, 40))), RTPQ_RET_HANDLE_NOW);
  EXPECT_EQ(add(data_packet(406, payload_of(406, 40))), 0);
  const int at408 = add(data_packet(408, payload_of(408, 40)));
  const bool quick = PltGetMicroseconds() - startUs < 9000;
  if (quick) {
    EXPECT_EQ(at408, 0) << "not given up yet";
  }
  std::vector<int> out;
  if (at408 == RTPQ_RET_PACKET_READY) {
    out = take();
  } else {
    EXPECT_EQ(at408, 0);
  }
  while (PltGetMicroseconds() - startUs < 25000) {
    std::this_thread::sleep_for(1ms);
  }
  const int at409 = add(data_packet(409, payload_of(409, 40)));
  if (at408 == 0) {
    EXPECT_EQ(at409, RTPQ_RET_PACKET_READY);
  }
  if (at409 == RTPQ_RET_HANDLE_NOW) {
    out.push_back(409);
  }
  const auto rest = take();
  out.insert(out.end(), rest.begin(), rest.end());
  EXPECT_EQ(out, (std::vector<int>{-1, 406, -1, 408, 409}));
}

TEST_F(audio_queue, malformed_packets_are_counted_and_odd_fec_switches_it_off) {
  synchronise(500);
  bytes_t odd_type = data_packet(500, payload_of(500, 40));
  odd_type[1] = 96;
  EXPECT_EQ(add(odd_type), 0);
  EXPECT_TRUE(test_log::contains("Invalid RTP audio payload type: 96\n"));
  EXPECT_EQ(RtpaAddPacket(&q_, data_packet(500, {}).data(), 11), 0);
  EXPECT_TRUE(test_log::contains("RTP audio data packet too small: 11\n"));
  auto parity = parity_packets(500, {payload_of(500, 40), payload_of(501, 40), payload_of(502, 40),
                                     payload_of(503, 40)});
  EXPECT_EQ(RtpaAddPacket(&q_, parity[0].data(), 23), 0);
  EXPECT_TRUE(test_log::contains("RTP audio FEC packet too small: 23\n"));
  auto third = parity[0];
  third[12] = 2;
  EXPECT_EQ(add(third), 0);
  EXPECT_TRUE(test_log::contains("Too many audio FEC shards: 2\n"));
  EXPECT_EQ(q_.stats.packetCountInvalid, 1u);
  EXPECT_EQ(q_.stats.packetCountFecInvalid, 2u);
  EXPECT_FALSE(q_.incompatibleServer);

  // A base that is no block boundary: FEC is off for good, data is handed on as it comes.
  auto misplaced = parity[0];
  misplaced[15] = 5;
  misplaced[14] = 0;
  EXPECT_EQ(add(misplaced), 0);
  EXPECT_TRUE(test_log::contains("Invalid FEC block base sequence number (got 5, expected 4)\n"));
  EXPECT_TRUE(q_.incompatibleServer);
  EXPECT_EQ(add(data_packet(503, payload_of(503, 40))), RTPQ_RET_HANDLE_NOW);
  EXPECT_EQ(add(data_packet(501, payload_of(501, 40))), RTPQ_RET_HANDLE_NOW);
  EXPECT_EQ(add(parity[1]), 0);
}

TEST_F(audio_queue, block_size_mismatch_switches_fec_off) {
  synchronise(600);
  EXPECT_EQ(add(data_packet(601, payload_of(601, 40))), 0);
  EXPECT_EQ(add(data_packet(602, payload_of(602, 41))), 0);
  EXPECT_TRUE(test_log::contains("Audio block size mismatch (got 41, expected 40)\n"));
  EXPECT_TRUE(test_log::contains(
      "Audio FEC has been disabled due to an incompatibility with your host's old software!\n"));
  EXPECT_EQ(add(data_packet(603, payload_of(603, 40))), RTPQ_RET_HANDLE_NOW);
}

TEST(audio_queue_hosts, old_hosts_get_no_fec) {
  test_log::clear();
  ListenerCallbacks = conn_test::callbacks();
  const int version[4] = {7, 1, 414, 0};
  std::memcpy(AppVersionQuad, version, sizeof version);
  RTPA_QUEUE q{};
  RtpaInitializeQueue(&q);
  EXPECT_TRUE(test_log::contains(
      "Audio FEC has been disabled due to an incompatibility with your host's old software.\n"));
  EXPECT_TRUE(q.incompatibleServer);
  const auto p = data_packet(7, payload_of(7, 20));
  EXPECT_EQ(RtpaAddPacket(&q, p.data(), static_cast<uint16_t>(p.size())), RTPQ_RET_HANDLE_NOW);
  RtpaCleanupQueue(&q);
}

namespace {

// What the renderer was handed, in order.
struct sink_t {
  std::mutex mutex;
  std::vector<bytes_t> samples; // empty: a lost-packet marker
  std::atomic<int> inits{0};
  OPUS_MULTISTREAM_CONFIGURATION config{};
};
sink_t sink;

int sink_init(int, const POPUS_MULTISTREAM_CONFIGURATION config, void*, int) {
  sink.inits++;
  sink.config = *config;
  return 0;
}
void sink_void() {}
void sink_sample(char* data, int length) {
  std::lock_guard lock{sink.mutex};
  sink.samples.emplace_back(reinterpret_cast<uint8_t*>(data),
                            reinterpret_cast<uint8_t*>(data) + length);
}

bytes_t cbc_encrypt(const bytes_t& key, uint32_t ivValue, const bytes_t& plain) {
  uint8_t iv[16] = {};
  iv[0] = static_cast<uint8_t>(ivValue >> 24);
  iv[1] = static_cast<uint8_t>(ivValue >> 16);
  iv[2] = static_cast<uint8_t>(ivValue >> 8);
  iv[3] = static_cast<uint8_t>(ivValue);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  bytes_t out(plain.size() + 16);
  int n = 0;
  int f = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv);
  EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + n, &f);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(n + f));
  return out;
}

} // namespace

// The stream's threads against a sender on loopback: the first 500 ms of packets are skipped,
// then delivery starts at a block boundary; one loss per block is repaired, a block without
// parity gives markers; encrypted payloads come out in the clear.
TEST(audio_stream, loopback_sender_resync_repair_markers_and_decryption) {
  struct row_t {
    bool encrypted;
    bool direct;
  };
  for (const row_t row : {row_t{false, false}, row_t{true, false}, row_t{true, true}}) {
    test_log::clear();
    {
      std::lock_guard lock{sink.mutex};
      sink.samples.clear();
    }
    ListenerCallbacks = conn_test::callbacks();
    const int version[4] = {7, 1, 431, -1};
    std::memcpy(AppVersionQuad, version, sizeof version);
    std::memset(&StreamConfig, 0, sizeof StreamConfig);
    std::memcpy(StreamConfig.remoteInputAesKey, conn_test::key.data(), 16);
    const uint32_t ivBase = 0x01020304;
    for (int i = 0; i < 4; ++i) {
      StreamConfig.remoteInputAesIv[i] = static_cast<uint8_t>(ivBase >> (24 - 8 * i));
    }
    StreamConfig.audioConfiguration = AUDIO_CONFIGURATION_STEREO;
    AudioPacketDuration = k_duration;
    AudioEncryptionEnabled = row.encrypted;
    HighQualitySurroundEnabled = false;
    NormalQualityOpusConfig = {48000, 2, 1, 1, 0, {0, 1}};
    std::memset(AudioPingPayload, 0, sizeof AudioPingPayload);
    std::memset(&AudioCallbacks, 0, sizeof AudioCallbacks);
    AudioCallbacks.init = sink_init;
    AudioCallbacks.start = sink_void;
    AudioCallbacks.stop = sink_void;
    AudioCallbacks.cleanup = sink_void;
    AudioCallbacks.decodeAndPlaySample = sink_sample;
    AudioCallbacks.capabilities = row.direct ? AUDIO_CAPABILITY_DIRECT_SUBMIT : 0;

    // The host: a socket that learns the player's port from its pings.
    const int host = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(host, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    getsockname(host, reinterpret_cast<sockaddr*>(&addr), &len);
    AudioPortNumber = ntohs(addr.sin_port);
    std::memcpy(&RemoteAddr, &addr, sizeof addr);
    AddrLen = sizeof addr;
    std::memset(&LocalAddr, 0, sizeof LocalAddr);
    LocalAddrLen = 0;

    ASSERT_EQ(initializeAudioStream(), 0);
    ASSERT_EQ(notifyAudioPortNegotiationComplete(), 0);
    char ping[32];
    sockaddr_in player{};
    socklen_t playerLen = sizeof player;
    timeval tv{5, 0};
    setsockopt(host, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ASSERT_EQ(recvfrom(host, ping, sizeof ping, 0, reinterpret_cast<sockaddr*>(&player), &playerLen),
              4);
    EXPECT_EQ(std::string(ping, 4), "PING");
    ASSERT_EQ(startAudioStream(nullptr, 0), 0);
    EXPECT_EQ(sink.inits.load() > 0, true);
    EXPECT_EQ(sink.config.samplesPerFrame, 240);

    // 160 packets, 1 ms apart (no pause long enough to end the resync early), parity after
    // every block. From block 120 on one packet per block is lost and repaired; block 140 has
    // no parity and loses 141.
    std::map<uint16_t, bytes_t> sent;
    for (uint16_t seq = 0; seq < 160; ++seq) {
      const bytes_t opus = payload_of(seq, 60);
      bytes_t wire = row.encrypted ? cbc_encrypt(conn_test::key, ivBase + seq, opus) : opus;
      sent[seq] = opus;
      const bool lost = (seq >= 120 && seq % 4 == 2 && seq / 4 != 35) || seq == 141;
      if (!lost) {
        const auto packet = data_packet(seq, wire, true);
        sendto(host, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&player),
               playerLen);
      }
      std::this_thread::sleep_for(1ms);
      if (seq % 4 == 3 && seq / 4 != 35) {
        // The parity covers the payloads as sent (encrypted ones are of equal length).
        std::vector<bytes_t> block;
        for (uint16_t s = seq - 3; s <= seq; ++s) {
          block.push_back(row.encrypted ? cbc_encrypt(conn_test::key, ivBase + s, sent[s]) : sent[s]);
        }
        for (const auto& p : parity_packets(static_cast<uint16_t>(seq - 3), block, true)) {
          sendto(host, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&player), playerLen);
        }
      }
    }
    // Two more blocks without parity, whole.
    for (uint16_t seq = 160; seq < 168; ++seq) {
      const bytes_t opus = payload_of(seq, 60);
      sent[seq] = opus;
      const auto packet = data_packet(
          seq, row.encrypted ? cbc_encrypt(conn_test::key, ivBase + seq, opus) : opus, true);
      sendto(host, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&player), playerLen);
      std::this_thread::sleep_for(1ms);
    }
    for (int i = 0; i < 1000; ++i) {
      std::lock_guard lock{sink.mutex};
      if (!sink.samples.empty() && sink.samples.back() == sent[167]) {
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    stopAudioStream();
    destroyAudioStream();
    close(host);

    std::lock_guard lock{sink.mutex};
    EXPECT_TRUE(test_log::contains("Initial audio resync period: 500 milliseconds\n"));
    // Packets 0 to 99 are the resync; the parity of block 96 that follows them puts the queue
    // at the start of block 100. (A sender stalled for 100 ms by a busy machine ends the resync
    // early; the packets from 100 on are the last 68 then.)
    ASSERT_GE(sink.samples.size(), 68u) << test_log::text();
    if (sink.samples.size() != 68u) {
      std::cerr << "resync ended early: " << sink.samples.size() << " packets\n";
    }
    std::size_t i = sink.samples.size() - 68;
    for (uint16_t seq = 100; seq < 168; ++seq, ++i) {
      if (seq == 141) {
        EXPECT_TRUE(sink.samples[i].empty()) << "marker for " << seq;
      } else {
        EXPECT_EQ(sink.samples[i], sent[seq]) << "packet " << seq << " encrypted " << row.encrypted;
      }
    }
    EXPECT_EQ(test_log::text().find("Failed to decrypt"), std::string::npos);
  }
}
