#pragma once
// Encode devices: what turns a captured image into an encoder's input. The FFmpeg-style
// device fills an AVFrame that the encode session gave it.

#include <memory>
#include <mutex>

#include "core/logging.h"
#include "platform/crop_rect.h"
#include "video/video_colorspace.h"

struct AVBufferRef;
struct AVCodecContext;
struct AVDictionary;
struct AVFrame;
struct AVHWFramesContext;

namespace platf {

struct img_t;

// The part of the display a consumer's encoder is to show; all fields under the mutex.
struct source_crop_t {
  std::mutex mutex;
  bool active = false; // a crop or a hold is in force
  bool visible = true; // false: hold the stream
  crop_rect_t rect;    // desktop coordinates, valid when active and visible
  bool window_unavailable = false;
};

// Where the captured display lies, so that a device can find a desktop rectangle in its images.
struct crop_source_t {
  int origin_x = 0;
  int origin_y = 0;
  int width = 0; // the display's pixels
  int height = 0;
};

class encode_device_t {
public:
  virtual ~encode_device_t() = default;
  virtual int convert(img_t& img) = 0;
  virtual bool can_crop() const { return false; }
  // Before each encode, of a repeated image too: a device that crops shows a source crop that
  // changed since the image in the frame it gave the encoder, as a still screen brings no
  // new image.
  virtual void follow_crop() {}

  // Set by whoever makes the device for a session.
  video::brindlow_colorspace_t colorspace;
  // Given by the capture when its consumer shows a part of the display; read by devices that
  // crop.
  std::shared_ptr<source_crop_t> source_crop;
  crop_source_t crop_source;
};

class avcodec_encode_device_t : public encode_device_t {
public:
  int convert(img_t&) override { return -1; }
  // The software conversion that stands in for this device crops; a device that hands the
  // captured picture to the encoder as it is cannot.
  bool can_crop() const override { return !zero_copy; }
  virtual void apply_colorspace() {}
  // Takes the frame the encoder reads; the device may own it from then on.
  virtual int set_frame(AVFrame*, AVBufferRef* /*hw_frames_ctx*/) {
    TF_LOG(error) << "Illegal call to hwdevice_t::set_frame(). Did you forget to override it?";
    return -1;
  }
  virtual void init_hwframes(AVHWFramesContext*) {}
  virtual void init_codec_options(AVCodecContext*, AVDictionary**) {}
  virtual int prepare_to_derive_context(int /*hw_device_type*/) { return 0; }

  void* data = nullptr;
  AVFrame* frame = nullptr;
  // The device fills the encoder's hardware frame itself (no software conversion).
  bool zero_copy = false;
};

} // namespace platf
