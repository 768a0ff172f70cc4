// The trim's cut list over any layout, and the byte range rule over any Range header.
// A cut starts at a key frame (or the first picture), keeps at least a second, points only
// inside the file, and keeps just the sound that reaches into it; a range lies inside the
// file and within the cap.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "rewind/rewind_track_clips.h"
#include "rewind/rewind_trim.h"

namespace {

// Reads fixed-size fields from the front of the input; zero once it runs out.
struct reader_t {
  const std::uint8_t* at;
  std::size_t left;
  template <typename T> T take() {
    T value{};
    const auto n = left < sizeof value ? left : sizeof value;
    std::memcpy(&value, at, n);
    at += n;
    left -= n;
    return value;
  }
};

void check_range(std::string_view header, std::uint64_t size, std::uint64_t cap) {
  const auto range = rewind_track::cloud_byte_range(header, size, cap);
  if (!range) {
    if (header.empty() && size > 0 && cap > 0) {
      __builtin_trap();
    }
    return;
  }
  const auto [first, last] = *range;
  if (first > last || last >= size || last - first >= cap) {
    __builtin_trap();
  }
  if (header.empty() && (first != 0 || last - first + 1 != (size < cap ? size : cap))) {
    __builtin_trap();
  }
}

void check_cut(reader_t& in) {
  const auto file_size = in.take<std::uint16_t>();
  const auto clip_start_us = in.take<std::uint32_t>();
  const auto duration_ms = in.take<std::uint32_t>();
  const auto start_ms = in.take<std::int64_t>();
  const auto end_ms = in.take<std::int64_t>();
  const auto video_count = in.take<std::uint8_t>();
  const auto audio_count = in.take<std::uint8_t>();
  rewind_mp4::layout_t layout;
  std::uint64_t pts = clip_start_us;
  for (int i = 0; i < video_count; ++i) {
    // Mostly rising times a few pictures apart, as written files have; sometimes not.
    const auto step = in.take<std::int32_t>();
    pts = step >= 0 || pts >= std::uint64_t(-std::int64_t{step}) ? pts + step : 0;
    const auto where = in.take<std::uint16_t>();
    const auto size = in.take<std::uint16_t>();
    const auto flags = in.take<std::uint8_t>();
    layout.video.push_back(
        {.pts_us = pts, .offset = where, .size = size, .duration = 0, .key = (flags & 1) != 0});
  }
  layout.end_us = pts + in.take<std::uint32_t>();
  for (int i = 0; i < audio_count; ++i) {
    const auto time = in.take<std::uint32_t>();
    const auto where = in.take<std::uint16_t>();
    const auto size = in.take<std::uint16_t>();
    layout.audio.push_back(
        {.pts_us = time, .offset = where, .size = size, .duration = 1024, .key = false});
  }
  static std::uint8_t file_bytes[1 << 16];
  const std::span<const std::uint8_t> file{file_bytes, file_size};

  const auto cut = rewind_mp4::trim_cut(layout, file, clip_start_us, duration_ms, start_ms, end_ms);
  if (cut.refusal != rewind_mp4::trim_refusal_e::none) {
    if (!cut.video.empty() || !cut.audio.empty()) {
      __builtin_trap();
    }
    return;
  }
  const auto& v = layout.video;
  if (start_ms < 0 || end_ms <= start_ms || start_ms >= std::int64_t{duration_ms} ||
      cut.first >= cut.stop || cut.stop > v.size() || cut.video.size() != cut.stop - cut.first ||
      (cut.first != 0 && !v[cut.first].key) || cut.start_us != v[cut.first].pts_us ||
      cut.end_us <= cut.start_us || cut.end_us - cut.start_us < 1'000'000 ||
      (cut.stop < v.size() && (!v[cut.stop].key || cut.end_us != v[cut.stop].pts_us)) ||
      (cut.stop == v.size() && cut.end_us != layout.end_us)) {
    __builtin_trap();
  }
  std::uint64_t key_bytes = 0;
  for (std::size_t i = 0; i < cut.video.size(); ++i) {
    const auto& sample = cut.video[i];
    const auto& from = v[cut.first + i];
    if (sample.data != file.data() + from.offset || sample.size != from.size ||
        sample.data + sample.size > file.data() + file.size() || sample.key != from.key ||
        sample.pts_us != from.pts_us || !sample.length_prefixed) {
      __builtin_trap();
    }
    key_bytes += sample.key ? sample.size : 0;
  }
  if (key_bytes != cut.key_bytes) {
    __builtin_trap();
  }
  for (const auto& sample : cut.audio) {
    if (sample.pts_us >= cut.end_us ||
        sample.pts_us + rewind_mp4::trim_audio_frame_us < cut.start_us ||
        sample.data < file.data() || sample.data + sample.size > file.data() + file.size()) {
      __builtin_trap();
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 16 || size < 1) {
    return 0;
  }
  reader_t in{data + 1, size - 1};
  if (data[0] & 1) {
    const auto file_size = in.take<std::uint64_t>();
    const auto cap = in.take<std::uint64_t>();
    check_range({reinterpret_cast<const char*>(in.at), in.left}, file_size, cap);
  } else {
    check_cut(in);
  }
  return 0;
}
