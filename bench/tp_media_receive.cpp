// The classic player's media receive path per frame and per audio block, beside what the
// engine spends making the same datagrams in the same run:
// - a 1080p frame at 20 Mbit/s (41,667 bytes at 60 frames a second, and a 400,000-byte
//   frame of several FEC blocks) with 20 % FEC: the engine's packetiser and FEC encoder, then
//   the player's receive queue rebuilding two data shards per block plus the depacketizer up
//   to the decode unit (copies into receive buffers and byte-order fixes included);
// - an audio block of four 5 ms Opus packets at 512 kbit/s: the engine's parity for it, and
//   the player's FEC queue rebuilding one or two lost packets and handing all four on.

#include <benchmark/benchmark.h>

#include "median_reporter.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "connection_state.h"
#include "control_stream.h"
#include "reed_solomon/reed_solomon.h"
#include "rtp_audio_queue.h"
#include "rtp_video_queue.h"
#include "stream/video_packetizer.h"
#include "video_depacketizer.h"

namespace {

using bytes_t = std::vector<std::uint8_t>;
namespace vp = stream::video_packetizer;

constexpr int packet_size = 1392;
constexpr int frame_count = 240; // distinct frames made ahead of the timed loop

int units_delivered = 0;
int count_unit(PDECODE_UNIT) {
  ++units_delivered;
  return DR_OK;
}
void no_status(int) {}
void no_stage(int) {}

bytes_t nal(std::uint8_t header, std::size_t size, std::mt19937& random) {
  bytes_t out{0, 0, 0, 1, header};
  for (std::size_t i = 0; i < size; ++i) {
    // No zero bytes: nothing inside reads as a start code.
    out.push_back(static_cast<std::uint8_t>(1 + random() % 255));
  }
  return out;
}

// A frame's bitstream: a key frame with its parameter sets, or a P-frame slice.
bytes_t bitstream(bool key, std::size_t size, std::mt19937& random) {
  bytes_t out;
  if (key) {
    auto sps = nal(0x67, 20, random);
    auto pps = nal(0x68, 6, random);
    out.insert(out.end(), sps.begin(), sps.end());
    out.insert(out.end(), pps.begin(), pps.end());
  }
  auto slice = nal(key ? 0x65 : 0x41, size - out.size() - 5, random);
  out.insert(out.end(), slice.begin(), slice.end());
  return out;
}

vp::params_t packetizer_params(std::uint32_t frame, std::uint32_t sequence, bool key) {
  vp::params_t p;
  p.packet_size = packet_size;
  p.fec_percentage = 20;
  p.min_parity = 2;
  p.sequence = sequence;
  p.frame_index = frame;
  p.rtp_timestamp = frame * 1500;
  p.frame_type = key ? stream::video_rtp::frame_type_idr : stream::video_rtp::frame_type_normal;
  return p;
}

// The frame's datagrams as they arrive, the two data shards per block that are lost left out.
std::vector<bytes_t> datagrams(const vp::shards_t& shards) {
  std::vector<bytes_t> out;
  for (const auto& block : shards.blocks) {
    for (int x = 0; x < block.total(); ++x) {
      if (x == 1 || x == 3) {
        continue;
      }
      const auto shard = shards.shard(block, x);
      out.emplace_back(shard.begin(), shard.end());
    }
  }
  return out;
}

void BM_engine_packetize_with_fec(benchmark::State& state) {
  std::mt19937 random{1};
  const auto frame = bitstream(false, static_cast<std::size_t>(state.range(0)), random);
  std::uint32_t sequence = 0;
  std::uint32_t index = 1;
  for (auto _ : state) {
    auto shards = vp::packetize(packetizer_params(index++, sequence, false), frame);
    sequence = shards.next_sequence;
    benchmark::DoNotOptimize(shards.blocks.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_engine_packetize_with_fec)->Arg(41667)->Arg(400000);

// The library's process-wide state as a connection to the engine leaves it.
void set_up_player() {
  const int version[4] = {7, 1, 431, -1};
  std::memcpy(AppVersionQuad, version, sizeof version);
  std::memset(&StreamConfig, 0, sizeof StreamConfig);
  StreamConfig.packetSize = packet_size;
  NegotiatedVideoFormat = VIDEO_FORMAT_H264;
  std::memset(&VideoCallbacks, 0, sizeof VideoCallbacks);
  VideoCallbacks.submitDecodeUnit = count_unit;
  VideoCallbacks.capabilities = CAPABILITY_DIRECT_SUBMIT;
  std::memset(&ListenerCallbacks, 0, sizeof ListenerCallbacks);
  ListenerCallbacks.connectionStatusUpdate = no_status;
  ListenerCallbacks.connectionTerminated = no_stage;
  initializeControlStream();
}

void BM_player_receive_repair_depacketize(benchmark::State& state) {
  set_up_player();
  std::mt19937 random{2};
  std::vector<std::vector<bytes_t>> frames;
  std::uint32_t sequence = 0;
  for (int f = 0; f < frame_count; ++f) {
    const bool key = f == 0;
    const auto size = key ? std::size_t{400000} : static_cast<std::size_t>(state.range(0));
    auto shards = vp::packetize(packetizer_params(static_cast<std::uint32_t>(f + 1), sequence, key),
                                bitstream(key, size, random));
    sequence = shards.next_sequence;
    frames.push_back(datagrams(shards));
  }

  RTPV_QUEUE queue;
  const auto restart = [&] {
    initializeVideoDepacketizer(packet_size);
    RtpvInitializeQueue(&queue);
  };
  const auto finish = [&] {
    RtpvCleanupQueue(&queue);
    destroyVideoDepacketizer();
  };
  restart();
  int next = 0;
  std::size_t bytes = 0;
  units_delivered = 0;
  for (auto _ : state) {
    if (next == frame_count) {
      state.PauseTiming();
      finish();
      restart();
      next = 0;
      state.ResumeTiming();
    }
    for (const auto& d : frames[static_cast<std::size_t>(next)]) {
      auto* buffer = static_cast<std::uint8_t*>(std::malloc(rtpvBufferSize(packet_size)));
      std::memcpy(buffer, d.data(), d.size());
      std::uint16_t seq;
      std::uint32_t ts;
      std::memcpy(&seq, buffer + 2, 2);
      std::memcpy(&ts, buffer + 4, 4);
      seq = ntohs(seq);
      ts = ntohl(ts);
      std::memcpy(buffer + 2, &seq, 2);
      std::memcpy(buffer + 4, &ts, 4);
      auto* entry = reinterpret_cast<PRTPV_QUEUE_ENTRY>(buffer + packet_size + 16);
      if (RtpvAddPacket(&queue, buffer, static_cast<int>(d.size()), entry) != RTPF_RET_QUEUED) {
        std::free(buffer);
      }
      bytes += d.size();
    }
    ++next;
  }
  finish();
  destroyControlStream();
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["units_per_frame"] =
      benchmark::Counter(static_cast<double>(units_delivered) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_player_receive_repair_depacketize)->Arg(41667)->Arg(400000);

// --- audio -------------------------------------------------------------------------------

constexpr std::size_t opus_bytes = 320; // 5 ms at 512 kbit/s
constexpr std::uint8_t audio_matrix[8] = {0x77, 0x40, 0x38, 0x0E, 0xC7, 0xA7, 0x0D, 0x6C};

reed_solomon* audio_codec() {
  reed_solomon* rs = reed_solomon_new(4, 2);
  std::memcpy(rs->m, audio_matrix, sizeof audio_matrix);
  return rs;
}

void BM_engine_audio_parity(benchmark::State& state) {
  reed_solomon* rs = audio_codec();
  std::vector<bytes_t> shards(6, bytes_t(opus_bytes, 0x33));
  std::vector<std::uint8_t*> pointers;
  for (auto& s : shards) {
    pointers.push_back(s.data());
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(reed_solomon_encode(rs, pointers.data(), 6, opus_bytes));
  }
  reed_solomon_release(rs);
}
BENCHMARK(BM_engine_audio_parity);

// Blocks of four data packets (host-order RTP headers) and two parity packets.
std::vector<std::vector<bytes_t>> audio_blocks(int count, std::uint16_t first) {
  reed_solomon* rs = audio_codec();
  std::mt19937 random{3};
  std::vector<std::vector<bytes_t>> blocks;
  for (int b = 0; b < count; ++b) {
    const auto base = static_cast<std::uint16_t>(first + 4 * b);
    std::vector<bytes_t> payloads(6, bytes_t(opus_bytes));
    for (int i = 0; i < 4; ++i) {
      for (auto& byte : payloads[static_cast<std::size_t>(i)]) {
        byte = static_cast<std::uint8_t>(random());
      }
    }
    std::vector<std::uint8_t*> pointers;
    for (auto& p : payloads) {
      pointers.push_back(p.data());
    }
    reed_solomon_encode(rs, pointers.data(), 6, opus_bytes);
    std::vector<bytes_t> packets;
    for (int i = 0; i < 6; ++i) {
      bytes_t packet(i < 4 ? 12 : 24, 0);
      packet[0] = 0x80;
      packet[1] = i < 4 ? 97 : 127;
      const auto seq = static_cast<std::uint16_t>(base + i);
      std::memcpy(packet.data() + 2, &seq, 2);
      if (i >= 4) {
        packet[12] = static_cast<std::uint8_t>(i - 4);
        packet[13] = 97;
        packet[14] = static_cast<std::uint8_t>(base >> 8);
        packet[15] = static_cast<std::uint8_t>(base);
      }
      const auto& payload = payloads[static_cast<std::size_t>(i)];
      packet.insert(packet.end(), payload.begin(), payload.end());
      packets.push_back(std::move(packet));
    }
    blocks.push_back(std::move(packets));
  }
  reed_solomon_release(rs);
  return blocks;
}

void BM_player_audio_repair(benchmark::State& state) {
  const int lost = static_cast<int>(state.range(0));
  const int version[4] = {7, 1, 431, -1};
  std::memcpy(AppVersionQuad, version, sizeof version);
  AudioPacketDuration = 5;
  constexpr int block_count = 4096;
  const auto blocks = audio_blocks(block_count + 1, 4);
  RTPA_QUEUE queue;
  int next = 0;
  const auto restart = [&] {
    RtpaInitializeQueue(&queue);
    // The queue starts at the block after the first it sees.
    const auto& sync = blocks[0][0];
    RtpaAddPacket(&queue, sync.data(), static_cast<std::uint16_t>(sync.size()));
    next = 1;
  };
  restart();
  for (auto _ : state) {
    if (next > block_count) {
      state.PauseTiming();
      RtpaCleanupQueue(&queue);
      restart();
      state.ResumeTiming();
    }
    const auto& block = blocks[static_cast<std::size_t>(next++)];
    // The first packet arrives, then one or two are lost, then the rest and the parity.
    for (int i = 0; i < 6; ++i) {
      if (i >= 1 && i <= lost) {
        continue;
      }
      const auto& p = block[static_cast<std::size_t>(i)];
      const int result = RtpaAddPacket(&queue, p.data(), static_cast<std::uint16_t>(p.size()));
      if (result & RTPQ_RET_PACKET_READY) {
        std::uint16_t length;
        while (std::uint8_t* out = RtpaGetQueuedPacket(&queue, 32, &length)) {
          benchmark::DoNotOptimize(out);
          std::free(out);
        }
      }
    }
  }
  RtpaCleanupQueue(&queue);
}
BENCHMARK(BM_player_audio_repair)->Arg(1)->Arg(2);

// Prints the usual table, then the player's time over the engine's for the same work, from
// the median of the repetitions (the median of the runs when there is no aggregate).
class ratio_reporter_t : public bench::median_reporter_t {
  std::string key(const Run& run) const override {
    return run.run_name.args.empty() ? run.run_name.function_name
                                     : run.run_name.function_name + "/" + run.run_name.args;
  }

  void print_ratios() override {
    std::printf("\nplayer / engine, median time (the player's receive side over the engine's "
                "send side of the same data):\n");
    for (const char* frame : {"41667", "400000"}) {
      ratio(std::string("receive, repair, depacketize / packetize with FEC, ") + frame + " B",
            std::string("BM_player_receive_repair_depacketize/") + frame,
            std::string("BM_engine_packetize_with_fec/") + frame);
    }
    for (const char* lost : {"1", "2"}) {
      ratio(std::string("audio repair of ") + lost + " lost / audio parity",
            std::string("BM_player_audio_repair/") + lost, "BM_engine_audio_parity");
    }
  }

  void ratio(const std::string& label, const std::string& ours, const std::string& theirs) const {
    const double a = median(ours);
    const double b = median(theirs);
    if (a > 0 && b > 0) {
      std::printf("  %-62s %.2f\n", label.c_str(), a / b);
    }
  }
};

} // namespace

int main(int argc, char** argv) {
  ratio_reporter_t reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
