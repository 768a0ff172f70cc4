#pragma once
// The encoder behind a compression session: libavcodec's x264 or x265, opened for the
// session's settings, fed pixel buffers, handing back one sample buffer per frame.

#include <CoreMedia/CoreMedia.h>
#include <CoreVideo/CoreVideo.h>

#include <cstdint>
#include <string>

struct AVCodecContext;
struct AVFrame;
struct SwsContext;

namespace macsim::vt {

enum class output_e;

struct encoder_settings_t {
  bool hevc = false;
  int width = 0;
  int height = 0;
  bool ten_bit = false;
  const char* h264_profile = "high"; // x264's profile name
  std::int64_t bit_rate = 0;         // 0: the encoder's own choice
  std::int64_t max_bytes = 0;        // data-rate window, 0: none
  double max_bytes_seconds = 0;
  std::int64_t max_key_interval = 0; // 0: key frames only on request
  int reference_buffers = 0;
  bool speed_over_quality = false;
  int colour_primaries = 2; // FFmpeg values, 2: unspecified
  int transfer = 2;
  int matrix = 2;
};

// Threads of one encoder for pictures of this height: bounded by the cores free on the machine
// when it opens (read over a fifth of a second unless a recent reading serves) and by what
// the picture can be split into.
int encoder_threads(int height);

void reset_encoder_opens();

// Whether libavcodec has the encoder behind this codec.
bool encoder_available(bool hevc);

enum class encode_result_e {
  frame,   // sample holds the frame
  dropped, // the encoder gave nothing for this frame
  failed,
};

class backend_t {
public:
  backend_t() = default;
  backend_t(const backend_t&) = delete;
  backend_t& operator=(const backend_t&) = delete;
  ~backend_t();

  // Opens the encoder ahead of the first frame, as a hardware session is ready once prepared:
  // video range at 60 frames a second, opened again only if the first frame differs.
  bool prepare(const encoder_settings_t& settings);
  // Whether an encoder is open (prepared or encoding).
  bool prepared() const { return ctx_ != nullptr; }
  // Rate changes made through settings apply from the next frame.
  void update_rate(const encoder_settings_t& settings);
  // sample_out gets a new sample buffer (release it) on frame.
  encode_result_e encode(const encoder_settings_t& settings, CVPixelBufferRef pixels, CMTime pts,
                         CMTime duration, bool force_key, output_e fault,
                         CMSampleBufferRef* sample_out);

private:
  bool open(const encoder_settings_t& settings, bool full_range, bool direct, CMTime duration);
  void close();
  bool convert(CVPixelBufferRef pixels);
  CMSampleBufferRef make_sample(const std::uint8_t* data, int size, bool key, CMTime pts,
                                CMTime duration, output_e fault);

  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  SwsContext* sws_ = nullptr;
  int sws_key_[3] = {0, 0, 0}; // source width, height, format of the scaler
  bool full_range_ = false;
  // The encoder takes the pixel buffer's own 4:2:0 planes as they are (H.264 from 8-bit
  // NV12 of its own size): copied, not converted.
  bool direct_ = false;
  bool reopen_ = false;
  int threads_ = 0; // the pool of every encoder this backend opens, 0 until the first
  std::int64_t frames_ = 0;
  CMFormatDescriptionRef format_ = nullptr;
};

} // namespace macsim::vt
