#include <gtest/gtest.h>

#include <opus.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "audio/mic_hub.h"
#include "audio/mic_messages.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using mic_input::bytes_view_t;

bytes audio_of_size(std::size_t total, std::uint8_t version = 1) {
  bytes m(total, 0xAB);
  if (!m.empty()) {
    m[0] = version;
  }
  return m;
}

TEST(MicMessages, AudioMessageRoundTripAndLimits) {
  const bytes opus{0x78, 1, 2, 3};
  const auto msg = mic_input::encode_audio_message(0xBEEF, 0x0102030405060708ull, opus);
  ASSERT_EQ(msg.size(), 15u);
  EXPECT_EQ(msg[0], 1);
  EXPECT_EQ(msg[1], 0xEF); // little-endian
  EXPECT_EQ(msg[3], 0x08);
  const auto parsed = mic_input::parse_audio_message(msg);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->seq, 0xBEEF);
  EXPECT_EQ(parsed->capture_us, 0x0102030405060708ull);
  EXPECT_EQ(bytes(parsed->payload.begin(), parsed->payload.end()), opus);

  struct {
    std::size_t size;
    std::uint8_t version;
    bool ok;
  } cases[] = {{11, 1, false}, {12, 1, true}, {1286, 1, true}, {1287, 1, false},
               {12, 0, false}, {12, 2, true}, {12, 255, true}, {0, 1, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(mic_input::parse_audio_message(audio_of_size(c.size, c.version)).has_value(), c.ok)
        << c.size << " bytes, version " << int(c.version);
  }
}

TEST(MicMessages, StateMessage) {
  struct {
    bytes msg;
    std::optional<std::uint8_t> state;
  } cases[] = {
      {{1}, std::nullopt}, {{1, 3}, std::nullopt}, {{0, 1}, std::nullopt}, {{1, 0}, 0},
      {{1, 1}, 1},         {{1, 2, 9}, 2},         {{255, 2}, 2},          {{}, std::nullopt}};
  for (const auto& c : cases) {
    EXPECT_EQ(mic_input::parse_state_message(c.msg), c.state);
  }
}

TEST(MicMessages, AckRoundTripLayoutAndRejects) {
  const mic_input::ack_t ack{0x1234, 0x5678, 0x9A, 0xDEADBEEF, 0x03, 0x8F};
  const auto wire = mic_input::encode_ack(ack);
  EXPECT_EQ(wire, (bytes{1, 0x34, 0x12, 0x78, 0x56, 0x9A, 0xEF, 0xBE, 0xAD, 0xDE, 0x03, 0x8F, 0}));
  EXPECT_EQ(mic_input::parse_ack(wire), ack);

  bytes longer = wire;
  longer.push_back(7);
  longer[12] = 0x55; // reserved byte is not read
  EXPECT_EQ(mic_input::parse_ack(longer), ack);
  EXPECT_FALSE(mic_input::parse_ack(bytes(wire.begin(), wire.begin() + 12)));
  bytes v0 = wire;
  v0[0] = 0;
  EXPECT_FALSE(mic_input::parse_ack(v0));
  EXPECT_EQ(mic_input::encode_ack(mic_input::refused_ack()),
            (bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0}));
}

TEST(MicMessages, FecHint) {
  struct {
    double loss;
    std::uint8_t hint;
  } cases[] = {{0, 0x8A},  {10, 0x8F},  {20, 0x9E},
               {27, 0xA8}, {30, 0xA8},  {100, 0xA8},
               {-5, 0x8A}, {6.8, 0x8B}, {std::numeric_limits<double>::quiet_NaN(), 0x80}};
  for (const auto& c : cases) {
    EXPECT_EQ(mic_input::fec_hint(c.loss), c.hint) << c.loss;
  }
}

bytes rtp_header(std::uint8_t b0, std::uint8_t b1) {
  return {b0, b1, 0x12, 0x34, 0xAA, 0xBB, 0xCC, 0xDD, 0x01, 0x02, 0x03, 0x04};
}

TEST(MicMessages, RtpParsing) {
  bytes plain = rtp_header(0x80, 0x80 | 111); // marker set
  plain.insert(plain.end(), {9, 8, 7});
  const auto r = mic_input::parse_rtp(plain);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->payload_type, 111);
  EXPECT_EQ(r->seq, 0x1234);
  EXPECT_EQ(r->timestamp, 0xAABBCCDDu);
  EXPECT_EQ(r->ssrc, 0x01020304u);
  EXPECT_EQ(bytes(r->payload.begin(), r->payload.end()), (bytes{9, 8, 7}));

  // Two CSRCs, a one-word extension and three bytes of padding.
  bytes full = rtp_header(0x80 | 0x20 | 0x10 | 2, 111);
  full.insert(full.end(), 8, 0xC5);                  // CSRCs
  full.insert(full.end(), {0xBE, 0xDE, 0x00, 0x01}); // extension header, 1 word
  full.insert(full.end(), 4, 0xEE);                  // extension word
  ASSERT_EQ(full.size(), 28u);
  full.insert(full.end(), {1, 2, 3, 4, 5});
  full.insert(full.end(), {0, 0, 3});
  const auto f = mic_input::parse_rtp(full);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->payload.data(), full.data() + 28);
  EXPECT_EQ(bytes(f->payload.begin(), f->payload.end()), (bytes{1, 2, 3, 4, 5}));

  bytes zero_pad = full;
  zero_pad.back() = 0;
  bytes huge_pad = full;
  huge_pad.back() = 200;
  bytes short_ext = rtp_header(0x90, 111);
  short_ext.insert(short_ext.end(), {0xBE, 0xDE});
  bytes long_ext = rtp_header(0x90, 111);
  long_ext.insert(long_ext.end(), {0xBE, 0xDE, 0x00, 0x09, 1, 2, 3, 4});
  bytes pad_eats_payload = rtp_header(0xA0, 111);
  pad_eats_payload.insert(pad_eats_payload.end(), {7, 2});
  bytes rtcp = rtp_header(0x80, 72);
  rtcp.push_back(1);
  bytes v1 = rtp_header(0x40, 111);
  v1.push_back(1);
  for (const auto& bad : {zero_pad, huge_pad, short_ext, long_ext, pad_eats_payload, rtcp, v1,
                          rtp_header(0x80, 111), bytes{0x80, 111}}) {
    EXPECT_FALSE(mic_input::parse_rtp(bad)) << bad.size() << " bytes";
  }
}

TEST(MicMessages, RtpClockWrapsAndSteps) {
  mic_input::rtp_clock_t clock;
  const std::uint64_t base = clock.to_us(4294967000u);
  EXPECT_EQ(base, (std::uint64_t(1) << 40) * 1000 / 48);
  const std::uint64_t wrapped = clock.to_us(200);
  EXPECT_EQ(wrapped - base, 10333u); // 496 ticks
  const std::uint64_t back = clock.to_us(200 - 960);
  EXPECT_EQ(wrapped - back, 20000u);
  clock.reset();
  EXPECT_EQ(clock.to_us(5), base); // a new stream starts the timeline afresh
}

// Packets from libopus itself, with in-band FEC on and off.
std::vector<bytes> encode_speechlike(int application, int channels, int bitrate, int frame_ms,
                                     bool fec, int bandwidth, int count) {
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(48000, channels, application, &err);
  EXPECT_EQ(err, OPUS_OK);
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(bitrate));
  opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(fec ? 1 : 0));
  opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(fec ? 20 : 0));
  opus_encoder_ctl(enc, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
  opus_encoder_ctl(enc, OPUS_SET_MAX_BANDWIDTH(bandwidth));
  const int frame = 48 * frame_ms;
  std::vector<float> pcm(std::size_t(frame * channels));
  std::vector<bytes> out;
  std::uint32_t noise = 1;
  for (int p = 0; p < count; ++p) {
    for (int i = 0; i < frame; ++i) {
      const double t = double(p * frame + i) / 48000.0;
      noise = noise * 1664525u + 1013904223u;
      // A voiced-sounding signal: a few harmonics with a slow envelope plus a little noise.
      const double v = 0.3 * std::sin(2 * M_PI * 180 * t) + 0.2 * std::sin(2 * M_PI * 360 * t) +
                       0.1 * std::sin(2 * M_PI * 720 * t) +
                       0.02 * (double(noise >> 8) / double(1 << 24) - 0.5);
      for (int c = 0; c < channels; ++c) {
        pcm[std::size_t(i * channels + c)] = float(v * (0.6 + 0.4 * std::sin(2 * M_PI * 2 * t)));
      }
    }
    bytes packet(1500);
    const int n = opus_encode_float(enc, pcm.data(), frame, packet.data(), int(packet.size()));
    EXPECT_GT(n, 0);
    packet.resize(std::size_t(std::max(n, 0)));
    out.push_back(std::move(packet));
  }
  opus_encoder_destroy(enc);
  return out;
}

// What libopus's own decoder says: rebuilding frame i − 1 from packet i differs from plain
// concealment exactly when packet i carries LBRR data.
bool decoder_rebuilds_from(const std::vector<bytes>& packets, std::size_t i, int channels,
                           int frame) {
  auto run = [&](bool fec) {
    int err = 0;
    OpusDecoder* dec = opus_decoder_create(48000, channels, &err);
    std::vector<float> pcm(std::size_t(frame * channels));
    for (std::size_t k = 0; k + 1 < i; ++k) {
      EXPECT_GT(opus_decode_float(dec, packets[k].data(), opus_int32(packets[k].size()), pcm.data(),
                                  frame, 0),
                0);
    }
    if (fec) {
      EXPECT_GT(opus_decode_float(dec, packets[i].data(), opus_int32(packets[i].size()), pcm.data(),
                                  frame, 1),
                0);
    } else {
      EXPECT_GT(opus_decode_float(dec, nullptr, 0, pcm.data(), frame, 0), 0);
    }
    opus_decoder_destroy(dec);
    return pcm;
  };
  return run(true) != run(false);
}

TEST(MicMessages, LbrrFlagAgreesWithLibopus) {
  struct {
    int channels;
    int bitrate;
    int frame_ms;
  } cases[] = {
      {1, 20000, 20}, // one SILK frame per packet
      {1, 20000, 40}, // two
      {1, 20000, 60}, // three
      {2, 40000, 20}, // stereo
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.channels << " ch, " << c.bitrate << " b/s, " << c.frame_ms << " ms");
    for (bool fec : {true, false}) {
      const auto packets = encode_speechlike(OPUS_APPLICATION_VOIP, c.channels, c.bitrate,
                                             c.frame_ms, fec, OPUS_BANDWIDTH_WIDEBAND, 30);
      int flagged = 0;
      for (std::size_t i = 1; i < packets.size(); ++i) {
        ASSERT_LT(packets[i][0] >> 3, 12) << "expected a SILK packet";
        const int lbrr = mic_input::packet_has_lbrr(packets[i]);
        ASSERT_GE(lbrr, 0);
        flagged += lbrr;
        // Across a bandwidth switch the decoder's rebuild differs from concealment anyway.
        if ((packets[i][0] >> 3) == (packets[i - 1][0] >> 3)) {
          EXPECT_EQ(lbrr == 1, decoder_rebuilds_from(packets, i, c.channels, 48 * c.frame_ms))
              << "packet " << i << " fec " << fec;
        }
      }
      if (fec) {
        EXPECT_GT(flagged, 10);
      } else {
        EXPECT_EQ(flagged, 0);
      }
    }
  }
  // Hybrid packets carry their LBRR flag in the SILK layer the same way.
  const auto hybrid =
      encode_speechlike(OPUS_APPLICATION_VOIP, 1, 32000, 20, true, OPUS_BANDWIDTH_FULLBAND, 30);
  int flagged = 0;
  for (const auto& p : hybrid) {
    ASSERT_GE(p[0] >> 3, 12);
    ASSERT_LT(p[0] >> 3, 16);
    flagged += mic_input::packet_has_lbrr(p);
  }
  EXPECT_GT(flagged, 10);
}

TEST(MicMessages, LbrrOfCeltAndMalformedPackets) {
  const auto celt = encode_speechlike(OPUS_APPLICATION_RESTRICTED_LOWDELAY, 1, 64000, 20, true,
                                      OPUS_BANDWIDTH_FULLBAND, 5);
  for (const auto& p : celt) {
    ASSERT_GE(p[0] >> 3, 16);
    EXPECT_EQ(mic_input::packet_has_lbrr(p), 0);
  }

  // Hand-made SILK packets (configuration 9: 20 ms wideband) in each framing code.
  const std::uint8_t silk = 9 << 3;
  struct {
    bytes packet;
    int result;
  } cases[] = {
      {{}, -1},
      {{silk, 0x40}, 1},                       // code 0, LBRR bit (second bit) set
      {{silk, 0xBF}, 0},                       // VAD set, LBRR clear
      {{silk}, 0},                             // empty frame (DTX)
      {{silk | 1, 0x40, 0x00}, 1},             // code 1: two equal frames
      {{silk | 1, 0x40, 0x00, 0x00}, -1},      // code 1 with an odd body
      {{silk | 2, 1, 0x40, 0x00, 0x00}, 1},    // code 2: first frame of 1 byte
      {{silk | 2, 9, 0x40}, -1},               // code 2: size beyond the packet
      {{silk | 3, 0x02, 0x40, 0x00}, 1},       // code 3 CBR, two frames
      {{silk | 3, 0x00, 0x40}, -1},            // code 3 with no frames
      {{silk | 3, 0x82, 0x01, 0x40, 0, 0}, 1}, // code 3 VBR, first frame 1 byte
      {{silk | 3, 0x41, 0x02, 0x40, 0, 0}, 1}, // code 3, one frame, two bytes of padding
      {{silk | 3, 0x41, 0xFF}, -1},            // padding runs past the end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mic_input::packet_has_lbrr(c.packet), c.result) << testing::PrintToString(c.packet);
  }
}

// The handler a streaming session runs for 0x5610 and 0x5611 messages.
TEST(MicMessages, SessionHandlerRefusesAndAcknowledges) {
  mic_input::hub_t hub{mic_jitter::config_t::standard()};
  const bytes opus{0x08, 0xFF, 0xFE}; // configuration 1: 20 ms SILK
  const auto audio = mic_input::encode_audio_message(7, 1000, opus);

  // Refusals: at most one per second, with the refused flag only; nothing is opened.
  struct {
    mic_input::session_sender_t sender;
  } refused[] = {{{"", true, 0x8, false}}, {{"Ann", false, 0x8, true}}, {{"Ann", true, 0, true}}};
  for (const auto& r : refused) {
    mic_input::session_mic_t mic;
    auto first = mic_input::handle_session_message(hub, mic, r.sender, audio, true, 5'000'000);
    ASSERT_TRUE(first);
    EXPECT_EQ(mic_input::parse_ack(*first), mic_input::refused_ack());
    EXPECT_FALSE(mic_input::handle_session_message(hub, mic, r.sender, audio, true, 5'500'000));
    EXPECT_TRUE(mic_input::handle_session_message(hub, mic, r.sender, audio, true, 6'000'000));
    EXPECT_FALSE(mic.source);
  }
  EXPECT_EQ(hub.status().senders, 0u);

  const mic_input::session_sender_t owner{"", true, 0x8, true};
  mic_input::session_mic_t mic;
  // Malformed messages are dropped without reply and open nothing.
  EXPECT_FALSE(mic_input::handle_session_message(hub, mic, owner, bytes{1, 2, 3}, true, 1));
  EXPECT_FALSE(mic_input::handle_session_message(hub, mic, owner, bytes{1, 7}, false, 1));
  EXPECT_FALSE(mic.source);

  auto ack = mic_input::handle_session_message(hub, mic, owner, audio, true, 10'000'000);
  ASSERT_TRUE(ack && mic.source);
  auto parsed = mic_input::parse_ack(*ack);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->last_seq, 7);
  EXPECT_EQ(parsed->flags, 0);
  EXPECT_EQ(parsed->fec, 0x8A);
  // Within 500 ms: no acknowledgement; the muted state is taken.
  EXPECT_FALSE(mic_input::handle_session_message(hub, mic, owner, bytes{1, 2}, false, 10'100'000));
  ack = mic_input::handle_session_message(hub, mic, owner, bytes{1, 2}, false, 10'500'000);
  ASSERT_TRUE(ack);
  EXPECT_EQ(mic_input::parse_ack(*ack)->flags, mic_input::ACK_MUTED);
  // State 0 closes the source and sends nothing.
  EXPECT_FALSE(mic_input::handle_session_message(hub, mic, owner, bytes{1, 0}, false, 11'000'000));
  EXPECT_FALSE(mic.source);
  EXPECT_EQ(hub.status().senders, 0u);
}

TEST(MicMessages, ViewerRtpFeedsTheHub) {
  mic_input::hub_t hub{mic_jitter::config_t::standard()};
  mic_input::viewer_mic_t mic;
  auto packet = [](std::uint16_t seq, std::uint32_t ts, std::uint32_t ssrc, std::uint8_t pt) {
    bytes p{0x80,
            pt,
            std::uint8_t(seq >> 8),
            std::uint8_t(seq),
            std::uint8_t(ts >> 24),
            std::uint8_t(ts >> 16),
            std::uint8_t(ts >> 8),
            std::uint8_t(ts),
            std::uint8_t(ssrc >> 24),
            std::uint8_t(ssrc >> 16),
            std::uint8_t(ssrc >> 8),
            std::uint8_t(ssrc),
            0x08,
            0x01};
    return p;
  };
  EXPECT_FALSE(mic_input::handle_viewer_rtp(hub, mic, "v1", packet(1, 0, 5, 96), 111, true, 1));
  EXPECT_FALSE(mic_input::handle_viewer_rtp(hub, mic, "v1", packet(1, 0, 5, 111), 111, false, 1));
  EXPECT_FALSE(mic.source);
  EXPECT_TRUE(mic_input::handle_viewer_rtp(hub, mic, "v1", packet(1, 960, 5, 111), 111, true, 1));
  EXPECT_TRUE(mic_input::handle_viewer_rtp(hub, mic, "v1", packet(2, 1920, 5, 111), 111, true, 2));
  const std::uint64_t before_switch = mic.clock.ticks;
  EXPECT_TRUE(mic_input::handle_viewer_rtp(hub, mic, "v1", packet(3, 77777, 9, 111), 111, true, 3));
  EXPECT_EQ(mic.clock.ticks, std::uint64_t(1) << 40); // new SSRC: the clock started again
  EXPECT_NE(before_switch, mic.clock.ticks);
  EXPECT_EQ(hub.status().senders, 1u);
  mic_input::end_viewer(hub, mic);
  EXPECT_EQ(hub.status().senders, 0u);
  EXPECT_FALSE(mic_input::handle_viewer_rtp(hub, mic, "v1", packet(4, 2880, 9, 111), 111, true, 4));
  EXPECT_EQ(hub.status().senders, 0u);
}

} // namespace
