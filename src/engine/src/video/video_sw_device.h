#pragma once
// The software conversion device of FFmpeg encode sessions: scales and converts each
// captured image (BGR0 or NV12) into the encoder's frame with FFmpeg's scaler,
// letterboxed when the aspect ratios differ, and uploads it when the encoder takes
// hardware frames.
//
// With a source crop in force only that part of the captured image is read, scaled into the
// encoder's frame as the whole image would be; the crop may move and change size between
// images.
//
// The scaler reads the captured image where it lies and writes straight into the frame's
// picture (into its letterboxed middle when the aspect ratios differ), so the conversion is
// the only pass over the pixels on the software path. The frame's pictures come from a small
// pool: while the encoder still holds the last one, the next is converted into another
// instead of copying the held one first.

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <optional>
#include <string>
#include <vector>

#include "video/encode_device.h"
#include "core/utility.h"
#include "video/video_encoder.h"

struct SwsContext;

namespace video {

void free_sws(SwsContext* sws);

// The text of an FFmpeg status code, for the log.
std::string av_error(int status);

class avcodec_software_encode_device_t : public platf::avcodec_encode_device_t {
public:
  // in_width, in_height: the captured images; frame: the encoder's frame (its size is the
  // encoded size); sw_format: the software-side format; hardware: the encoder takes
  // hardware frames, so a separate software frame is scaled into and uploaded.
  int init(int in_width, int in_height, AVFrame* frame, AVPixelFormat sw_format, bool hardware);
  int reinit_sws(AVPixelFormat source);

  int convert(platf::img_t& img) override;
  bool can_crop() const override { return true; }
  void apply_colorspace() override;
  int set_frame(AVFrame* frame, AVBufferRef* hw_frames_ctx) override;

  // Pictures the software-side frame takes turns with; each is free again when only the pool
  // holds it. At most this many exist at once.
  static constexpr std::size_t max_pictures = 8;
  std::vector<avcodec_frame_t> pictures;

  avcodec_frame_t hw_frame;
  avcodec_frame_t sw_frame;
  // The captured image as the scaler's source (its buffer frees nothing) and the letterboxed
  // part of the software-side frame as its destination.
  avcodec_frame_t image_frame;
  avcodec_frame_t scaled_frame;
  util::uniq_ptr<SwsContext, util::Destroy<free_sws>> sws;
  AVPixelFormat source_format = AV_PIX_FMT_BGR0;
  int offset_x = 0;
  int offset_y = 0;
  // The captured images' size, and the part of them the scaler is set up to read.
  int in_width = 0;
  int in_height = 0;
  platf::crop_rect_t region;

private:
  // The part of the image to show now: the source crop in image pixels, or the whole image.
  // Nothing while the stream is held.
  std::optional<platf::crop_rect_t> wanted_region(const platf::img_t& img, AVPixelFormat format);
  int set_region(const platf::crop_rect_t& wanted);
  void place_region(const platf::crop_rect_t& wanted, int out_width, int out_height);
  int take_free_picture(AVFrame* target);
  int scale_into(AVFrame* target, platf::img_t& img, AVPixelFormat format);
};

} // namespace video
