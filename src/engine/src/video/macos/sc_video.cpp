// Screen-capture streams: what SCVideo asks of the capture service, each stream's frame
// filtering and conversion, and the process-wide list of windows kept out of capture.

#include "video/macos/sc_video.h"

#include <ScreenCaptureKit/ScreenCaptureKit.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <map>
#include <set>

#include "core/logging.h"
#include "video/macos/window_list.h"

namespace {

using namespace std::chrono_literals;

constexpr unsigned fourcc(const char (&code)[5]) {
  return macsim_fourcc(code);
}

// Shareable content, waiting for the reply at most 5 seconds.
std::shared_ptr<SCShareableContent> copy_shareable_content(bool on_screen_only) {
  struct reply_t {
    std::shared_ptr<SCShareableContent> content;
    platf::completion_signal_t done;
  };
  auto reply = std::make_shared<reply_t>();
  SCShareableContent::getShareableContentExcludingDesktopWindows(
      true, on_screen_only,
      [reply](std::shared_ptr<SCShareableContent> content, SCErrorRef problem) {
        if (problem) {
          TF_LOG(error) << "ScreenCaptureKit: shareable content unavailable: "
                        << problem->localizedDescription;
        }
        reply->content = std::move(content);
        reply->done.signal();
      });
  if (!reply->done.wait_for(5s)) {
    return nullptr;
  }
  return reply->content;
}

// The windows for the ids, in order; none unless every id is listed.
std::optional<std::vector<std::shared_ptr<SCWindow>>>
copy_windows(const std::vector<std::uint32_t>& ids) {
  std::vector<std::shared_ptr<SCWindow>> result;
  if (ids.empty()) {
    return result;
  }
  auto content = copy_shareable_content(false);
  if (!content) {
    return std::nullopt;
  }
  for (const auto id : ids) {
    auto found = std::find_if(content->windows.begin(), content->windows.end(),
                              [id](const auto& window) { return window->windowID == id; });
    if (found == content->windows.end()) {
      return std::nullopt;
    }
    result.push_back(*found);
  }
  return result;
}

struct exclusion_t {
  std::recursive_mutex mutex;
  std::map<platf::sck::exclusion_owner_e, std::vector<std::uint32_t>> windows_by_owner;
  std::vector<std::uint32_t> excluded;
  std::set<SCVideoStream*> streams;
  std::atomic<bool> intact{true};
};

exclusion_t& exclusion() {
  static exclusion_t state;
  return state;
}

AVPixelFormat av_format(OSType format) {
  switch (format) {
  case kCVPixelFormatType_32BGRA:
    return AV_PIX_FMT_BGRA;
  case kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange:
  case kCVPixelFormatType_420YpCbCr8BiPlanarFullRange:
    return AV_PIX_FMT_NV12;
  case kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange:
    return AV_PIX_FMT_P010LE;
  default:
    return AV_PIX_FMT_NONE;
  }
}

// Converts delivered frames into the consumer's format, in place of the hardware pixel
// transfer session; the scaling context is kept until the size changes.
class pixel_transfer_t {
public:
  explicit pixel_transfer_t(CFStringRef matrix) : m_matrix{matrix} {}
  ~pixel_transfer_t() { sws_freeContext(m_context); }

  CVPixelBufferRef transfer(CVPixelBufferRef source, OSType target) {
    const auto width = static_cast<int>(CVPixelBufferGetWidth(source));
    const auto height = static_cast<int>(CVPixelBufferGetHeight(source));
    const auto from = av_format(CVPixelBufferGetPixelFormatType(source));
    const auto to = av_format(target);
    if (from == AV_PIX_FMT_NONE || to == AV_PIX_FMT_NONE) {
      return nullptr;
    }
    CVPixelBufferRef result = nullptr;
    if (CVPixelBufferCreate(nullptr, static_cast<std::size_t>(width),
                            static_cast<std::size_t>(height), target, nullptr,
                            &result) != kCVReturnSuccess) {
      return nullptr;
    }
    m_context = sws_getCachedContext(m_context, width, height, from, width, height, to, SWS_POINT,
                                     nullptr, nullptr, nullptr);
    if (m_context == nullptr) {
      CVPixelBufferRelease(result);
      return nullptr;
    }
    const int space = m_matrix == kCVImageBufferYCbCrMatrix_ITU_R_601_4  ? SWS_CS_ITU601
                      : m_matrix == kCVImageBufferYCbCrMatrix_ITU_R_2020 ? SWS_CS_BT2020
                                                                         : SWS_CS_ITU709;
    sws_setColorspaceDetails(m_context, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                             sws_getCoefficients(space), 0, 0, 1 << 16, 1 << 16);
    const std::uint8_t* in[4] = {};
    int in_stride[4] = {};
    std::uint8_t* out[4] = {};
    int out_stride[4] = {};
    auto planes = [](CVPixelBufferRef buffer, auto* data, int* stride) {
      const std::size_t count =
          CVPixelBufferIsPlanar(buffer) ? CVPixelBufferGetPlaneCount(buffer) : 1;
      for (std::size_t i = 0; i < count && i < 4; ++i) {
        data[i] = static_cast<std::uint8_t*>(CVPixelBufferIsPlanar(buffer)
                                                 ? CVPixelBufferGetBaseAddressOfPlane(buffer, i)
                                                 : CVPixelBufferGetBaseAddress(buffer));
        stride[i] = static_cast<int>(CVPixelBufferIsPlanar(buffer)
                                         ? CVPixelBufferGetBytesPerRowOfPlane(buffer, i)
                                         : CVPixelBufferGetBytesPerRow(buffer));
      }
    };
    planes(source, in, in_stride);
    planes(result, out, out_stride);
    sws_scale(m_context, in, in_stride, 0, height, out, out_stride);
    return result;
  }

private:
  CFStringRef m_matrix;
  SwsContext* m_context = nullptr;
};

} // namespace

// One running capture: the service's output receiver and delegate.
class SCVideoStream final : public SCStreamOutput,
                            public SCStreamDelegate,
                            public std::enable_shared_from_this<SCVideoStream> {
public:
  static std::shared_ptr<SCVideoStream> initWithFilter(std::shared_ptr<SCContentFilter> filter,
                                                       const SCStreamConfiguration& configuration,
                                                       std::shared_ptr<SCDisplay> display,
                                                       unsigned target_format, CFStringRef matrix,
                                                       std::shared_ptr<std::atomic<bool>> failed,
                                                       std::shared_ptr<util::wait_clock_t> clock,
                                                       sc_frame_handler_t callback,
                                                       sc_idle_handler_t on_idle) {
    auto stream = std::shared_ptr<SCVideoStream>(new SCVideoStream);
    stream->m_callback = std::move(callback);
    stream->m_on_idle = std::move(on_idle);
    stream->m_clock = clock;
    stream->m_signal = std::make_shared<platf::completion_signal_t>(std::move(clock));
    stream->m_failed = std::move(failed);
    stream->m_display = std::move(display);
    stream->m_targetFormat = target_format;
    if (target_format != configuration.pixelFormat) {
      stream->m_transfer = std::make_unique<pixel_transfer_t>(matrix);
    }
    stream->m_configuration = configuration;
    stream->m_stream = std::make_shared<SCStream>(std::move(filter), configuration,
                                                  std::weak_ptr<SCStreamDelegate>(stream));
    return stream;
  }

  std::shared_ptr<platf::completion_signal_t> start() {
    SCErrorRef problem;
    if (!m_stream->addStreamOutput(weak_from_this(), SCStreamOutputType::screen,
                                   "videoCaptureQueue", &problem)) {
      TF_LOG(error) << "ScreenCaptureKit: unable to add stream output: "
                    << (problem ? problem->localizedDescription : "unknown error");
      return nullptr;
    }
    m_self = shared_from_this();
    if (m_display) {
      std::lock_guard lock{exclusion().mutex};
      exclusion().streams.insert(this);
    }
    std::weak_ptr<SCVideoStream> weak = weak_from_this();
    m_stream->startCapture([weak](SCErrorRef problem) {
      if (!problem) {
        if (auto self = weak.lock()) {
          self->showed_life();
        }
        return;
      }
      TF_LOG(error) << "ScreenCaptureKit: capture did not start: " << problem->localizedDescription;
      if (auto self = weak.lock()) {
        self->stopped(true);
      }
    });
    return m_signal;
  }

  void showCursor(bool shows) {
    std::lock_guard lock{m_mutex};
    if (m_finished || m_configuration.showsCursor == shows) {
      return;
    }
    m_configuration.showsCursor = shows;
    m_stream->updateConfiguration(m_configuration, [](SCErrorRef problem) {
      if (problem) {
        TF_LOG(warning) << "ScreenCaptureKit: cursor setting not applied: "
                        << problem->localizedDescription;
      }
    });
  }

  // Delivers frames of this size from the next one on; without `shrink`, only when it is
  // larger than what the stream delivers.
  void resize(std::size_t width, std::size_t height, bool shrink) {
    std::lock_guard lock{m_mutex};
    if (m_finished || (width == m_configuration.width && height == m_configuration.height) ||
        (!shrink && width * height <= m_configuration.width * m_configuration.height)) {
      return;
    }
    m_configuration.width = width;
    m_configuration.height = height;
    m_stream->updateConfiguration(m_configuration, [](SCErrorRef problem) {
      if (problem) {
        TF_LOG(warning) << "ScreenCaptureKit: the capture's new size is not applied: "
                        << problem->localizedDescription;
      }
    });
  }

  bool excludeWindows(const std::vector<std::shared_ptr<SCWindow>>& windows) {
    if (!m_display) {
      return true;
    }
    auto filter = SCContentFilter::initWithDisplay(m_display, windows);
    auto done = std::make_shared<platf::completion_signal_t>();
    auto ok = std::make_shared<std::atomic<bool>>(false);
    m_stream->updateContentFilter(filter, [done, ok](SCErrorRef problem) {
      if (problem) {
        TF_LOG(error) << "ScreenCaptureKit: filter update failed: "
                      << problem->localizedDescription;
      } else {
        *ok = true;
      }
      done->signal();
    });
    return done->wait_for(2s) && ok->load();
  }

  void finish() {
    {
      std::lock_guard lock{m_mutex};
      if (m_finished) {
        return;
      }
      m_finished = true;
    }
    std::weak_ptr<SCVideoStream> weak = weak_from_this();
    m_stream->stopCapture([weak](SCErrorRef) {
      if (auto self = weak.lock()) {
        self->detachAndSignal();
      }
    });
  }

  void stopped(bool failed) {
    {
      std::lock_guard lock{m_mutex};
      if (m_finished) {
        return;
      }
      m_finished = true;
    }
    if (failed) {
      *m_failed = true;
    }
    detachAndSignal();
  }

  void streamDidStopWithError(SCStream&, const SCError& problem) override {
    TF_LOG(error) << "ScreenCaptureKit: capture stopped: "
                  << (problem.localizedDescription.empty() ? "unknown error"
                                                           : problem.localizedDescription);
    stopped(true);
  }

  void streamDidOutputSampleBuffer(SCStream&, CMSampleBufferRef sample,
                                   SCStreamOutputType type) override {
    if (type != SCStreamOutputType::screen) {
      return;
    }
    showed_life();
    {
      std::lock_guard lock{m_mutex};
      if (m_finished) {
        return;
      }
    }
    CFArrayRef attachments = CMSampleBufferGetSampleAttachmentsArray(sample, false);
    if (attachments == nullptr || CFArrayGetCount(attachments) < 1) {
      return;
    }
    const auto* info = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(attachments, 0));
    const auto* status =
        static_cast<CFNumberRef>(CFDictionaryGetValue(info, SCStreamFrameInfoStatus));
    std::int32_t value = -1;
    if (status == nullptr || !CFNumberGetValue(status, kCFNumberSInt32Type, &value) ||
        value != static_cast<std::int32_t>(SCFrameStatus::complete) ||
        SCSampleBufferGetImageBuffer(sample) == nullptr) {
      // A still screen sends only these: without asking here, a stream whose consumers have
      // all gone would run on until the screen changes.
      if (m_on_idle && !m_on_idle()) {
        finish();
      }
      return;
    }
    CMSampleBufferRef buffer = sample;
    CMSampleBufferRef converted = nullptr;
    if (m_transfer) {
      converted = convert(sample);
      if (converted == nullptr) {
        TF_LOG(warning) << "ScreenCaptureKit: dropping a frame that could not be converted";
        return;
      }
      buffer = converted;
    }
    const bool go_on = m_callback(buffer);
    if (converted != nullptr) {
      CFRelease(converted);
    }
    if (!go_on) {
      finish();
    }
  }

  ~SCVideoStream() override = default;

  // The service confirmed the start or delivered a sample (idle ones too: a still screen
  // still gets them).
  void showed_life() { m_last_life = m_clock->now().time_since_epoch().count(); }

  bool showed_life_within(std::chrono::milliseconds within) const {
    const auto last = m_last_life.load();
    if (last == 0) {
      return false;
    }
    const std::chrono::steady_clock::time_point at{std::chrono::steady_clock::duration{last}};
    return m_clock->now() - at < within;
  }

private:
  SCVideoStream() = default;

  CMSampleBufferRef convert(CMSampleBufferRef sample) {
    CVPixelBufferRef image = SCSampleBufferGetImageBuffer(sample);
    CVPixelBufferRef result = m_transfer->transfer(image, m_targetFormat);
    if (result == nullptr) {
      return nullptr;
    }
    CMSampleTimingInfo timing{};
    timing.presentationTimeStamp = CMSampleBufferGetPresentationTimeStamp(sample);
    timing.duration = kCMTimeInvalid;
    timing.decodeTimeStamp = kCMTimeInvalid;
    CMSampleBufferRef wrapped = nullptr;
    SCSampleBufferCreateReadyWithImageBuffer(result, &timing, &wrapped);
    CVPixelBufferRelease(result);
    return wrapped;
  }

  void detachAndSignal() {
    if (m_display) {
      std::lock_guard lock{exclusion().mutex};
      exclusion().streams.erase(this);
    }
    m_stream->removeStreamOutput(SCStreamOutputType::screen, nullptr);
    m_signal->signal();
    // The last reference may be this one; keep the object until the call returns.
    auto keep = std::move(m_self);
  }

  friend class SCVideo;

  sc_frame_handler_t m_callback;
  sc_idle_handler_t m_on_idle;
  std::shared_ptr<util::wait_clock_t> m_clock;
  std::shared_ptr<platf::completion_signal_t> m_signal;
  std::shared_ptr<SCStream> m_stream;
  std::shared_ptr<std::atomic<bool>> m_failed;
  std::shared_ptr<SCDisplay> m_display;
  unsigned m_targetFormat = 0;
  std::unique_ptr<pixel_transfer_t> m_transfer;
  std::mutex m_mutex; // m_finished, m_configuration
  bool m_finished = false;
  SCStreamConfiguration m_configuration;
  std::shared_ptr<SCVideoStream> m_self;
  // When the service last reported the start or delivered a sample (ticks of m_clock, 0:
  // never).
  std::atomic<std::chrono::steady_clock::rep> m_last_life{0};
};

namespace platf {

void completion_signal_t::signal() {
  {
    std::lock_guard lock{m_mutex};
    m_signalled = true;
  }
  m_cv.notify_all();
}

void completion_signal_t::wait() {
  std::unique_lock lock{m_mutex};
  m_cv.wait(lock, [this] { return m_signalled; });
}

bool completion_signal_t::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock{m_mutex};
  return m_clock->wait_until(lock, m_cv, m_clock->now() + timeout,
                             [this] { return m_signalled; });
}

namespace sck {

bool is_native_pixel_format(unsigned format) {
  return format == fourcc("420f") || format == fourcc("420v") || format == fourcc("BGRA") ||
         format == fourcc("l10r");
}

unsigned capture_pixel_format(unsigned format) {
  if (is_native_pixel_format(format)) {
    return format;
  }
  if (format == fourcc("xf20") || format == fourcc("x420")) {
    return fourcc("l10r");
  }
  return fourcc("BGRA");
}

CFStringRef color_matrix(video::colorspace_e colorspace) {
  switch (colorspace) {
  case video::colorspace_e::sdr_rec601:
    return kCVImageBufferYCbCrMatrix_ITU_R_601_4;
  case video::colorspace_e::sdr_bt2020:
  case video::colorspace_e::hdr_bt2020_pq:
    return kCVImageBufferYCbCrMatrix_ITU_R_2020;
  default:
    return kCVImageBufferYCbCrMatrix_ITU_R_709_2;
  }
}

std::chrono::steady_clock::time_point capture_time(std::int64_t pts_ns, std::int64_t host_ns,
                                                   std::chrono::steady_clock::time_point now) {
  if (pts_ns <= 0) {
    return now;
  }
  const std::int64_t age = host_ns - pts_ns;
  if (age >= 0 && age <= 1'000'000'000) {
    return now - std::chrono::nanoseconds(age);
  }
  return now;
}

bool set_exclusion(exclusion_owner_e owner, const std::vector<std::uint32_t>& ids) {
  auto& state = exclusion();
  std::vector<std::uint32_t> excluded;
  std::vector<std::shared_ptr<SCVideoStream>> streams;
  {
    std::lock_guard lock{state.mutex};
    state.windows_by_owner[owner] = ids;
    std::vector<std::uint32_t> all;
    for (const auto& [_, list] : state.windows_by_owner) {
      all.insert(all.end(), list.begin(), list.end());
    }
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    state.excluded = all;
    excluded = all;
    for (auto* stream : state.streams) {
      if (auto held = stream->weak_from_this().lock()) {
        streams.push_back(std::move(held));
      }
    }
  }
  bool result = true;
  if (auto windows = copy_windows(excluded)) {
    for (const auto& stream : streams) {
      result = stream->excludeWindows(*windows) && result;
    }
  } else {
    TF_LOG(warning) << "ScreenCaptureKit: the windows to leave out of capture are not listed";
    result = false;
  }
  state.intact = result;
  return result;
}

bool exclusion_intact() {
  return exclusion().intact.load();
}

window_owner_t window_owner(std::uint32_t id) {
  window_owner_t owner;
  auto content = copy_shareable_content(false);
  if (!content) {
    return owner;
  }
  for (const auto& window : content->windows) {
    if (window->windowID == id) {
      owner.found = true;
      if (window->owningApplication) {
        owner.bundle_id = window->owningApplication->bundleIdentifier;
      }
      break;
    }
  }
  return owner;
}

} // namespace sck
} // namespace platf

std::shared_ptr<SCVideo> SCVideo::initWithDisplay(std::uint32_t display_id, int frame_rate) {
  CGDisplayModeRef mode = CGDisplayCopyDisplayMode(display_id);
  if (mode == nullptr) {
    return nullptr;
  }
  auto video = std::shared_ptr<SCVideo>(new SCVideo);
  video->m_displayID = display_id;
  video->m_pixelFormat = fourcc("BGRA");
  video->m_frameWidth = static_cast<int>(CGDisplayModeGetPixelWidth(mode));
  video->m_frameHeight = static_cast<int>(CGDisplayModeGetPixelHeight(mode));
  video->m_nativeWidth = video->m_frameWidth;
  video->m_nativeHeight = video->m_frameHeight;
  CGDisplayModeRelease(mode);
  video->m_minFrameDuration = CMTimeMake(1, std::max(1, frame_rate));
  if (auto content = copy_shareable_content(true)) {
    for (const auto& display : content->displays) {
      if (display->displayID == display_id) {
        video->m_display = display;
        video->m_filter = SCContentFilter::initWithDisplay(display, {});
      }
    }
  }
  if (!video->m_display) {
    TF_LOG(error) << "ScreenCaptureKit: display " << display_id << " is not shareable";
    return nullptr;
  }
  return video;
}

std::shared_ptr<SCVideo> SCVideo::initWithWindow(std::uint32_t window_id, int frame_rate) {
  auto content = copy_shareable_content(false);
  std::shared_ptr<SCWindow> window;
  if (content) {
    for (const auto& candidate : content->windows) {
      if (candidate->windowID == window_id) {
        window = candidate;
        break;
      }
    }
  }
  if (!window) {
    TF_LOG(info) << "ScreenCaptureKit: window " << window_id << " is not shareable";
    return nullptr;
  }
  if (!window->isOnScreen) {
    TF_LOG(info) << "ScreenCaptureKit: window " << window_id << " is not on screen";
    return nullptr;
  }
  auto video = std::shared_ptr<SCVideo>(new SCVideo);
  video->m_filter = SCContentFilter::initWithDesktopIndependentWindow(window);
  const double scale =
      video->m_filter->pointPixelScale() > 0 ? video->m_filter->pointPixelScale() : 1.0;

  video->m_displayID = 0;
  video->m_pixelFormat = fourcc("BGRA");
  video->m_frameWidth =
      platf::macos_window::even_pixels(video->m_filter->contentRect().size.width, scale);
  video->m_frameHeight =
      platf::macos_window::even_pixels(video->m_filter->contentRect().size.height, scale);
  video->m_nativeWidth = video->m_frameWidth;
  video->m_nativeHeight = video->m_frameHeight;
  video->m_minFrameDuration = CMTimeMake(1, std::max(1, frame_rate));
  return video;
}

SCVideo::~SCVideo() = default;

std::shared_ptr<platf::completion_signal_t> SCVideo::capture(sc_frame_handler_t handler,
                                                             sc_idle_handler_t on_idle) {
  SCStreamConfiguration configuration;
  configuration.minimumFrameInterval = m_minFrameDuration;
  std::shared_ptr<util::wait_clock_t> clock;
  unsigned pixel_format = 0;
  CFStringRef color_matrix = nullptr;
  {
    std::lock_guard lock{m_mutex};
    const auto [width, height] = deliveredSize();
    configuration.width = static_cast<std::size_t>(width);
    configuration.height = static_cast<std::size_t>(height);
    pixel_format = m_pixelFormat;
    color_matrix = m_colorMatrix;
    configuration.showsCursor = m_showsCursor;
    clock = m_clock;
  }
  configuration.pixelFormat = platf::sck::capture_pixel_format(pixel_format);
  configuration.queueDepth = 6;
  configuration.colorMatrix = color_matrix;

  auto& state = exclusion();
  std::lock_guard exclusion_lock{state.mutex};
  auto filter = m_filter;
  if (m_display && !state.excluded.empty()) {
    if (auto windows = copy_windows(state.excluded)) {
      filter = SCContentFilter::initWithDisplay(m_display, *windows);
    } else {
      TF_LOG(warning) << "ScreenCaptureKit: windows to leave out are not listed; the Coach overlay "
                         "stays hidden";
      state.intact = false;
    }
  }
  auto stream =
      SCVideoStream::initWithFilter(filter, configuration, m_display, pixel_format, color_matrix,
                                    m_failed, std::move(clock), std::move(handler),
                                    std::move(on_idle));
  if (!stream) {
    return nullptr;
  }
  auto signal = stream->start();
  if (signal) {
    std::lock_guard lock{m_mutex};
    m_running = stream;
    m_streams.push_back(stream);
    // Asked for while the stream started.
    const auto [width, height] = deliveredSize();
    stream->resize(static_cast<std::size_t>(width), static_cast<std::size_t>(height), true);
  }
  return signal;
}

void SCVideo::setClock(std::shared_ptr<util::wait_clock_t> clock) {
  std::lock_guard lock{m_mutex};
  m_clock = std::move(clock);
}

void SCVideo::setShowsCursor(bool shows) {
  std::vector<std::shared_ptr<SCVideoStream>> running;
  {
    std::lock_guard lock{m_mutex};
    m_showsCursor = shows;
    // Every stream still running: a probe started later must not take the setting away
    // from the stream that feeds the consumers.
    for (const auto& weak : m_streams) {
      if (auto stream = weak.lock()) {
        running.push_back(std::move(stream));
      }
    }
  }
  for (const auto& stream : running) {
    stream->showCursor(shows);
  }
}

std::shared_ptr<SCVideoStream> SCVideo::streamOf(const platf::completion_signal_t& signal) {
  std::lock_guard lock{m_mutex};
  std::shared_ptr<SCVideoStream> found;
  std::erase_if(m_streams, [&](const std::weak_ptr<SCVideoStream>& weak) {
    auto stream = weak.lock();
    if (!stream) {
      return true;
    }
    if (stream->m_signal.get() == &signal) {
      found = std::move(stream);
    }
    return false;
  });
  return found;
}

bool SCVideo::runningIsLive(const platf::completion_signal_t& signal,
                            std::chrono::milliseconds within) {
  const auto stream = streamOf(signal);
  return stream && stream->showed_life_within(within);
}

void SCVideo::abandonRunning(const platf::completion_signal_t& signal) {
  if (auto stream = streamOf(signal)) {
    stream->finish();
  }
}

std::pair<int, int> SCVideo::deliveredSize() const {
  if (m_nativeKeepers > 0) {
    return {m_nativeWidth, m_nativeHeight};
  }
  if (m_askedSizes.empty()) {
    return {m_frameWidth, m_frameHeight};
  }
  // The most pixels; of two as large, the wider.
  const auto larger = [](const std::pair<int, int>& a, const std::pair<int, int>& b) {
    const auto area = [](const std::pair<int, int>& s) {
      return static_cast<long long>(s.first) * s.second;
    };
    return std::pair{area(a), a.first} < std::pair{area(b), b.first};
  };
  return *std::max_element(m_askedSizes.begin(), m_askedSizes.end(), larger);
}

void SCVideo::resizeStreams(std::vector<std::shared_ptr<SCVideoStream>>& running, bool shrink) {
  const auto [width, height] = deliveredSize();
  for (const auto& weak : m_streams) {
    if (auto stream = weak.lock()) {
      stream->resize(static_cast<std::size_t>(width), static_cast<std::size_t>(height), shrink);
      running.push_back(std::move(stream));
    }
  }
}

void SCVideo::keepNativeSize(bool keep) {
  // Let go of after the lock: the last reference to a stream may be one of these.
  std::vector<std::shared_ptr<SCVideoStream>> running;
  // Told under the lock, so that the running streams follow the calls in their order.
  std::lock_guard lock{m_mutex};
  m_nativeKeepers = std::max(0, m_nativeKeepers + (keep ? 1 : -1));
  resizeStreams(running, true);
}

void SCVideo::keepFrameSize(int width, int height, bool keep) {
  std::vector<std::shared_ptr<SCVideoStream>> running;
  std::lock_guard lock{m_mutex};
  if (keep) {
    m_askedSizes.emplace_back(width, height);
    resizeStreams(running, false);
  } else if (const auto it = std::find(m_askedSizes.begin(), m_askedSizes.end(),
                                       std::pair{width, height});
             it != m_askedSizes.end()) {
    // The running streams keep their size: a consumer renewing its encoder gives its size up
    // just before it asks for it again, and the others would get smaller pictures between.
    m_askedSizes.erase(it);
  }
}

void SCVideo::setFrameWidth(int width, int height) {
  std::lock_guard lock{m_mutex};
  m_frameWidth = width;
  m_frameHeight = height;
}

void SCVideo::setPixelFormat(unsigned format) {
  std::lock_guard lock{m_mutex};
  m_pixelFormat = format;
}

void SCVideo::setColorMatrix(CFStringRef matrix) {
  std::lock_guard lock{m_mutex};
  m_colorMatrix = matrix;
}

unsigned SCVideo::pixelFormat() const {
  std::lock_guard lock{m_mutex};
  return m_pixelFormat;
}

int SCVideo::frameWidth() const {
  std::lock_guard lock{m_mutex};
  return m_frameWidth;
}

int SCVideo::frameHeight() const {
  std::lock_guard lock{m_mutex};
  return m_frameHeight;
}

CFStringRef SCVideo::colorMatrix() const {
  std::lock_guard lock{m_mutex};
  return m_colorMatrix;
}
