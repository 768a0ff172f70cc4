#pragma once
// Encode devices: what turns a captured image into an encoder's input. The FFmpeg-style
// device fills an AVFrame that the encode session gave it.

#include "core/logging.h"
#include "video/video_colorspace.h"

struct AVBufferRef;
struct AVCodecContext;
struct AVDictionary;
struct AVFrame;
struct AVHWFramesContext;

namespace platf {

struct img_t;

class encode_device_t {
public:
  virtual ~encode_device_t() = default;
  virtual int convert(img_t& img) = 0;
  virtual bool can_crop() const { return false; }

  // Set by whoever makes the device for a session.
  video::brindlow_colorspace_t colorspace;
};

class avcodec_encode_device_t : public encode_device_t {
public:
  int convert(img_t&) override { return -1; }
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
