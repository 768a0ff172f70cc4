#pragma once
// Linux stand-in for the QuartzCore parts the video path uses, on the Metal stand-in: a
// CAMetalLayer shown in an SDL window, its drawables (presented by real buffer swaps whose
// times are the presented times), EDR metadata, CATransaction and CAMetalDisplayLink. The
// layer keeps its colour space and EDR settings for callers to read; the window shows SDR.
// The plain layer tree and its rasteriser are in CALayer.h and macsim_render.h.
//
// Stand-in controls, for tests, are the members whose names start with macsim_.

#include <CoreGraphics/CGColorSpace.h>
#include <Foundation/NSRunLoop.h>
#include <Metal/Metal.h>
#include <QuartzCore/CALayer.h>
#include <QuartzCore/CATransaction.h>
#include <QuartzDisplayServices/CGGeometry.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Seconds of the raw monotonic clock (the clock of every presented and target time).
double CACurrentMediaTime();

class CAEDRMetadata {
public:
  enum class kind_t : std::uint8_t { hdr10_display_info, hdr10_luminance, hlg };

  // 24 bytes of display information and, optionally, 4 of content information (both
  // big-endian, as the Mac takes them); null when the sizes are wrong.
  static std::shared_ptr<const CAEDRMetadata>
  HDR10MetadataWithDisplayInfo(const std::vector<std::uint8_t>& displayInfo,
                               const std::optional<std::vector<std::uint8_t>>& contentInfo,
                               float opticalOutputScale);
  static std::shared_ptr<const CAEDRMetadata>
  HDR10MetadataWithMinLuminance(float minLuminance, float maxLuminance, float opticalOutputScale);
  static std::shared_ptr<const CAEDRMetadata> HLGMetadata();

  kind_t kind() const { return m_kind; }
  const std::vector<std::uint8_t>& displayInfo() const { return m_display_info; }
  const std::optional<std::vector<std::uint8_t>>& contentInfo() const { return m_content_info; }
  float minLuminance() const { return m_min; }
  float maxLuminance() const { return m_max; }
  float opticalOutputScale() const { return m_scale; }

private:
  kind_t m_kind = kind_t::hlg;
  std::vector<std::uint8_t> m_display_info;
  std::optional<std::vector<std::uint8_t>> m_content_info;
  float m_min = 0;
  float m_max = 0;
  float m_scale = 0;
};

class CAMetalLayer;

class CAMetalDrawable : public MTLDrawable, public std::enable_shared_from_this<CAMetalDrawable> {
public:
  using presented_handler_t = std::function<void(CAMetalDrawable&)>;
  ~CAMetalDrawable() override;

  const std::shared_ptr<MTLTexture>& texture() const { return m_texture; }
  std::shared_ptr<CAMetalLayer> layer() const { return m_layer.lock(); }
  std::uint64_t drawableID() const { return m_id; }
  // Seconds on CACurrentMediaTime's clock; 0 before presentation and when not shown.
  double presentedTime() const;
  void addPresentedHandler(presented_handler_t handler);
  void present();
  void presentAfterMinimumDuration(double duration_s);

  // The minimum duration it was presented with (none for a plain present).
  std::optional<double> macsim_minimumDuration() const;

  void macsim_present_on_worker(std::optional<double> minimum_duration_s) override;

private:
  friend class CAMetalLayer;
  CAMetalDrawable(std::shared_ptr<CAMetalLayer> layer, std::shared_ptr<MTLTexture> texture,
                  std::uint64_t id);
  void finish();
  std::weak_ptr<CAMetalLayer> m_layer;
  std::shared_ptr<MTLTexture> m_texture;
  std::uint64_t m_id;
  struct state_t;
  std::unique_ptr<state_t> m_state;
};

class CAMetalLayer : public std::enable_shared_from_this<CAMetalLayer> {
public:
  // A layer on no window: its drawables render but are never shown (presented time 0).
  static std::shared_ptr<CAMetalLayer> layer();
  // A layer filling a new top-level window of the given size (its drawable size).
  static std::shared_ptr<CAMetalLayer> layerInNewWindow(const std::string& title, int width,
                                                        int height);
  ~CAMetalLayer();
  CAMetalLayer(const CAMetalLayer&) = delete;
  CAMetalLayer& operator=(const CAMetalLayer&) = delete;

  std::shared_ptr<MTLDevice> device() const;
  void setDevice(std::shared_ptr<MTLDevice> device);
  MTLPixelFormat pixelFormat() const;
  // BGRA8Unorm, RGBA8Unorm and RGBA16Float; others are ignored.
  void setPixelFormat(MTLPixelFormat format);
  // Retained by the layer; colorspace() is borrowed (null when none was set).
  CGColorSpaceRef colorspace() const;
  void setColorspace(CGColorSpaceRef space);
  bool wantsExtendedDynamicRangeContent() const;
  void setWantsExtendedDynamicRangeContent(bool wants);
  std::shared_ptr<const CAEDRMetadata> EDRMetadata() const;
  void setEDRMetadata(std::shared_ptr<const CAEDRMetadata> metadata);
  bool framebufferOnly() const;
  void setFramebufferOnly(bool only);
  // 2 or 3; other values are ignored.
  std::size_t maximumDrawableCount() const;
  void setMaximumDrawableCount(std::size_t count);
  bool displaySyncEnabled() const;
  void setDisplaySyncEnabled(bool enabled);
  CGSize drawableSize() const;
  void setDrawableSize(CGSize size);
  // Pixels per point of the layer's content (default 1); values of 0 or less are ignored.
  double contentsScale() const;
  void setContentsScale(double scale);

  // The next free drawable, waiting up to one second for one; null when none frees up or
  // the layer has no device.
  std::shared_ptr<CAMetalDrawable> nextDrawable();

  // Shows the layer over the whole of a window that a window shell made on the GL worker (an
  // SDL_Window, as the Mac adds a layer to a window's content view): the window stays its
  // maker's, and once it is gone the layer's drawables are no longer shown. False when the
  // worker cannot start or the layer already has a window.
  bool macsim_showInWindow(void* sdl_window);
  // The layer that holds this one on the Mac (a window's content layer): its other
  // sublayers are painted over every presented drawable, and shown again over the last one
  // after each transaction commit, so that they change on screen without a new frame.
  void macsim_setHostLayer(std::shared_ptr<CALayer> host);
  std::shared_ptr<CALayer> macsim_hostLayer() const;
  // The window's X11 id (0 without a window).
  std::uint64_t macsim_x11Window() const;
  // The SDL_Window the layer fills (null without one) and the GL worker that owns it: a
  // window shell changes the window only through worker->run or post, and reads its events
  // through worker->set_event_sink.
  void* macsim_sdlWindow() const;
  const std::shared_ptr<macsim::mtl::worker_t>& macsim_worker() const;
  // Runs inside nextDrawable before it looks for a drawable (a test delays it here).
  void macsim_setNextDrawableHook(std::function<void()> hook);
  // Decides the presented time of a drawable from the swap's own time (a test replaces it
  // here; 0 or less means not shown).
  void macsim_setPresentedTimeHook(std::function<double(const CAMetalDrawable&, double)> hook);
  // Drawables presented by a buffer swap so far.
  std::uint64_t macsim_swaps() const;

  struct impl_t;

private:
  friend class CAMetalDrawable;
  CAMetalLayer();
  std::unique_ptr<impl_t> m_impl;
};

struct CAFrameRateRange {
  float minimum = 0;
  float maximum = 0;
  float preferred = 0;
};

class CAMetalDisplayLink;

class CAMetalDisplayLinkUpdate {
public:
  CAMetalDisplayLinkUpdate(std::shared_ptr<CAMetalDrawable> drawable, double targetTimestamp,
                           double targetPresentationTimestamp)
      : m_drawable{std::move(drawable)}, m_target{targetTimestamp},
        m_presentation{targetPresentationTimestamp} {}
  const std::shared_ptr<CAMetalDrawable>& drawable() const { return m_drawable; }
  // Seconds on CACurrentMediaTime's clock: when the frame must be ready, and when it shows.
  double targetTimestamp() const { return m_target; }
  double targetPresentationTimestamp() const { return m_presentation; }

private:
  std::shared_ptr<CAMetalDrawable> m_drawable;
  double m_target;
  double m_presentation;
};

class CAMetalDisplayLinkDelegate {
public:
  virtual ~CAMetalDisplayLinkDelegate() = default;
  virtual void metalDisplayLinkNeedsUpdate(CAMetalDisplayLink& link,
                                           CAMetalDisplayLinkUpdate& update) = 0;
};

// Ticks at the preferred rate of its frame-rate range on a thread of its own and calls
// its delegate on the run loop it was added to, with a drawable of its layer. A tick that
// comes while the previous callback is still pending is skipped.
class CAMetalDisplayLink : public std::enable_shared_from_this<CAMetalDisplayLink> {
public:
  static std::shared_ptr<CAMetalDisplayLink> initWithMetalLayer(std::shared_ptr<CAMetalLayer> layer);
  ~CAMetalDisplayLink();

  void setPreferredFrameLatency(float frames);
  float preferredFrameLatency() const;
  void setPreferredFrameRateRange(CAFrameRateRange range);
  CAFrameRateRange preferredFrameRateRange() const;
  // Held weakly, as the Mac does.
  void setDelegate(std::weak_ptr<CAMetalDisplayLinkDelegate> delegate);
  void addToRunLoop(std::shared_ptr<NSRunLoop> loop, const std::string& mode);
  void invalidate();

  // Adjusts each update's two time stamps before the delegate sees them.
  void macsim_setTimestampHook(std::function<void(double& target, double& presentation)> hook);
  // The same for every link of the process, after its own hook (for links made out of a
  // test's reach).
  static void macsim_setTimestampHookForAllLinks(
      std::function<void(double& target, double& presentation)> hook);
  std::uint64_t macsim_ticks() const;

  struct impl_t;

private:
  CAMetalDisplayLink();
  std::shared_ptr<impl_t> m_impl;
};
