#pragma once
// The native VideoToolbox encoder: one compression session driven directly for H.264 or
// HEVC at low latency. Frames go in as pixel buffers; each comes back, synchronously for
// the caller, as an Annex B byte stream with a key-frame flag.

#include <CoreMedia/CoreMedia.h>
#include <CoreVideo/CoreVideo.h>
#include <VideoToolbox/VideoToolbox.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace platf::vt {

struct settings_t {
  bool hevc = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Frame n is stamped at n * frame_duration / timescale seconds.
  std::int32_t timescale = 60;
  std::int32_t frame_duration = 1;
  std::int64_t bitrate = 0; // bit/s
  bool ten_bit = false;
  // Colour tags; each may be absent.
  CFStringRef matrix = nullptr;
  CFStringRef transfer = nullptr;
  CFStringRef primaries = nullptr;
  bool allow_software = false;
  bool require_software = false;
  // Negative: leave the session's real-time property alone; 0 false; otherwise true.
  std::int32_t realtime = 1;
  bool low_latency = true;
  // Frames from one key frame to the next at most; 0: key frames only when asked for.
  std::int32_t max_keyframe_interval = 0;
};

struct encoded_frame_t {
  std::vector<std::uint8_t> data; // Annex B
  std::int64_t frame_index = 0;
  bool key = false;
};

inline constexpr std::uint8_t START_CODE[4] = {0, 0, 0, 1};

class encoder_t {
public:
  enum result_e : int {
    frame = 0,   // out holds the frame
    dropped = 1, // the encoder produced nothing for it
    failure = 2,
  };

  static std::unique_ptr<encoder_t> create(const settings_t& settings);
  ~encoder_t();
  encoder_t(const encoder_t&) = delete;
  encoder_t& operator=(const encoder_t&) = delete;

  int encode(CVPixelBufferRef pixel_buffer, std::int64_t frame_index, bool force_key,
             encoded_frame_t& out);
  bool set_bitrate(std::int64_t bits_per_second);
  std::int64_t average_bitrate() const;

  static void output_callback(void* encoder, void* source_frame, OSStatus status,
                              VTEncodeInfoFlags flags, CMSampleBufferRef sample);

  // How long encode waits for the output of the frame it submitted.
  static constexpr std::chrono::seconds output_timeout{1};

  settings_t settings;
  VTCompressionSessionRef session = nullptr;
  std::mutex mutex;
  std::condition_variable cv;
  std::int64_t last_output = -1;
  bool failed = false;
  std::vector<encoded_frame_t> pending;

private:
  explicit encoder_t(const settings_t& s) : settings{s} {}
};

// A compressed sample as Annex B: on a key frame the format description's parameter sets
// first, then each NAL unit behind a start code. False for a malformed sample.
bool to_annexb(CMSampleBufferRef sample, bool hevc, std::vector<std::uint8_t>& out, bool& key);

} // namespace platf::vt
