#pragma once
// The zero-copy encode device: hands the captured pixel buffer itself to the VideoToolbox
// encoders. The capture stream already delivers frames in the encoder's 4:2:0 format and
// size; the device only tells it which (format at init, size with each new frame, given up
// when the device goes) and attaches each buffer to the encoder's frame. Where consumers of
// other sizes share the capture, it delivers the largest, which the encoder scales down.
//
// Given a way to ask the capture for the display at its own size, the device crops too: the
// display's one capture serves every consumer of it, so the device scales the source crop's
// part of the captured picture into a picture of its own, of the frame's size, while the
// capture delivers the whole display at its own size for it. A held stream gets a black
// picture of the device's own.

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <CoreVideo/CoreVideo.h>
#include <QuartzDisplayServices/QuartzDisplayServices.h>

#include "video/display.h"
#include "core/utility.h"

struct SwsContext;

namespace platf {

void free_frame(AVFrame* frame);
// Release function of the frame's buffer reference: releases the pixel buffer in data.
void free_buffer(void* opaque, std::uint8_t* data);

class nv12_zero_device : public avcodec_encode_device_t {
public:
  // display: the capture source's SCVideo; the callables forward to it. The frame size is
  // asked for (keep true) and given up again (false): the calls pair up.
  using resolution_fn_t = std::function<void(void* display, int width, int height, bool keep)>;
  using pixel_format_fn_t = std::function<void(void* display, unsigned int pixel_format)>;

  int init(void* display, pix_fmt_e pix_fmt, resolution_fn_t resolution_fn,
           const pixel_format_fn_t& pixel_format_fn);

  // Asks the capture to deliver the display at its own size (true) or lets it go back to the
  // frame size (false); the calls pair up.
  using native_size_fn_t = std::function<void(void* display, bool keep)>;

  ~nv12_zero_device() override;

  int convert(img_t& img) override;
  int set_frame(AVFrame* frame, AVBufferRef* hw_frames_ctx) override;
  bool can_crop() const override { return static_cast<bool>(native_size_fn); }
  // Shows a new crop of the last captured picture in the frame.
  void follow_crop() override;

  void* display = nullptr; // not owned; the capture source outlives the device
  resolution_fn_t resolution_fn;
  native_size_fn_t native_size_fn;
  util::uniq_ptr<AVFrame, util::Destroy<free_frame>> av_frame;

private:
  // A source crop as the device read it.
  struct crop_view_t {
    bool active = false;
    bool visible = true;
    crop_rect_t rect;
    bool operator==(const crop_view_t&) const = default;
  };
  crop_view_t wanted_crop();
  // Gives the encoder's frame the captured picture, its part or black, as the crop says.
  int show(CVPixelBufferRef pixels, const crop_view_t& crop);
  CVPixelBufferRef black_picture();
  // Whether the capture is to deliver the display at its own size for this device.
  void keep_native_size(bool keep);
  // The source crop's part of a captured picture scaled into a picture of the frame's size
  // (retained for the caller); null when it cannot be made.
  CVPixelBufferRef part_of(CVPixelBufferRef whole, const crop_rect_t& rect);
  // A picture of the frame's size and that format that the encoder no longer holds, retained
  // for the caller.
  CVPixelBufferRef free_part_picture(OSType format);

  unsigned int pixel_format = 0;
  std::optional<std::pair<int, int>> asked_size; // what this device asks of the capture
  bool native_kept = false;
  bool told_unusable_part = false; // logged once, not for every frame
  CVPixelBufferRef black = nullptr;
  CVPixelBufferRef last_picture = nullptr; // the last captured one, retained
  crop_view_t shown_crop; // what the frame shows of the last picture
  // The pictures the parts are scaled into, in turn; one reference each.
  std::vector<CVPixelBufferRef> parts;
  SwsContext* scaler = nullptr; // kept while the sizes stay
};

} // namespace platf
