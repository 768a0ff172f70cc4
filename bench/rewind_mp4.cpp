// The rewind MP4 writer against libavformat's MP4 muxer writing to memory, in the same run and
// from the same samples: a 60-second 1080p60 progressive clip, written as the engine keeps it,
// straight into locked memory taken for its exact size, and one one-second movie fragment.
// libavformat writes its clip in its one-pass form (tables after the media), since its moving
// of the tables to the front needs a file it can open again. Last, the resident memory the
// making of one clip adds at its peak, against the clip's size plus one fragment.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clip_samples.h"
#include "h264_stream.h"
#include "median_reporter.h"
#include "memory_io.h"
#include "rewind/rewind_locked.h"
#include "rewind/rewind_mp4.h"

namespace {

constexpr int frame_rate = bench::clip_rate;
constexpr int clip_seconds = bench::clip_seconds;

using samples_t = bench::clip_samples_t;
const samples_t& clip() { return bench::minute_of_samples(); }

// The first second of the clip: what one fragment for a viewer carries.
std::size_t fragment_video() { return frame_rate; }
std::size_t fragment_audio() {
  const auto& s = clip();
  const std::uint64_t end = s.video[fragment_video()].pts_us;
  return static_cast<std::size_t>(
      std::count_if(s.audio.begin(), s.audio.end(), [&](const auto& a) { return a.pts_us < end; }));
}

using bench::memory_io_t;
using bench::set_extradata;

// One libavformat MP4 muxer writing into memory with the given movflags.
class muxer_t {
public:
  explicit muxer_t(const char* movflags) {
    const auto& s = clip();
    avformat_alloc_output_context2(&ctx_, nullptr, "mp4", nullptr);
    auto* buffer = static_cast<unsigned char*>(av_malloc(1 << 16));
    ctx_->pb = avio_alloc_context(buffer, 1 << 16, 1, &io_, memory_io_t::read, memory_io_t::write,
                                  memory_io_t::seek);
    video_ = avformat_new_stream(ctx_, nullptr);
    video_->time_base = {1, 90000};
    video_->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    video_->codecpar->codec_id = AV_CODEC_ID_H264;
    video_->codecpar->width = bench::h264_width;
    video_->codecpar->height = bench::h264_height;
    set_extradata(video_->codecpar, s.extradata);
    audio_ = avformat_new_stream(ctx_, nullptr);
    audio_->time_base = {1, 48000};
    audio_->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    audio_->codecpar->codec_id = AV_CODEC_ID_AAC;
    audio_->codecpar->sample_rate = 48000;
    av_channel_layout_default(&audio_->codecpar->ch_layout, 2);
    audio_->codecpar->frame_size = 1024;
    audio_->codecpar->bit_rate = 160000;
    set_extradata(audio_->codecpar, s.info.audio_config);
    AVDictionary* options = nullptr;
    if (*movflags != '\0') {
      av_dict_set(&options, "movflags", movflags, 0);
    }
    ok_ = avformat_write_header(ctx_, &options) >= 0;
    av_dict_free(&options);
  }
  ~muxer_t() {
    av_freep(&ctx_->pb->buffer);
    avio_context_free(&ctx_->pb);
    avformat_free_context(ctx_);
  }
  bool ok() const { return ok_; }

  // The samples interleaved by time, as a recorder hands them over.
  void write(std::size_t video_count, std::size_t audio_count) {
    const auto& s = clip();
    const std::uint64_t base = s.video.front().pts_us;
    std::size_t vi = 0;
    std::size_t ai = 0;
    AVPacket* packet = av_packet_alloc();
    while (vi < video_count || ai < audio_count) {
      const bool take_video =
          ai >= audio_count || (vi < video_count && s.video[vi].pts_us <= s.audio[ai].pts_us);
      if (take_video) {
        const auto& v = s.video[vi++];
        packet->data = const_cast<std::uint8_t*>(v.data);
        packet->size = static_cast<int>(v.size);
        packet->stream_index = video_->index;
        packet->pts = packet->dts = static_cast<std::int64_t>((v.pts_us - base) * 90000 / 1'000'000);
        packet->duration = 90000 / frame_rate;
        packet->flags = v.key ? AV_PKT_FLAG_KEY : 0;
      } else {
        const auto& a = s.audio[ai++];
        packet->data = const_cast<std::uint8_t*>(a.data);
        packet->size = static_cast<int>(a.size);
        packet->stream_index = audio_->index;
        packet->pts = packet->dts = static_cast<std::int64_t>((a.pts_us - base) * 48000 / 1'000'000);
        packet->duration = 1024;
        packet->flags = AV_PKT_FLAG_KEY;
      }
      av_write_frame(ctx_, packet);
    }
    av_packet_free(&packet);
  }
  void flush_fragment() { av_write_frame(ctx_, nullptr); }
  void finish() { av_write_trailer(ctx_); }
  std::size_t written() const { return io_.bytes.size(); }
  void forget_written() {
    io_.bytes.clear();
    io_.position = 0;
  }

private:

  memory_io_t io_;
  AVFormatContext* ctx_ = nullptr;
  AVStream* video_ = nullptr;
  AVStream* audio_ = nullptr;
  bool ok_ = false;
};

// The clip as the engine makes it: worked out, then written once into a locked buffer of
// exactly its size. No value when the memory could not be locked.
std::optional<rewind_track::secure_buffer_t> locked_clip(const samples_t& s) {
  const auto file = rewind_mp4::progressive_t::plan(s.info, s.video, s.end_us, s.audio);
  rewind_track::secure_buffer_t out;
  if (!file || !out.reserve(rewind_track::round_to_page(file->size()))) {
    return std::nullopt;
  }
  const auto room = out.extend(file->size());
  if (!room) {
    return std::nullopt;
  }
  file->write(*room);
  return out;
}

void BM_clip_ours(benchmark::State& state) {
  const auto& s = clip();
  if (s.video.empty()) {
    state.SkipWithError("libx264 is missing");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto file = locked_clip(s);
    if (!file) {
      state.SkipWithError("the clip's memory could not be locked");
      return;
    }
    bytes = file->size;
    benchmark::DoNotOptimize(file->data);
    // Its wipe and release belong to the clip's end, not to its making.
    state.PauseTiming();
    file.reset();
    state.ResumeTiming();
  }
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_clip_libavformat(benchmark::State& state) {
  const auto& s = clip();
  if (s.video.empty()) {
    state.SkipWithError("libx264 is missing");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    muxer_t muxer("");
    if (!muxer.ok()) {
      state.SkipWithError("libavformat would not start");
      return;
    }
    muxer.write(s.video.size(), s.audio.size());
    muxer.finish();
    bytes = muxer.written();
  }
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_fragment_ours(benchmark::State& state) {
  const auto& s = clip();
  if (s.video.empty()) {
    state.SkipWithError("libx264 is missing");
    return;
  }
  const std::size_t audio = fragment_audio();
  std::uint32_t sequence = 1;
  for (auto _ : state) {
    auto one_fragment =
        rewind_mp4::fragment(sequence++, s.video.front().pts_us, {s.video.data(), fragment_video()},
                             s.video[fragment_video()].pts_us, {s.audio.data(), audio});
    benchmark::DoNotOptimize(one_fragment.data());
  }
}

// The muxer's header is written outside the timing; what is timed is one fragment's packets
// and its flush, as ours builds one fragment.
void BM_fragment_libavformat(benchmark::State& state) {
  const auto& s = clip();
  if (s.video.empty()) {
    state.SkipWithError("libx264 is missing");
    return;
  }
  const std::size_t audio = fragment_audio();
  std::unique_ptr<muxer_t> muxer;
  for (auto _ : state) {
    state.PauseTiming();
    muxer.reset();
    muxer = std::make_unique<muxer_t>("frag_custom+empty_moov+default_base_moof");
    if (!muxer->ok()) {
      state.SkipWithError("libavformat would not start");
      break;
    }
    muxer->forget_written();
    state.ResumeTiming();
    muxer->write(fragment_video(), audio);
    muxer->flush_fragment();
    benchmark::DoNotOptimize(muxer->written());
  }
}

BENCHMARK(BM_clip_ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_clip_libavformat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_fragment_ours)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_fragment_libavformat)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Resident memory at its peak since the last reset, in bytes (VmHWM); 0 when unknown.
std::uint64_t peak_resident() {
  std::ifstream status{"/proc/self/status"};
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) {
      return std::stoull(line.substr(6)) * 1024;
    }
  }
  return 0;
}

// Starts the peak over from what is resident now.
bool reset_peak() {
  std::ofstream refs{"/proc/self/clear_refs"};
  refs << "5";
  return static_cast<bool>(refs.flush());
}

struct peak_t {
  std::uint64_t clip = 0;
  std::uint64_t fragment = 0;
  std::uint64_t locked = 0;   // straight into locked memory
  std::uint64_t pageable = 0; // made in ordinary memory, then copied into locked memory
  bool measured = false;
};

// What making one clip adds to the resident memory at its peak, both ways, the samples (one
// second of pictures, repeated) already resident.
peak_t measure_peaks() {
  peak_t peak;
  const auto& s = clip();
  if (s.video.empty()) {
    return peak;
  }
  peak.fragment =
      rewind_mp4::fragment(1, s.video.front().pts_us, {s.video.data(), fragment_video()},
                           s.video[fragment_video()].pts_us, {s.audio.data(), fragment_audio()})
          .size();
  if (!reset_peak()) {
    return peak;
  }
  std::uint64_t before = peak_resident();
  {
    auto file = locked_clip(s);
    if (!file) {
      return peak;
    }
    peak.clip = file->size;
    peak.locked = peak_resident() - before;
  }
  if (!reset_peak()) {
    return peak;
  }
  before = peak_resident();
  {
    auto bytes = rewind_mp4::progressive(s.info, s.video, s.end_us, s.audio, nullptr);
    rewind_track::secure_buffer_t copy;
    if (!copy.reserve(rewind_track::round_to_page(bytes.size())) || !copy.append(bytes)) {
      return peak;
    }
    rewind_track::secure_zero(bytes.data(), bytes.size());
    std::vector<std::uint8_t>{}.swap(bytes);
    peak.pageable = peak_resident() - before;
  }
  peak.measured = true;
  return peak;
}

class ratio_reporter_t : public bench::median_reporter_t {
public:
  explicit ratio_reporter_t(peak_t peak) : peak_(peak) {}

private:
  void print_ratios() override {
    if (peak_.measured) {
      const double limit = static_cast<double>(peak_.clip + peak_.fragment);
      std::printf("\nresident memory a 60 s clip's making adds at its peak (clip %.1f MB, one "
                  "fragment %.1f MB):\n",
                  peak_.clip / 1e6, peak_.fragment / 1e6);
      std::printf("  made in ordinary memory, then copied into locked memory: %.1f MB = %.2f x "
                  "(clip + fragment)\n",
                  peak_.pageable / 1e6, peak_.pageable / limit);
      std::printf("  straight into locked memory:                            %.1f MB = %.2f x "
                  "(clip + fragment)\n",
                  peak_.locked / 1e6, peak_.locked / limit);
    }
    std::printf("\nours / libavformat's MP4 muxer into memory, median time (below 1 = faster):\n");
    print_ratio("60 s 1080p60 progressive clip, ours into locked memory", "BM_clip_ours/",
                "BM_clip_libavformat/", "ms");
    print_ratio("one 1 s fragment", "BM_fragment_ours/",
                "BM_fragment_libavformat/", "us");
  }

  peak_t peak_;
};

}  // namespace

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_ERROR);
  ratio_reporter_t reporter{measure_peaks()};
  return bench::run_benchmarks(argc, argv, reporter);
}
