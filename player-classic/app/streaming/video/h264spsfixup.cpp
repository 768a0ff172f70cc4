#include "streaming/video/h264spsfixup.h"

#include <protocol/h264_stream.h>

#include <SDL.h>

#include <cstring>
#include <memory>
#include <vector>

namespace H264SpsFixup {

namespace {

// A rewritten unit may grow by this much over the one it replaces.
constexpr int kMaxGrowth = 15;

struct StreamDeleter {
  void operator()(h264_stream_t* h) const { h264_free(h); }
};

} // namespace

std::size_t rewrite(const std::uint8_t* in, std::size_t length, std::uint8_t* out, std::size_t room)
{
  if (length < 4 || length > 4096) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Failed to find SPS");
    return 0;
  }
  std::vector<std::uint8_t> copy(in, in + length);
  int nalStart = 0;
  int nalEnd = 0;
  if (find_nal_unit(copy.data(), static_cast<int>(length), &nalStart, &nalEnd) <= 0) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Failed to find SPS");
    return 0;
  }
  // The start code as the entry had it: 00 00 01, or with one more zero before it.
  const int startCodeLength = nalStart >= 4 && copy[nalStart - 4] == 0 ? 4 : 3;
  const int startCodeOffset = nalStart - startCodeLength;

  std::unique_ptr<h264_stream_t, StreamDeleter> stream(h264_new());
  if (!stream || read_nal_unit(stream.get(), copy.data() + nalStart, nalEnd - nalStart) < 0 ||
      stream->nal->nal_unit_type != NAL_UNIT_TYPE_SPS) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Failed to read SPS");
    return 0;
  }

  sps_t* sps = stream->sps;
  if (sps->max_num_ref_frames == 1 && sps->vui.max_dec_frame_buffering == 1) {
    return 0;
  }
  sps->max_num_ref_frames = 1;
  sps->vui.max_dec_frame_buffering = 1;
  if (!sps->vui.bitstream_restriction_flag) {
    sps->vui.bitstream_restriction_flag = 1;
    sps->vui.motion_vectors_over_pic_boundaries_flag = 1;
    sps->vui.max_bytes_per_pic_denom = 2;
    sps->vui.max_bits_per_mb_denom = 1;
    sps->vui.log2_max_mv_length_horizontal = 16;
    sps->vui.log2_max_mv_length_vertical = 16;
    sps->vui.max_num_reorder_frames = 0;
  }

  // write_nal_unit puts one 0x00 before the unit; it is dropped in favour of the entry's
  // own start code.
  const int maxUnit = static_cast<int>(length) - startCodeLength + kMaxGrowth;
  std::vector<std::uint8_t> written(static_cast<std::size_t>(maxUnit) + 1 + 64);
  const int writtenSize = write_nal_unit(stream.get(), written.data(), static_cast<int>(written.size()));
  const int unitSize = writtenSize - 1;
  if (writtenSize < 2 || unitSize > maxUnit || static_cast<std::size_t>(startCodeLength + unitSize) > room) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Failed to write modified SPS");
    return 0;
  }
  std::memcpy(out, copy.data() + startCodeOffset, static_cast<std::size_t>(startCodeLength));
  std::memcpy(out + startCodeLength, written.data() + 1, static_cast<std::size_t>(unitSize));
  return static_cast<std::size_t>(startCodeLength + unitSize);
}

} // namespace H264SpsFixup
