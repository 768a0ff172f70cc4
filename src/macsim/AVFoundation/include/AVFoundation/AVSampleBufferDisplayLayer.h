#pragma once
// A layer that shows the images of the sample buffers enqueued on it, as soon as they come.
// On the stand-in it is a layer of the QuartzCore stand-in's tree; once its view joins a shell
// window's tree (CALayer::macsim_movedToWindow) it draws each image with the Metal stand-in into
// a CAMetalLayer over that whole window, placed in its own frame by its video gravity, and
// paints its sublayers (a view's text fields, say) over every image. It converts Y'CbCr by the
// image's YCbCr matrix attachment (Rec. 601 without one) and its pixel format's range; the
// colour space and HDR attachments are kept with the image, and the window shows SDR.
//
// An image it cannot show (a sample without an image, a pixel format it does not know, a pixel
// buffer that cannot become a Metal texture) fails the layer, as a decode error does on the
// Mac: it then takes nothing more until flushed. Stand-in controls for tests start with macsim_.

#include <CoreMedia/CoreMedia.h>
#include <QuartzCore/CALayer.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

extern const std::string AVLayerVideoGravityResizeAspect;
extern const std::string AVLayerVideoGravityResizeAspectFill;
extern const std::string AVLayerVideoGravityResize;

enum AVQueuedSampleBufferRenderingStatus : std::int64_t {
  AVQueuedSampleBufferRenderingStatusUnknown = 0,
  AVQueuedSampleBufferRenderingStatusRendering = 1,
  AVQueuedSampleBufferRenderingStatusFailed = 2,
};

class AVSampleBufferDisplayLayer : public CALayer {
public:
  static std::shared_ptr<AVSampleBufferDisplayLayer> layer();
  ~AVSampleBufferDisplayLayer() override;

  // AVLayerVideoGravityResizeAspect by default; other values are ignored.
  std::string videoGravity() const;
  void setVideoGravity(const std::string& gravity);
  AVQueuedSampleBufferRenderingStatus status() const;
  // Why the layer failed; empty while it has not.
  std::string macsim_errorDescription() const;

  // Takes the sample (retained while shown) and shows its image; ignored while failed.
  void enqueueSampleBuffer(CMSampleBufferRef sample);
  // Drops what was enqueued; a failed layer takes samples again.
  void flush();

  void macsim_movedToWindow(std::uint32_t window_id) override;

  // The last sample taken (retained for the caller; null when none), the samples taken and
  // the images drawn into a window so far, and the X11 id of the window it shows in (0 for none).
  CMSampleBufferRef macsim_copyLastSampleBuffer() const;
  std::uint64_t macsim_enqueued() const;
  std::uint64_t macsim_shown() const;
  std::uint64_t macsim_x11Window() const;

  struct impl_t;

protected:
  AVSampleBufferDisplayLayer();

private:
  std::unique_ptr<impl_t> m_impl;
};
