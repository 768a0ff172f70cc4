// The control stream's pure parts: the ciphers against published and independently computed
// vectors, the envelope both ways, the message table by host version, the reading of the
// host's messages and the merging of its requests.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "gs_session/control.h"
#include "gs_session/control_envelope.h"
#include "gs_session/control_messages.h"
#include "gs_session/control_table.h"
#include "gs_session/crypto.h"

using namespace gs_session;
using namespace gs_session::control;

namespace {

std::vector<std::uint8_t> hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string{text.substr(i, 2)}, nullptr, 16)));
  }
  return out;
}

template <std::size_t N> std::array<std::uint8_t, N> arr(std::string_view text) {
  std::array<std::uint8_t, N> out{};
  const auto bytes = hex(text);
  std::copy_n(bytes.begin(), N, out.begin());
  return out;
}

config::VersionQuad version(std::string_view text) {
  return config::extract_version_quad_from_string(text);
}

const crypto::Key counting_key = arr<16>("000102030405060708090a0b0c0d0e0f");

} // namespace

TEST(ControlCrypto, GcmVectorsWithTwelveAndSixteenByteIvs) {
  struct row_t {
    const char* key;
    const char* iv;
    const char* plain;
    const char* cipher;
    const char* tag;
  };
  const row_t rows[] = {
      // The published AES-GCM test cases 1 to 3.
      {"00000000000000000000000000000000", "000000000000000000000000", "", "",
       "58e2fccefa7e3061367f1d57a4e7455a"},
      {"00000000000000000000000000000000", "000000000000000000000000",
       "00000000000000000000000000000000", "0388dace60b6a392f328c2b971b2fe78",
       "ab6e47d42cec13bdf53a67b21257bddf"},
      {"feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e24"
       "49a6b525b16aedf5aa0de657ba637b391aafd255",
       "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5a"
       "ac84aa051ba30b396a0aac973d58e091473f5985",
       "4d5c2af327cd64a62cf35abd2ba6fab4"},
      // A 16-byte IV goes through GHASH (computed with Python's AESGCM).
      {"feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf88800000001",
       "d9313225f88406e5a55909c5aff5269a86a7a953", "22f8a8257acd3bca86b959b432fb1b8a086a9daf",
       "b2a7abd369d5822117be28621226ee80"},
  };
  for (const auto& row : rows) {
    const auto key = arr<16>(row.key);
    const auto iv = hex(row.iv);
    auto data = hex(row.plain);
    const auto tag = crypto::gcm_encrypt(key, iv, data);
    ASSERT_TRUE(tag) << row.iv;
    EXPECT_EQ(data, hex(row.cipher)) << row.iv;
    EXPECT_EQ(*tag, arr<16>(row.tag)) << row.iv;
    EXPECT_TRUE(crypto::gcm_decrypt(key, iv, *tag, data));
    EXPECT_EQ(data, hex(row.plain));
    // A flipped tag bit: false, and the data left as it was.
    auto sealed = hex(row.cipher);
    auto bad = *tag;
    bad[15] ^= 1;
    EXPECT_FALSE(crypto::gcm_decrypt(key, iv, bad, sealed));
    EXPECT_EQ(sealed, hex(row.cipher));
  }
  std::vector<std::uint8_t> data(4);
  for (const std::size_t length : {0u, 8u, 11u, 13u, 15u, 17u}) {
    EXPECT_FALSE(crypto::gcm_encrypt(counting_key, std::vector<std::uint8_t>(length), data))
        << length;
  }
}

TEST(ControlCrypto, CbcPadsOnlyWhatIsShortAndChainsAcrossMessages) {
  const std::array<std::uint8_t, 16> iv{};
  crypto::CbcChain chain{counting_key, iv};
  // Decrypted with a fresh OpenSSL context that chains from the same IV.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ASSERT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, counting_key.data(), iv.data()), 1);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  auto open = [&](const std::vector<std::uint8_t>& sealed) {
    std::vector<std::uint8_t> out(sealed.size());
    int n = 0;
    EXPECT_EQ(EVP_DecryptUpdate(ctx, out.data(), &n, sealed.data(), static_cast<int>(sealed.size())), 1);
    out.resize(static_cast<std::size_t>(n));
    return out;
  };
  const std::vector<std::uint8_t> sixteen(16, 0xAB);
  const auto a = chain.encrypt_padded(sixteen);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->size(), 16u);
  EXPECT_EQ(open(*a), sixteen);

  std::vector<std::uint8_t> seventeen(17, 0xCD);
  const auto b = chain.encrypt_padded(seventeen);
  ASSERT_TRUE(b);
  ASSERT_EQ(b->size(), 32u);
  auto expected = seventeen;
  expected.resize(32, 15);
  EXPECT_EQ(open(*b), expected) << "chained from the first message's last block";

  const auto empty = chain.encrypt_padded({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EVP_CIPHER_CTX_free(ctx);
}

TEST(ControlEnvelope, GoldenEnvelopesBothWays) {
  struct row_t {
    std::uint32_t sequence;
    std::uint16_t type;
    const char* payload;
    Direction direction;
    std::uint32_t features;
    const char* envelope; // computed independently with Python's AESGCM
  };
  const row_t rows[] = {
      {5, 0x0302, "0000", Direction::Player, 1,
       "01001a00050000001fbeb2855e5612ae0c6fed77dec89368a3ff5e4c77fb"},
      {7, 0x010B, "0000000001003412" "7856", Direction::Host, 1,
       "0100220007000000024e1cbc43640b885b1bbda8cb36de517d279d7e51752679233573024dae"},
      {257, 0x0200, "0400000000000000", Direction::Player, 0,
       "010020000101000014b2b37e649150084cc4144112cee6ffe75136d7bddfd699d445b98c"},
  };
  for (const auto& row : rows) {
    const auto payload = hex(row.payload);
    const auto sealed = encrypt_control_message(row.sequence, row.type, payload, counting_key,
                                                row.features, row.direction);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(*sealed, hex(row.envelope)) << row.sequence;
    EXPECT_EQ(sealed->size(), payload.size() + envelope_overhead);
    auto plain = decrypt_control_message_to_v1(hex(row.envelope), counting_key, row.features,
                                               row.direction);
    ASSERT_TRUE(plain) << row.sequence;
    std::vector<std::uint8_t> expected{static_cast<std::uint8_t>(row.type & 0xFF),
                                       static_cast<std::uint8_t>(row.type >> 8)};
    expected.insert(expected.end(), payload.begin(), payload.end());
    EXPECT_EQ(*plain, expected);
    // The other direction's nonce does not open it.
    const auto other = row.direction == Direction::Host ? Direction::Player : Direction::Host;
    EXPECT_EQ(decrypt_control_message_to_v1(hex(row.envelope), counting_key, row.features, other)
                  .has_value(),
              row.features == 0)
        << "the 16-byte nonce has no direction";
  }
}

TEST(ControlEnvelope, LengthChecksAndTheShortNonce) {
  const auto type_only =
      encrypt_control_message(3, 0x0109, {}, counting_key, 1, Direction::Host).value();
  ASSERT_EQ(type_only.size(), 28u);
  EXPECT_EQ(type_only[2], 24);
  EXPECT_EQ(decrypt_control_message_to_v1(type_only, counting_key, 1),
            (std::vector<std::uint8_t>{0x09, 0x01}));
  // Trailing bytes are ignored.
  auto longer = type_only;
  longer.push_back(0xEE);
  EXPECT_TRUE(decrypt_control_message_to_v1(longer, counting_key, 1));

  auto too_long = type_only;
  too_long[2] = 25; // more than arrived
  EXPECT_FALSE(decrypt_control_message_to_v1(too_long, counting_key, 1));
  auto too_short = type_only;
  too_short[2] = 23;
  EXPECT_FALSE(decrypt_control_message_to_v1(too_short, counting_key, 1));
  auto not_envelope = type_only;
  not_envelope[0] = 2;
  EXPECT_FALSE(decrypt_control_message_to_v1(not_envelope, counting_key, 1));
  EXPECT_FALSE(decrypt_control_message_to_v1(std::span{type_only}.first(7), counting_key, 1));
  auto flipped = type_only;
  flipped[27] ^= 0x40;
  EXPECT_FALSE(decrypt_control_message_to_v1(flipped, counting_key, 1));

  const auto n1 = control_nonce(1, Direction::Player, 0);
  const auto n257 = control_nonce(257, Direction::Player, 0);
  EXPECT_EQ(n1.length, 16u);
  EXPECT_TRUE(std::ranges::equal(n1.view(), n257.view()));
  const auto twelve = control_nonce(0x01020304, Direction::Host, 1);
  EXPECT_TRUE(std::ranges::equal(twelve.view(), hex("040302010000000000004843")));
}

TEST(ControlTable, ByHostVersion) {
  struct row_t {
    const char* version;
    int generation;
    std::uint16_t start_a, termination, adaptive;
    bool idr_message, encrypted, ping;
  };
  const row_t rows[] = {
      {"3.0.0.0", 3, 0x1407, none, none, true, false, false},
      {"4.1.2.0", 4, 0x0606, none, none, true, false, false},
      {"5.0.1.0", 5, 0x0305, none, none, false, false, false},
      {"6.2.0.0", 7, 0x0305, 0x0100, none, false, false, false},
      {"7.0.9.0", 7, 0x0305, 0x0100, none, false, false, false},
      {"7.1.414.0", 7, 0x0305, 0x0100, none, false, false, false},
      {"7.1.415.0", 7, 0x0305, 0x0100, none, false, false, true},
      {"7.1.430.0", 7, 0x0305, 0x0100, none, false, false, true},
      {"7.1.431.-1", 7, 0x0302, 0x0109, 0x5503, true, true, true},
      {"7.2.0.0", 7, 0x0302, 0x0109, 0x5503, true, true, true},
      {"8.0.0.0", 7, 0x0302, 0x0109, 0x5503, true, true, true},
  };
  for (const auto& row : rows) {
    const auto t = MessageTable::choose(version(row.version));
    EXPECT_EQ(t.generation, row.generation) << row.version;
    EXPECT_EQ(t.types[message::start_a], row.start_a) << row.version;
    EXPECT_EQ(t.types[message::termination], row.termination) << row.version;
    EXPECT_EQ(t.types[message::adaptive_triggers], row.adaptive) << row.version;
    EXPECT_EQ(t.idr_request_message, row.idr_message) << row.version;
    EXPECT_EQ(t.encrypted, row.encrypted) << row.version;
    EXPECT_EQ(t.periodic_ping, row.ping) << row.version;
    EXPECT_EQ(t.payload0, (std::vector<std::uint8_t>{0, 0})) << row.version;
  }
  const auto g3 = MessageTable::choose(version("3.0.0.0"));
  EXPECT_EQ(g3.payload1, hex("000000000000000000000000" "0a000000"));
  EXPECT_FALSE(g3.is(message::rumble, none)) << "an absent entry matches nothing";
}

TEST(ControlMessages, TerminationCodes) {
  const auto table = MessageTable::choose(version("7.1.431.-1"));
  struct row_t {
    const char* message;
    std::uint32_t last_seen;
    std::int32_t code;
    std::uint32_t raw;
  };
  const row_t rows[] = {
      {"0901", 0, 0, 0},                 // the type alone
      {"09010001", 0, -102, 0x0100},     // ended before any frame
      {"09010001", 9, 0, 0x0100},
      {"090103", 9, 0, 0},               // a lone byte of reason reads as none
      {"0901beef", 9, static_cast<std::int32_t>(0xEFBE), 0xEFBE},
      {"090180030023", 12, 0, 0x80030023},
      {"090180030023", 0, -102, 0x80030023},
      {"0901800e9302", 12, -103, 0x800E9302},
      {"0901800e9403", 12, -104, 0x800E9403},
      {"0901c0000005", 12, static_cast<std::int32_t>(0xC0000005), 0xC0000005},
  };
  for (const auto& row : rows) {
    const auto message = hex(row.message);
    const auto r = receive_v1(table, message, true, row.last_seen);
    ASSERT_EQ(r.kind, Received::Kind::Termination) << row.message;
    EXPECT_EQ(r.end.code, row.code) << row.message;
    EXPECT_EQ(r.end.raw_reason, row.raw) << row.message;
    EXPECT_EQ(r.end.short_form, message.size() < 6) << row.message;
  }
}

TEST(ControlMessages, RequestsReadThroughTheZeroFillingReader) {
  const auto table = MessageTable::choose(version("7.1.431.-1"));
  auto parse = [&](const char* m) { return AsyncCallback::parse(table, hex(m)); };
  // Rumble: four bytes skipped, when they fit.
  auto r = parse("0b01" "00000000" "0100" "3412" "7856");
  ASSERT_TRUE(r);
  const auto rumble = std::get<Rumble>(r->request);
  EXPECT_EQ(rumble.controller, 1);
  EXPECT_EQ(rumble.low_frequency, 0x1234);
  EXPECT_EQ(rumble.high_frequency, 0x5678);
  r = parse("0b01" "0200");
  EXPECT_EQ(std::get<Rumble>(r->request).controller, 2) << "the skip does not fit";
  EXPECT_EQ(std::get<Rumble>(r->request).low_frequency, 0);
  r = parse("0b01" "02000300");
  EXPECT_EQ(std::get<Rumble>(r->request).controller, 0);

  const auto motion = std::get<MotionEventState>(parse("0155" "0300" "c800" "02")->request);
  EXPECT_EQ(motion.controller, 3);
  EXPECT_EQ(motion.report_rate_hz, 200);
  EXPECT_EQ(motion.motion_type, 2);
  const auto led = std::get<ControllerLed>(parse("0255" "0100" "ff8001")->request);
  EXPECT_EQ(led.controller, 1);
  EXPECT_EQ(led.red, 0xFF);
  EXPECT_EQ(led.green, 0x80);
  EXPECT_EQ(led.blue, 1);
  const auto triggers = std::get<AdaptiveTriggers>(
      parse("0355" "0000" "0a0b0c" "01020304050607080900" "0a")->request);
  EXPECT_EQ(triggers.event_flags, 0x0a);
  EXPECT_EQ(triggers.left_effect[8], 9);
  EXPECT_EQ(triggers.right_effect, (std::array<std::uint8_t, 10>{})) << "ten did not remain";
  EXPECT_EQ(parse("0055" "0100" "1100" "2200")->kind(), 1u);
  EXPECT_EQ(parse("0e01" "01")->kind(), 4u);
  EXPECT_FALSE(parse("3412" "0000"));

  // 0x5502 is the host's LED request: it reads as one, never as the player's FEC report.
  EXPECT_EQ(receive_v1(table, hex("0255" "0100" "010203"), true, 0).kind,
            Received::Kind::Request);
  // Extension messages only from an extended host.
  EXPECT_EQ(receive_v1(table, hex("0356" "01"), true, 0).kind, Received::Kind::Extension);
  EXPECT_EQ(receive_v1(table, hex("0356" "01"), false, 0).kind, Received::Kind::Nothing);
}

TEST(ControlMessages, HdrInfoAndItsMetadata) {
  const auto table = MessageTable::choose(version("7.1.431.-1"));
  auto message = hex("0e01" "01");
  for (std::uint16_t i = 1; i <= 13; ++i) {
    message.push_back(static_cast<std::uint8_t>(i));
    message.push_back(0);
  }
  const auto r = receive_v1(table, message, true, 0);
  ASSERT_EQ(r.kind, Received::Kind::Hdr);
  EXPECT_TRUE(r.hdr.enabled);
  ASSERT_TRUE(r.hdr.metadata);
  EXPECT_EQ(r.hdr.metadata->display_primaries[2].y, 6);
  EXPECT_EQ(r.hdr.metadata->white_point.x, 7);
  EXPECT_EQ(r.hdr.metadata->max_full_frame_luminance, 13);
  ASSERT_TRUE(r.request);
  EXPECT_EQ(r.request->kind(), 4u);
  EXPECT_FALSE(parse_hdr_info(hex("01"), false).metadata);
  const auto short_one = parse_hdr_info(hex("01" "0500"), true);
  EXPECT_EQ(short_one.metadata->display_primaries[0].x, 5);
  EXPECT_EQ(short_one.metadata->display_primaries[0].y, 0) << "missing values read as 0";
  EXPECT_FALSE(parse_hdr_info({}, true).enabled);
}

TEST(ControlCallbackQueue, MergesByKindAndTargetAndHoldsThirty) {
  CallbackQueue q;
  auto rumble = [](std::uint16_t c, std::uint16_t low) {
    return AsyncCallback{Rumble{c, low, 0}};
  };
  EXPECT_EQ(q.push(rumble(1, 10)), 0);
  EXPECT_EQ(q.push(rumble(1, 11)), 0);
  EXPECT_EQ(q.push(rumble(1, 12)), 0);
  EXPECT_EQ(q.push(rumble(2, 20)), 0);
  EXPECT_EQ(q.push(AsyncCallback{HdrModeChange{}}), 0);
  EXPECT_EQ(q.push(AsyncCallback{HdrModeChange{}}), 0);
  EXPECT_EQ(q.push(AsyncCallback{MotionEventState{1, 100, 1}}), 0);
  EXPECT_EQ(q.push(AsyncCallback{MotionEventState{1, 200, 1}}), 0);
  auto first = q.take();
  EXPECT_EQ(std::get<Rumble>(first->request).low_frequency, 12) << "the last of the run";
  EXPECT_EQ(std::get<Rumble>(q.take()->request).controller, 2);
  EXPECT_EQ(q.take()->kind(), 4u);
  EXPECT_EQ(std::get<MotionEventState>(q.take()->request).report_rate_hz, 100)
      << "motion states are never merged";
  EXPECT_EQ(std::get<MotionEventState>(q.take()->request).report_rate_hz, 200);

  for (std::uint16_t i = 0; i < 30; ++i) {
    EXPECT_EQ(q.push(rumble(i, i)), 0);
  }
  EXPECT_EQ(q.push(rumble(99, 0)), 2) << "the 31st is lost";
  q.drain();
  EXPECT_EQ(q.push(rumble(98, 0)), 1);
  int delivered = 0;
  while (q.take()) {
    ++delivered;
  }
  EXPECT_EQ(delivered, 30) << "a draining queue delivers what it holds, then ends";
  CallbackQueue shut;
  shut.push(rumble(1, 1));
  shut.shut_down();
  EXPECT_FALSE(shut.take());
}
