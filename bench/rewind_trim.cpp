// Trimming a 60-second 1080p60 clip at key frames without re-encoding, against libavformat's
// MP4 muxer copying the same packets into a new MP4 in memory, in the same run. Both are
// handed the kept samples straight from the source file; ours also chooses them (the cut
// list) inside the timing. libavformat writes its one-pass form (tables after the media), since
// its moving of the tables to the front needs a file it can open again.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "clip_samples.h"
#include "h264_stream.h"
#include "median_reporter.h"
#include "memory_io.h"
#include "rewind/rewind_mp4.h"
#include "rewind/rewind_trim.h"

namespace {

constexpr int frame_rate = bench::clip_rate;
constexpr int clip_seconds = bench::clip_seconds;
constexpr std::uint64_t start_us = bench::clip_start_us;
// The cut: from 5.5 s to 54.5 s, which lands on the key frames at 5 s and 55 s.
constexpr std::int64_t cut_start_ms = 5'500;
constexpr std::int64_t cut_end_ms = 54'500;

// The source clip as a progressive MP4 of ours with its layout, one key frame a second.
struct source_t {
  rewind_mp4::stream_info_t info;
  std::vector<std::uint8_t> file;
  rewind_mp4::layout_t layout;
  std::vector<std::uint8_t> avcc; // the decoder configuration record, for libavformat
};

std::vector<std::uint8_t> avcc_record(const std::vector<std::uint8_t>& sps,
                                      const std::vector<std::uint8_t>& pps) {
  std::vector<std::uint8_t> out{1, sps[1], sps[2], sps[3], 0xFF, 0xE1};
  out.push_back(static_cast<std::uint8_t>(sps.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(sps.size()));
  out.insert(out.end(), sps.begin(), sps.end());
  out.push_back(1);
  out.push_back(static_cast<std::uint8_t>(pps.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(pps.size()));
  out.insert(out.end(), pps.begin(), pps.end());
  return out;
}

const source_t& source() {
  static const source_t made = [] {
    source_t s;
    const auto& samples = bench::minute_of_samples();
    if (samples.video.empty()) {
      return s;
    }
    s.info = samples.info;
    s.avcc = avcc_record(s.info.sps, s.info.pps);
    s.file = rewind_mp4::progressive(s.info, samples.video, samples.end_us, samples.audio,
                                     &s.layout);
    return s;
  }();
  return made;
}

rewind_mp4::trim_cut_t cut_of(const source_t& s) {
  return rewind_mp4::trim_cut(s.layout, s.file, start_us, clip_seconds * 1000, cut_start_ms,
                              cut_end_ms);
}

using bench::memory_io_t;
using bench::set_extradata;

// The kept packets, interleaved by time, muxed into a new MP4 in memory; its size, or 0 when
// the muxer would not start.
std::size_t libavformat_copy(const source_t& s, const rewind_mp4::trim_cut_t& cut) {
  AVFormatContext* ctx = nullptr;
  avformat_alloc_output_context2(&ctx, nullptr, "mp4", nullptr);
  memory_io_t io;
  auto* buffer = static_cast<unsigned char*>(av_malloc(1 << 16));
  ctx->pb =
      avio_alloc_context(buffer, 1 << 16, 1, &io, nullptr, memory_io_t::write, memory_io_t::seek);
  AVStream* video = avformat_new_stream(ctx, nullptr);
  video->time_base = {1, 90000};
  video->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  video->codecpar->codec_id = AV_CODEC_ID_H264;
  video->codecpar->width = bench::h264_width;
  video->codecpar->height = bench::h264_height;
  set_extradata(video->codecpar, s.avcc);
  AVStream* audio = avformat_new_stream(ctx, nullptr);
  audio->time_base = {1, 48000};
  audio->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
  audio->codecpar->codec_id = AV_CODEC_ID_AAC;
  audio->codecpar->sample_rate = 48000;
  av_channel_layout_default(&audio->codecpar->ch_layout, 2);
  audio->codecpar->frame_size = 1024;
  audio->codecpar->bit_rate = 160000;
  set_extradata(audio->codecpar, s.info.audio_config);
  std::size_t written = 0;
  if (avformat_write_header(ctx, nullptr) >= 0) {
    const std::uint64_t base = cut.start_us;
    auto ticks = [base](std::uint64_t pts_us, std::int64_t rate) {
      return pts_us >= base ? static_cast<std::int64_t>((pts_us - base) * rate / 1'000'000)
                            : -static_cast<std::int64_t>((base - pts_us) * rate / 1'000'000);
    };
    AVPacket* packet = av_packet_alloc();
    std::size_t vi = 0;
    std::size_t ai = 0;
    while (vi < cut.video.size() || ai < cut.audio.size()) {
      const bool take_video =
          ai >= cut.audio.size() ||
          (vi < cut.video.size() && cut.video[vi].pts_us <= cut.audio[ai].pts_us);
      if (take_video) {
        const auto& v = cut.video[vi++];
        packet->data = const_cast<std::uint8_t*>(v.data);
        packet->size = static_cast<int>(v.size);
        packet->stream_index = video->index;
        packet->pts = packet->dts = ticks(v.pts_us, 90000);
        packet->duration = 90000 / frame_rate;
        packet->flags = v.key ? AV_PKT_FLAG_KEY : 0;
      } else {
        const auto& a = cut.audio[ai++];
        packet->data = const_cast<std::uint8_t*>(a.data);
        packet->size = static_cast<int>(a.size);
        packet->stream_index = audio->index;
        packet->pts = packet->dts = ticks(a.pts_us, 48000);
        packet->duration = 1024;
        packet->flags = AV_PKT_FLAG_KEY;
      }
      av_write_frame(ctx, packet);
    }
    av_packet_free(&packet);
    av_write_trailer(ctx);
    written = io.bytes.size();
  }
  av_freep(&ctx->pb->buffer);
  avio_context_free(&ctx->pb);
  avformat_free_context(ctx);
  return written;
}

void BM_trim_ours(benchmark::State& state) {
  const auto& s = source();
  if (s.file.empty()) {
    state.SkipWithError("libx264 is missing");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto cut = cut_of(s);
    rewind_mp4::layout_t layout;
    auto file = rewind_mp4::progressive(s.info, cut.video, cut.end_us, cut.audio, &layout);
    bytes = file.size();
    benchmark::DoNotOptimize(file.data());
  }
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_trim_libavformat(benchmark::State& state) {
  const auto& s = source();
  if (s.file.empty()) {
    state.SkipWithError("libx264 is missing");
    return;
  }
  const auto cut = cut_of(s);
  if (cut.refusal != rewind_mp4::trim_refusal_e::none) {
    state.SkipWithError("the cut was refused");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = libavformat_copy(s, cut);
    if (bytes == 0) {
      state.SkipWithError("libavformat would not start");
      return;
    }
  }
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

BENCHMARK(BM_trim_ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_trim_libavformat)->Unit(benchmark::kMillisecond)->UseRealTime();

class ratio_reporter_t : public bench::median_reporter_t {
private:
  void print_ratios() override {
    std::printf("\nours / libavformat's MP4 muxer copying the same packets, median time "
                "(below 1 = faster):\n");
    print_ratio("50 s cut of a 60 s 1080p60 clip", "BM_trim_ours/", "BM_trim_libavformat/", "ms");
  }
};

} // namespace

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_ERROR);
  ratio_reporter_t reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
