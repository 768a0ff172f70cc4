#pragma once
// Linux stand-in for ScreenCaptureKit: shareable content (displays, windows, applications),
// content filters (a display with windows left out, or one window alone), stream
// configurations and streams that deliver pixel buffers in sample buffers with a frame
// status. Backed by the X server named by DISPLAY: displays are XRandR monitors, display
// frames come through MIT-SHM, a window alone through XComposite, the pointer is drawn
// from XFixes, and windows left out are really left out (their area is composed again
// from the other top-level windows). Without an X server there is one built-in synthetic
// display showing a moving test picture with a clock.
//
// Objects are shared (reference counted) like their framework counterparts; completion
// handlers run on another thread, and samples arrive on the stream's own serial thread.

#include <CoreFoundation/CoreFoundation.h>
#include <CoreMedia/CoreMedia.h>
#include <CoreVideo/CoreVideo.h>
#include <QuartzDisplayServices/QuartzDisplayServices.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

using CGWindowID = std::uint32_t;

struct SCError {
  long code = 0;
  std::string localizedDescription;
};
using SCErrorRef = std::optional<SCError>; // empty: no error

inline constexpr long SCStreamErrorFailedToStart = -3802;
inline constexpr long SCStreamErrorNoCaptureSource = -3815;
inline constexpr long SCStreamErrorAttemptToStopStreamState = -3808;

class SCRunningApplication {
public:
  std::string bundleIdentifier; // empty when the process has none
  std::string applicationName;
  pid_t processID = 0;
};

class SCDisplay {
public:
  CGDirectDisplayID displayID = 0;
  std::int64_t width = 0; // points
  std::int64_t height = 0;
  CGRect frame{};
};

class SCWindow {
public:
  CGWindowID windowID = 0;
  CGRect frame{}; // client area in global coordinates (points)
  std::string title;
  std::int64_t windowLayer = 0;
  std::shared_ptr<SCRunningApplication> owningApplication; // may be empty
  bool isOnScreen = false;
  bool isActive = false;
};

class SCShareableContent {
public:
  using handler_t =
      std::function<void(std::shared_ptr<SCShareableContent> content, SCErrorRef error)>;

  // Windows front to back. The handler runs on another thread.
  static void getShareableContentExcludingDesktopWindows(bool exclude_desktop_windows,
                                                         bool on_screen_windows_only,
                                                         handler_t handler);

  std::vector<std::shared_ptr<SCDisplay>> displays;
  std::vector<std::shared_ptr<SCWindow>> windows;
  std::vector<std::shared_ptr<SCRunningApplication>> applications;
};

class SCContentFilter {
public:
  static std::shared_ptr<SCContentFilter>
  initWithDisplay(std::shared_ptr<SCDisplay> display,
                  std::vector<std::shared_ptr<SCWindow>> excluding_windows);
  static std::shared_ptr<SCContentFilter>
  initWithDesktopIndependentWindow(std::shared_ptr<SCWindow> window);

  // Pixels per point of the captured content (1 on this desktop).
  float pointPixelScale() const { return 1.0F; }
  CGRect contentRect() const;

  const std::shared_ptr<SCDisplay>& display() const { return m_display; }
  const std::shared_ptr<SCWindow>& window() const { return m_window; }
  const std::vector<std::shared_ptr<SCWindow>>& excludedWindows() const { return m_excluded; }

private:
  std::shared_ptr<SCDisplay> m_display;
  std::shared_ptr<SCWindow> m_window;
  std::vector<std::shared_ptr<SCWindow>> m_excluded;
};

class SCStreamConfiguration {
public:
  std::size_t width = 0; // 0: the content's own size
  std::size_t height = 0;
  CMTime minimumFrameInterval{0, 0, 0, 0};        // invalid: as fast as the content changes (60 Hz)
  OSType pixelFormat = kCVPixelFormatType_32BGRA; // "BGRA", "420v", "420f", "x420", "l10r"
  CFStringRef colorMatrix = nullptr; // YCbCr matrix for 4:2:0 output; Rec. 709 when none
  bool showsCursor = true;
  std::int64_t queueDepth = 3;
  // The part of the content to capture, in its points, scaled into width x height; an empty
  // rectangle captures all of it.
  CGRect sourceRect{};
};

enum class SCStreamOutputType { screen = 0, audio = 1 };

// Values of the SCStreamFrameInfoStatus attachment.
enum class SCFrameStatus : std::int32_t {
  complete = 0,
  idle = 1, // nothing changed (no image buffer)
  blank = 2,
  suspended = 3,
  started = 4,
  stopped = 5,
};
// Key of the frame status (a CFNumber) in a sample's first attachment dictionary.
extern const CFStringRef SCStreamFrameInfoStatus;

// The image buffer a screen sample carries (stands in for CoreMedia's image-buffer getter
// of sample buffers); null for samples without an image (idle frames).
CVImageBufferRef SCSampleBufferGetImageBuffer(CMSampleBufferRef sample);
// A ready sample around an image buffer with the given timing and a complete frame status
// (stands in for CoreMedia's ready-with-image-buffer constructor).
OSStatus SCSampleBufferCreateReadyWithImageBuffer(CVImageBufferRef image,
                                                  const CMSampleTimingInfo* timing,
                                                  CMSampleBufferRef* sample_out);

class SCStream;

class SCStreamOutput {
public:
  virtual ~SCStreamOutput() = default;
  virtual void streamDidOutputSampleBuffer(SCStream& stream, CMSampleBufferRef sample,
                                           SCStreamOutputType type) = 0;
};

class SCStreamDelegate {
public:
  virtual ~SCStreamDelegate() = default;
  virtual void streamDidStopWithError(SCStream& stream, const SCError& error) = 0;
};

class SCStream {
public:
  using completion_t = std::function<void(SCErrorRef error)>;

  // The delegate is not retained.
  SCStream(std::shared_ptr<SCContentFilter> filter, const SCStreamConfiguration& configuration,
           std::weak_ptr<SCStreamDelegate> delegate);
  ~SCStream();
  SCStream(const SCStream&) = delete;
  SCStream& operator=(const SCStream&) = delete;

  // The output is not retained. Samples are delivered one at a time on a serial thread
  // named after `queue_label`.
  bool addStreamOutput(std::weak_ptr<SCStreamOutput> output, SCStreamOutputType type,
                       const std::string& queue_label, SCErrorRef* error);
  bool removeStreamOutput(SCStreamOutputType type, SCErrorRef* error);

  void startCapture(completion_t completion);
  void stopCapture(completion_t completion);
  void updateConfiguration(const SCStreamConfiguration& configuration, completion_t completion);
  void updateContentFilter(std::shared_ptr<SCContentFilter> filter, completion_t completion);

  struct state_t;

private:
  std::shared_ptr<state_t> m_state;
};

namespace macsim::sck {
// Test control: when set, every stream delivers only samples of this status (no image)
// until cleared; the display's real frames come back afterwards.
void force_frame_status(std::optional<SCFrameStatus> status);
// Test control: when set, startCapture never calls its completion handler and no frame
// is delivered (a capture that never completes).
void hang_start(bool hang);
// Test control: while set, running streams deliver no sample at all, not even idle ones
// (a capture service that stopped delivering without saying so).
void stall_delivery(bool stall);
// Test control: while set, a configuration change does not make a still screen deliver a new
// picture, and a running stream keeps the pointer setting it started with: a new pointer
// setting shows only in a stream started after it, the worst a capture service may do.
void keep_still_on_reconfigure(bool keep);
} // namespace macsim::sck
