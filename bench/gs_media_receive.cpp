// The second player's media receive path, beside the physical floor measured in the same
// run:
// - a 1080p frame at 20 Mbit/s (41,667 bytes at 60 frames a second) in 1392-byte packets
//   with 20 % FEC and two data shards lost per block: datagrams through the receive entry,
//   the RTP queue's repair and the depacketiser to the decode unit, against the shared
//   Reed-Solomon encoder making those blocks;
// - one 5 ms stereo Opus packet: the decode step (with its bookkeeping) against a plain
//   libopus multistream decode.
// Ends with both ratios from medians.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <opus/opus_multistream.h>

#include "gs_audio/decode.h"
#include "gs_video/stream.h"
#include "median_reporter.h"
#include "reed_solomon/reed_solomon.h"

namespace {

constexpr std::size_t kPacketSize = 1392;
constexpr std::size_t kShard = kPacketSize + 16;
constexpr std::size_t kRoom = kPacketSize - 16;
constexpr std::size_t kFrameBytes = 41667;
constexpr int kPercentage = 20;

struct null_feedback_t : gs_video::feedback::VideoFeedback {
  void request_idr_frame() override {}
  void frame_loss(std::uint32_t, std::uint32_t) override {}
  void received_complete_frame(std::uint32_t, bool) override {}
  void saw_frame(std::uint32_t) override {}
  void frame_fec_status(const gs_video::wire::FrameFecStatus&) override {}
  std::uint64_t host_to_local_us(std::uint64_t) override { return 0; }
  bool hdr_mode() override { return false; }
  std::optional<kp_types::color::HdrMetadata> hdr_metadata() override { return std::nullopt; }
};

void le32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

// One single-block frame as the host sends it; parity by the shared encoder.
struct frame_maker_t {
  std::vector<std::uint8_t> bitstream;
  reed_solomon* rs = nullptr;
  int data = 0;
  int parity = 0;
  std::vector<std::vector<std::uint8_t>> shards;
  std::vector<std::uint8_t*> pointers;

  frame_maker_t() {
    bitstream.assign(kFrameBytes, 0x5A);
    const std::uint8_t head[] = {1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0x41};
    std::memcpy(bitstream.data(), head, sizeof head);
    data = static_cast<int>((kFrameBytes + kRoom - 1) / kRoom);
    parity = (data * kPercentage + 99) / 100;
    reed_solomon_init();
    rs = reed_solomon_new(data, parity);
    shards.assign(static_cast<std::size_t>(data + parity), std::vector<std::uint8_t>(kShard));
    for (auto& s : shards) {
      pointers.push_back(s.data());
    }
  }
  ~frame_maker_t() { reed_solomon_release(rs); }

  void make(std::uint32_t frame, std::uint16_t sequence) {
    for (int j = 0; j < data; ++j) {
      auto& s = shards[static_cast<std::size_t>(j)];
      std::memset(s.data(), 0, 32);
      le32(s.data() + 16, static_cast<std::uint32_t>(sequence + j) << 8);
      le32(s.data() + 20, frame);
      s[24] = static_cast<std::uint8_t>(0x01 | (j == 0 ? 0x04 : 0) | (j + 1 == data ? 0x02 : 0));
      s[26] = 0x10;
      const std::size_t at = static_cast<std::size_t>(j) * kRoom;
      const std::size_t n = std::min(kRoom, kFrameBytes - std::min(at, kFrameBytes));
      std::memcpy(s.data() + 32, bitstream.data() + at, n);
      std::memset(s.data() + 32 + n, 0, kRoom - n);
    }
    reed_solomon_encode(rs, pointers.data(), data + parity, static_cast<int>(kShard));
    for (int x = 0; x < data + parity; ++x) {
      auto& s = shards[static_cast<std::size_t>(x)];
      s[0] = 0x90;
      s[2] = static_cast<std::uint8_t>((sequence + x) >> 8);
      s[3] = static_cast<std::uint8_t>(sequence + x);
      le32(s.data() + 20, frame);
      le32(s.data() + 28, (static_cast<std::uint32_t>(data) << 22) |
                              (static_cast<std::uint32_t>(x) << 12) | (kPercentage << 4));
    }
  }
};

void BM_HostEncodesFrame(benchmark::State& state) {
  frame_maker_t maker;
  std::uint32_t frame = 1;
  for (auto _ : state) {
    maker.make(frame++, 0);
    benchmark::DoNotOptimize(maker.shards.back().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_HostEncodesFrame);

void BM_PlayerReceivesFrameTwoShardsLost(benchmark::State& state) {
  frame_maker_t maker;
  // Frames made ahead, so only the receive side is timed.
  constexpr int kFrames = 64;
  std::vector<std::vector<std::vector<std::uint8_t>>> frames;
  std::uint16_t sequence = 0;
  for (int f = 0; f < kFrames; ++f) {
    maker.make(static_cast<std::uint32_t>(f + 1), sequence);
    frames.push_back(maker.shards);
    sequence = static_cast<std::uint16_t>(sequence + maker.data + maker.parity);
  }
  gs_video::VideoConfig config;
  config.version = {7, 1, 431, -1};
  config.packet_size = kPacketSize;
  config.video_format = 0x1;
  std::unique_ptr<gs_video::stream::ReceiveState> receiver;
  int f = kFrames;
  for (auto _ : state) {
    if (f == kFrames) {
      state.PauseTiming();
      receiver = std::make_unique<gs_video::stream::ReceiveState>(
          config, std::make_shared<null_feedback_t>());
      f = 0;
      state.ResumeTiming();
    }
    const auto& shards = frames[static_cast<std::size_t>(f++)];
    for (std::size_t i = 0; i < shards.size(); ++i) {
      if (i == 3 || i == 17) {
        continue; // lost: rebuilt from parity
      }
      receiver->on_datagram(shards[i].data(), shards[i].size(), 1000);
    }
    auto units = receiver->pipeline().frame_queue()->flush();
    benchmark::DoNotOptimize(units.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_PlayerReceivesFrameTwoShardsLost);

std::vector<std::vector<std::uint8_t>> opus_packets(int count) {
  int error = 0;
  const unsigned char mapping[2] = {0, 1};
  OpusMSEncoder* enc = opus_multistream_encoder_create(48000, 2, 1, 1, mapping,
                                                       OPUS_APPLICATION_RESTRICTED_LOWDELAY, &error);
  opus_multistream_encoder_ctl(enc, OPUS_SET_BITRATE(512000));
  std::vector<std::vector<std::uint8_t>> out;
  std::vector<float> pcm(480);
  for (int p = 0; p < count; ++p) {
    for (int i = 0; i < 240; ++i) {
      pcm[static_cast<std::size_t>(2 * i)] = pcm[static_cast<std::size_t>(2 * i + 1)] =
          static_cast<float>(0.4 * std::sin((p * 240 + i) * 0.1309));
    }
    std::vector<std::uint8_t> packet(1400);
    packet.resize(static_cast<std::size_t>(
        opus_multistream_encode_float(enc, pcm.data(), 240, packet.data(), 1400)));
    out.push_back(std::move(packet));
  }
  opus_multistream_encoder_destroy(enc);
  return out;
}

void BM_LibopusDecode5ms(benchmark::State& state) {
  const auto packets = opus_packets(200);
  int error = 0;
  const unsigned char mapping[2] = {0, 1};
  OpusMSDecoder* dec = opus_multistream_decoder_create(48000, 2, 1, 1, mapping, &error);
  std::vector<float> pcm(480);
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& p = packets[i++ % packets.size()];
    benchmark::DoNotOptimize(opus_multistream_decode_float(
        dec, p.data(), static_cast<opus_int32>(p.size()), pcm.data(), 240, 0));
  }
  opus_multistream_decoder_destroy(dec);
}
BENCHMARK(BM_LibopusDecode5ms);

void BM_DecodeStep5ms(benchmark::State& state) {
  const auto packets = opus_packets(200);
  gs_audio::AudioConfig config;
  auto step = gs_audio::AudioDecodeStep::make(config, nullptr);
  gs_audio::AudioDecodeStats stats;
  const gs_audio::PcmCallback sink = [](const gs_audio::PcmFrame& f) {
    benchmark::DoNotOptimize(f.samples.data());
  };
  std::uint16_t sequence = 0;
  for (auto _ : state) {
    gs_audio::AudioUnit unit{false, sequence, packets[sequence % packets.size()]};
    ++sequence;
    step->decode(unit, 0, sink, stats);
  }
}
BENCHMARK(BM_DecodeStep5ms);

class ratio_reporter_t : public bench::median_reporter_t {
  void print_ratios() override {
    print_ratio("median per 41,667 B frame: receive, repair of two shards and depacketise / "
                "the shared encoder making its packets with FEC",
                "BM_PlayerReceivesFrameTwoShardsLost/", "BM_HostEncodesFrame/", "ns");
    print_ratio("median per 5 ms stereo packet: the decode step / bare libopus multistream decode",
                "BM_DecodeStep5ms/", "BM_LibopusDecode5ms/", "ns");
  }
};

} // namespace

int main(int argc, char** argv) {
  ratio_reporter_t reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
