#pragma once
// The bridge to the screen-capture service. SCVideo describes what is captured (one display,
// or one window alone), at which size, frame interval, pixel format and colour matrix, and
// whether the pointer is drawn; each capture() starts one SCVideoStream, which hands every
// complete frame to a handler and signals once it has ended. A process-wide exclusion keeps
// chosen windows out of every running and future display capture.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <CoreMedia/CoreMedia.h>
#include <CoreVideo/CoreVideo.h>
#include <QuartzDisplayServices/QuartzDisplayServices.h>

#include "core/wait_clock.h"
#include "video/video_colorspace.h"

class SCContentFilter;
class SCDisplay;
class SCVideoStream;

namespace platf {

// Signalled once; waits may be bounded.
class completion_signal_t {
public:
  explicit completion_signal_t(
      std::shared_ptr<util::wait_clock_t> clock = util::steady_wait_clock())
      : m_clock{std::move(clock)} {}
  void signal();
  void wait();
  // False when the signal did not come within the time.
  bool wait_for(std::chrono::milliseconds timeout);

private:
  std::shared_ptr<util::wait_clock_t> m_clock;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_signalled = false;
};

namespace sck {

enum class exclusion_owner_e { coach_overlay = 0, app = 1 };

struct window_owner_t {
  bool found = false;
  std::string bundle_id;
};

bool is_native_pixel_format(unsigned format);
unsigned capture_pixel_format(unsigned format);
CFStringRef color_matrix(video::colorspace_e colorspace);
std::chrono::steady_clock::time_point capture_time(std::int64_t pts_ns, std::int64_t host_ns,
                                                   std::chrono::steady_clock::time_point now);
bool set_exclusion(exclusion_owner_e owner, const std::vector<std::uint32_t>& ids);
bool exclusion_intact();
window_owner_t window_owner(std::uint32_t id);

} // namespace sck
} // namespace platf

// Frame handler: a delivered sample buffer; returns whether the stream goes on.
using sc_frame_handler_t = std::function<bool(CMSampleBufferRef)>;
// Idle handler: a sample without a new picture (a still screen); returns whether the stream
// goes on.
using sc_idle_handler_t = std::function<bool()>;

class SCVideo {
public:
  static std::shared_ptr<SCVideo> initWithDisplay(std::uint32_t display_id, int frame_rate);
  static std::shared_ptr<SCVideo> initWithWindow(std::uint32_t window_id, int frame_rate);
  ~SCVideo();

  // The stream's completion signal, or none when it could not be started. Samples without a
  // picture go to `on_idle` when one is given, and are dropped otherwise.
  std::shared_ptr<platf::completion_signal_t> capture(sc_frame_handler_t handler,
                                                      sc_idle_handler_t on_idle = {});
  // Whether the stream of this completion signal has shown life (its start was confirmed,
  // or a sample came) within the last `within`. Another capture on the same source (a
  // probe for one frame) runs a stream of its own and says nothing about this one.
  bool runningIsLive(const platf::completion_signal_t& signal, std::chrono::milliseconds within);
  // Ends the stream of this completion signal (the signal follows).
  void abandonRunning(const platf::completion_signal_t& signal);
  void setShowsCursor(bool shows);
  // The clock that the waits for the streams started from now on, and their signs of life,
  // are measured on.
  void setClock(std::shared_ptr<util::wait_clock_t> clock);
  bool streamFailed() const { return m_failed->load(); }
  // The size the source opened with, which the streams deliver while no consumer asks for one.
  void setFrameWidth(int width, int height);
  // A consumer's encoder asks for its frame size, and lets go of it. The one capture serves
  // every consumer of the source, so the streams deliver the largest size still asked for,
  // whoever asked last, and each encoder scales that down to its own: a small rendition must
  // not shrink a viewer's picture. Running streams grow to a larger size from their next
  // frame; a smaller one waits for the next stream. Calls with true and false pair up.
  void keepFrameSize(int width, int height, bool keep);
  // A consumer that shows a part of the source takes it out of the whole picture itself, as
  // the one capture serves every consumer; while any consumer keeps it so, the streams deliver
  // the source at its own size (not a frame size asked for), so that the part is scaled only
  // once. Running streams take it from their next frame. Calls with true and false pair up.
  void keepNativeSize(bool keep);
  void setPixelFormat(unsigned format);
  void setColorMatrix(CFStringRef matrix);

  std::uint32_t displayID() const { return m_displayID; }
  unsigned pixelFormat() const;
  int frameWidth() const;
  int frameHeight() const;
  CFStringRef colorMatrix() const;
  CMTime minFrameDuration() const { return m_minFrameDuration; }

private:
  SCVideo() = default;

  std::shared_ptr<SCContentFilter> m_filter;
  std::shared_ptr<SCDisplay> m_display;
  std::shared_ptr<std::atomic<bool>> m_failed = std::make_shared<std::atomic<bool>>(false);
  // The stream of a completion signal, while it exists; drops the streams that are gone.
  std::shared_ptr<SCVideoStream> streamOf(const platf::completion_signal_t& signal);
  // What the streams deliver now; under m_mutex.
  std::pair<int, int> deliveredSize() const;
  // Tells the running streams, under m_mutex, and hands them over to be let go of after it;
  // without `shrink`, a stream that delivers more stays as it is.
  void resizeStreams(std::vector<std::shared_ptr<SCVideoStream>>& running, bool shrink);

  // m_showsCursor, m_nativeKeepers, m_askedSizes, m_running, m_streams, m_clock,
  // m_pixelFormat, m_frameWidth, m_frameHeight, m_colorMatrix
  mutable std::mutex m_mutex;
  std::shared_ptr<util::wait_clock_t> m_clock = util::steady_wait_clock();
  std::shared_ptr<SCVideoStream> m_running;
  std::vector<std::weak_ptr<SCVideoStream>> m_streams;
  bool m_showsCursor = true;
  int m_nativeKeepers = 0;
  // The frame sizes the consumers ask for, one entry for each ask.
  std::vector<std::pair<int, int>> m_askedSizes;
  std::uint32_t m_displayID = 0;
  unsigned m_pixelFormat = 0;
  int m_frameWidth = 0;
  int m_frameHeight = 0;
  // The source's own size in pixels.
  int m_nativeWidth = 0;
  int m_nativeHeight = 0;
  CFStringRef m_colorMatrix = nullptr;
  CMTime m_minFrameDuration{};
};
