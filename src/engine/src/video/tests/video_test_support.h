#pragma once
// Helpers of the video encoder tests: log capture, synthetic captured images and pixel
// buffers, a scriptable capture source, and the real decoders (ffprobe, ffmpeg) run on
// what the encoders produced.

#include <CoreVideo/CoreVideo.h>

#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/config.h"
#include "testing/log_capture.h"
#include "video/display.h"
#include "video/video.h"
#include "video/video_encoder.h"

namespace video::test {

// Collects log records (from any thread) while it lives.
class log_capture_t {
public:
  bool contains(const std::string& text) const { return capture_.contains(text); }
  std::vector<std::string> lines() const { return capture_.messages(); }

private:
  ::test::log_capture_t capture_;
};

// A BGRA image in memory with a moving pattern.
struct bgra_img_t : platf::img_t {
  bgra_img_t(int width, int height, int seed = 0);
  void paint(int seed);
  std::vector<std::uint8_t> pixels;
};

// A pixel buffer in a 4:2:0 bi-planar format (8-bit "420v" or 10-bit "x420") with a
// moving pattern; released with CVPixelBufferRelease.
CVPixelBufferRef make_pixel_buffer(int width, int height, OSType format, int seed);

class fake_display_t : public platf::display_t {
public:
  platf::capture_e capture(const push_captured_image_cb_t&, const pull_free_image_cb_t&,
                           const std::atomic<bool>*) override {
    return platf::capture_e::error;
  }
  std::shared_ptr<platf::img_t> alloc_img() override { return nullptr; }
  int dummy_img(platf::img_t*) override { return 1; }
  bool get_hdr_metadata(BL_HDR_METADATA& metadata) override {
    metadata = hdr;
    return has_hdr;
  }
  bool is_codec_supported(std::string_view, const config_t&) override { return supported; }

  bool supported = true;
  bool has_hdr = false;
  BL_HDR_METADATA hdr{};
};

// Keeps the H.264 and HEVC capability bits of an encoder family and the video settings,
// and puts them back when it goes, so a test may change them freely.
class family_state_t {
public:
  explicit family_state_t(encoder_t& family)
      : family_{family}, h264_{family.h264.capabilities}, hevc_{family.hevc.capabilities},
        video_{config::video} {}
  ~family_state_t() {
    family_.h264.capabilities = h264_;
    family_.hevc.capabilities = hevc_;
    config::video = video_;
  }
  family_state_t(const family_state_t&) = delete;
  family_state_t& operator=(const family_state_t&) = delete;

private:
  encoder_t& family_;
  std::bitset<MAX_FLAGS> h264_;
  std::bitset<MAX_FLAGS> hevc_;
  config::video_t video_;
};

// A packet queue of a test's own, as a session raises its packets on.
struct packet_mail_t {
  std::shared_ptr<safe::mail_raw_t> box = std::make_shared<safe::mail_raw_t>();
  packet_queue_t packets = box->queue<packet_t>(mail::video_packets);
};

// A request with sensible defaults for small test clips.
config_t request(int format, int width = 64, int height = 64);

// Drains a packet queue.
std::vector<packet_t> take_all(packet_queue_t& packets);

// The concatenated bytes of the packets; with rewrite, IDR packets get their parameter
// sets replaced as a sender does.
std::vector<std::uint8_t> stream_of(std::vector<packet_t>& packets, bool rewrite = false);

// Writes bytes to a new temporary file; removed with the object.
class temp_file_t {
public:
  temp_file_t(const std::vector<std::uint8_t>& bytes, const std::string& suffix);
  ~temp_file_t();
  const std::string& path() const { return path_; }

private:
  std::string path_;
};

// ffprobe's key=value fields of the first video stream (codec_name, profile, pix_fmt,
// color_range, color_space, color_transfer, color_primaries, width, height).
std::map<std::string, std::string> probe(const std::vector<std::uint8_t>& stream,
                                         const std::string& suffix);
// Decodes every frame; the decoder's complaints, empty when the stream is clean. Sets
// frames to the number of decoded frames.
std::string decode_errors(const std::vector<std::uint8_t>& stream, const std::string& suffix,
                          int& frames);
// The syntax fields the trace_headers filter prints, by name (the last value wins).
std::map<std::string, std::string> trace_headers(const std::vector<std::uint8_t>& stream,
                                                 const std::string& suffix);

} // namespace video::test
