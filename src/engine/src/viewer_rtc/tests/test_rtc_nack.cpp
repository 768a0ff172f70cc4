// Resends from the kept history: the packet goes out again byte for byte, never one that was
// overwritten 1024 packets later, never a third time, only within the budget, only for our SSRC.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "viewer_rtc/rtc_nack.h"
#include "viewer/tests/rtcp_builder.h"

namespace rtc_nack_test {

using namespace std::chrono_literals;
using viewer_rtc::nack_responder_t;
using viewer_rtc::rtp_packet_t;

constexpr std::uint32_t video_ssrc = 0x1234abcd;
const webrtc_bitrate::steady_time_t t0 = webrtc_bitrate::steady_time_t{} + 1000h;

// The `nth` packet sent (from 0): its sequence number is first_seq + nth, and its payload
// carries nth, so a packet 1024 later in the same slot is told apart from the one asked for.
rtp_packet_t rtp(std::uint16_t seq, std::uint32_t nth, std::size_t size) {
  rtp_packet_t p(size, 0);
  p[0] = 0x80;
  p[1] = 102 | 0x80;
  p[2] = static_cast<std::uint8_t>(seq >> 8);
  p[3] = static_cast<std::uint8_t>(seq);
  for (int i = 0; i < 4; ++i) {
    p[8 + i] = static_cast<std::uint8_t>(video_ssrc >> (24 - 8 * i));
  }
  for (std::size_t i = 12; i < size; ++i) {
    p[i] = static_cast<std::uint8_t>(nth * 7 + i);
  }
  return p;
}

struct nack_call_t {
  int at_ms;
  std::uint32_t ssrc;
  std::vector<std::pair<int, int>> entries; // packet id and bitmask
  std::vector<std::uint32_t> resent;        // the nth packets expected back, in order
};

struct case_t {
  const char* name;
  int kbps;
  std::uint16_t first_seq;
  std::uint32_t sent; // packets sent before the NACKs
  std::size_t size;
  std::vector<nack_call_t> calls;
};

rtcp_builder::bytes_t nack_bytes(const nack_call_t& call) {
  rtcp_builder::bytes_t rest;
  for (const auto& [id, mask] : call.entries) {
    rtcp_builder::be16(rest, static_cast<std::uint32_t>(id));
    rtcp_builder::be16(rest, static_cast<std::uint32_t>(mask));
  }
  // A receiver report leads, as in the compounds browsers send.
  return rtcp_builder::join({rtcp_builder::rr(0xfeed, {{video_ssrc, 0, 0}}),
                             rtcp_builder::feedback(205, 1, call.ssrc, rest)});
}

TEST(RtcNack, ResendsWhatWasAskedAsItWasSent) {
  // At 2000 kbps the budget is 125000 bytes a second holding 25000: 22 packets of 1100 bytes.
  // At 100 kbps it is the least rate, 300 kbps: 37500 bytes a second holding 7500, 6 packets.
  const std::vector<std::pair<int, int>> first31 = {{0, 0xffff}, {17, 0x1fff}};
  std::vector<std::uint32_t> first22, next12, first6;
  for (std::uint32_t i = 0; i < 22; ++i)
    first22.push_back(i);
  for (std::uint32_t i = 22; i <= 30; ++i)
    next12.push_back(i);
  for (std::uint32_t i = 0; i < 3; ++i)
    next12.push_back(i); // the first ones again, resent once
  for (std::uint32_t i = 0; i < 6; ++i)
    first6.push_back(i);
  const case_t cases[] = {
      {"one packet", 2000, 0, 10, 1100, {{0, video_ssrc, {{3, 0}}, {3}}}},
      {"the bitmask after the id, in order",
       2000,
       0,
       10,
       1100,
       {{0, video_ssrc, {{2, 0b101}, {8, 0}}, {2, 3, 5, 8}}}},
      {"a packet not sent yet", 2000, 0, 10, 1100, {{0, video_ssrc, {{10, 0}, {4, 0}}, {4}}}},
      {"older than 1024 packets",
       2000,
       0,
       1025,
       1100,
       {{0, video_ssrc, {{0, 0}, {1, 0}}, {1}}, {0, video_ssrc, {{1024, 0}}, {1024}}}},
      {"a third NACK of one packet",
       2000,
       0,
       10,
       1100,
       {{0, video_ssrc, {{5, 0}}, {5}},
        {0, video_ssrc, {{5, 0}}, {5}},
        {0, video_ssrc, {{5, 0}}, {}},
        {1000, video_ssrc, {{5, 0}}, {}}}},
      {"a burst over the budget, refilled with time",
       2000,
       0,
       40,
       1100,
       {{0, video_ssrc, first31, first22},
        {0, video_ssrc, {{22, 0}}, {}},
        // 800 bytes were left; 100 ms add 12500: 12 packets, not the 13th.
        {100, video_ssrc, {{22, 0xff}, {0, 0b111}}, next12}}},
      {"the least rate", 100, 0, 10, 1100, {{0, video_ssrc, {{0, 0xff}}, first6}}},
      {"another SSRC",
       2000,
       0,
       10,
       1100,
       {{0, video_ssrc + 1, {{3, 0}}, {}}, {0, video_ssrc, {{3, 0}}, {3}}}},
      {"sequence numbers that wrap",
       2000,
       65534,
       4,
       1100,
       {{0, video_ssrc, {{65535, 0b11}}, {1, 2, 3}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nack_responder_t responder(video_ssrc, c.kbps);
    std::vector<rtp_packet_t> sent;
    for (std::uint32_t n = 0; n < c.sent; ++n) {
      sent.push_back(rtp(static_cast<std::uint16_t>(c.first_seq + n), n, c.size));
      responder.outgoing(sent.back());
    }
    int i = 0;
    for (const auto& call : c.calls) {
      SCOPED_TRACE("NACK " + std::to_string(i++));
      const auto resent =
          responder.incoming(nack_bytes(call), t0 + std::chrono::milliseconds(call.at_ms));
      ASSERT_EQ(resent.size(), call.resent.size());
      for (std::size_t k = 0; k < resent.size(); ++k) {
        EXPECT_EQ(resent[k], sent[call.resent[k]]) << "resend " << k;
      }
    }
  }
}

TEST(RtcNack, FollowsTheBitrateTarget) {
  nack_responder_t responder(video_ssrc, 100);
  for (std::uint16_t n = 0; n < 40; ++n) {
    responder.outgoing(rtp(n, n, 1100));
  }
  responder.set_bitrate_kbps(2000);
  EXPECT_EQ(responder.bitrate_kbps(), 2000);
  // The budget is made at its first use, at the rate then: 22 packets, not 6.
  EXPECT_EQ(
      responder.incoming(nack_bytes({0, video_ssrc, {{0, 0xffff}, {17, 0xffff}}, {}}), t0).size(),
      22u);
}

TEST(RtcNack, APacketInAUsedSlotStartsWithNoResends) {
  nack_responder_t responder(video_ssrc, 2000);
  for (std::uint16_t n = 0; n < 1030; ++n) {
    responder.outgoing(rtp(n, n, 1100));
    if (n == 9) {
      for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(responder.incoming(nack_bytes({0, video_ssrc, {{5, 0}}, {}}), t0).size(), 1u);
      }
    }
  }
  // 1029 took the slot of 5, which had been resent twice.
  const auto resent = responder.incoming(nack_bytes({0, video_ssrc, {{1029, 0}}, {}}), t0);
  ASSERT_EQ(resent.size(), 1u);
  EXPECT_EQ(resent[0], rtp(1029, 1029, 1100));
}

TEST(RtcNack, BadInputKeepsNothingAndResendsNothing) {
  nack_responder_t responder(video_ssrc, 2000);
  rtp_packet_t short_packet = rtp(7, 0, 1100);
  short_packet.resize(11); // shorter than an RTP header
  responder.outgoing(short_packet);
  responder.outgoing({});
  const rtcp_builder::bytes_t nack7 = nack_bytes({0, video_ssrc, {{7, 0}}, {}});
  EXPECT_TRUE(responder.incoming(nack7, t0).empty());

  responder.outgoing(rtp(7, 0, 1100));
  rtcp_builder::bytes_t cut = nack7;
  cut.resize(cut.size() - 2);
  const rtcp_builder::bytes_t junk = {0x00, 0xcd, 0x00, 0x03, 1, 2, 3, 4};
  for (const auto& bytes : {cut, junk, rtcp_builder::bytes_t{}}) {
    EXPECT_TRUE(responder.incoming(bytes, t0).empty());
  }
  EXPECT_EQ(responder.incoming(nack7, t0).size(), 1u);
}

// The video thread stores while the transport thread answers; a resend is always one whole
// packet that was sent under the number asked for.
TEST(RtcNack, StoresAndResendsFromTwoThreads) {
  constexpr int count = 20000;
  nack_responder_t responder(video_ssrc, 1'000'000);
  std::atomic<int> last{-1};
  std::thread sender([&] {
    for (int n = 0; n < count; ++n) {
      responder.outgoing(rtp(static_cast<std::uint16_t>(n), static_cast<std::uint32_t>(n), 300));
      last.store(n);
    }
  });
  // Asks for the 17 numbers around the last one sent; checks each resend is one of them, whole.
  const auto ask = [&](int round) {
    const int from = std::max(last.load() - 8, 0);
    const auto resent = responder.incoming(nack_bytes({0, video_ssrc, {{from, 0xffff}}, {}}),
                                           t0 + std::chrono::milliseconds(round));
    for (const auto& p : resent) {
      const int seq = p[2] << 8 | p[3];
      EXPECT_TRUE(seq >= from && seq <= from + 16) << seq << " for " << from;
      EXPECT_EQ(p, rtp(static_cast<std::uint16_t>(seq), static_cast<std::uint32_t>(seq), 300));
    }
    return resent.size();
  };
  // The asks stop short of the last packets, which a packet's two resends would otherwise
  // have used up before the final ask.
  for (int round = 0; last.load() < count - 100; ++round) {
    ask(round);
  }
  sender.join();
  EXPECT_EQ(ask(1'000'000), 9u); // the last 9 sent, none after them
}

} // namespace rtc_nack_test
