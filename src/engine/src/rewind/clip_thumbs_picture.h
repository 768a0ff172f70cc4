#pragma once
// What the poster and the sprite share: one H.264 decoder for single key frames, fitting a
// picture into a box, a black canvas and drawing a picture onto it.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace clip_thumbs {

// Frees each FFmpeg object with its own free function.
struct av_deleter_t {
  void operator()(AVFrame* frame) const;
  void operator()(AVPacket* packet) const;
  void operator()(AVCodecContext* context) const;
  void operator()(SwsContext* scaler) const;
};

using frame_ptr_t = std::unique_ptr<AVFrame, av_deleter_t>;

// One decoder for a poster or a whole sprite, flushed between key frames instead of reopened.
class keyframe_decoder_t {
 public:
  keyframe_decoder_t();
  ~keyframe_decoder_t();
  keyframe_decoder_t(const keyframe_decoder_t&) = delete;
  keyframe_decoder_t& operator=(const keyframe_decoder_t&) = delete;

  // False when FFmpeg has no H.264 decoder or refuses to open it.
  bool opened() const { return context != nullptr; }
  // The picture of one key frame, owned by the decoder and valid until the next decode;
  // null when it does not decode.
  const AVFrame* decode(std::span<const std::uint8_t> sps, std::span<const std::uint8_t> pps,
                        std::span<const std::uint8_t> keyframe);

 private:
  // Members are destroyed in reverse: the buffer first, then the frame, packet and context.
  std::unique_ptr<AVCodecContext, av_deleter_t> context;
  std::unique_ptr<AVPacket, av_deleter_t> packet;
  frame_ptr_t frame;
  std::vector<std::uint8_t> buffer;  // the assembled packet, reused between key frames
};

struct picture_size_t {
  int width = 0;
  int height = 0;
};

// The picture's size fitted into the box, never enlarged, both sides even and at least 2.
picture_size_t fit(int frame_width, int frame_height, int box_width, int box_height);

// A black full-range 4:2:0 canvas; null when it cannot be allocated.
frame_ptr_t canvas(int width, int height);

// Overwrites the canvas's planes with zeros and frees it: it holds recorded pictures.
void wipe(frame_ptr_t& frame);

// Scales the whole source picture into the w x h box at (x, y) of the canvas (x, y even).
bool draw(const AVFrame& source, AVFrame& target, int x, int y, int w, int h);

} // namespace clip_thumbs
