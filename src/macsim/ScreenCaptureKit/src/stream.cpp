// Streams: one serial thread per running stream grabs the content at the configured
// interval, scales and converts it into a pixel buffer of the configured format and hands
// it to the output as a sample buffer with a frame status.

#include <ScreenCaptureKit/ScreenCaptureKit.h>

#include "converter.h"
#include "frame_source.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <thread>

const CFStringRef SCStreamFrameInfoStatus = macsim_CFConstantString("SCStreamUpdateFrameStatus");

namespace macsim::sck {
namespace {

std::mutex control_mutex;
std::optional<SCFrameStatus> forced_status;
std::atomic<bool> hanging{false};
std::atomic<bool> stalled{false};
std::atomic<bool> still_on_reconfigure{false};

// Where the image buffer of a screen sample lives: in the sample's attachments.
const CFStringRef image_buffer_key = macsim_CFConstantString("macsim.SCStreamImageBuffer");

std::optional<SCFrameStatus> forcedStatus() {
  std::lock_guard lock{control_mutex};
  return forced_status;
}

} // namespace

// Samples are stamped on the host clock (the steady clock here).
CMSampleBufferRef makeSample(CVPixelBufferRef image, SCFrameStatus status,
                             const CMSampleTimingInfo* given_timing = nullptr) {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  CMSampleTimingInfo timing{};
  timing.presentationTimeStamp =
      CMTimeMake(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(), 1000000000);
  timing.decodeTimeStamp = kCMTimeInvalid;
  timing.duration = kCMTimeInvalid;
  if (given_timing != nullptr) {
    timing = *given_timing;
  }
  CMSampleBufferRef sample = nullptr;
  if (CMSampleBufferCreateReady(nullptr, nullptr, nullptr, 1, 1, &timing, 0, nullptr, &sample) !=
      noErr) {
    return nullptr;
  }
  CFArrayRef attachments = CMSampleBufferGetSampleAttachmentsArray(sample, true);
  auto* info = static_cast<CFMutableDictionaryRef>(
      const_cast<void*>(CFArrayGetValueAtIndex(attachments, 0)));
  const auto value = static_cast<std::int32_t>(status);
  CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
  CFDictionarySetValue(info, SCStreamFrameInfoStatus, number);
  CFRelease(number);
  if (image != nullptr) {
    CFDictionarySetValue(info, image_buffer_key, image);
  }
  return sample;
}

void force_frame_status(std::optional<SCFrameStatus> status) {
  std::lock_guard lock{control_mutex};
  forced_status = status;
}

void hang_start(bool hang) {
  hanging = hang;
}

void stall_delivery(bool stall) {
  stalled = stall;
}

void keep_still_on_reconfigure(bool keep) {
  still_on_reconfigure = keep;
}

} // namespace macsim::sck

CVImageBufferRef SCSampleBufferGetImageBuffer(CMSampleBufferRef sample) {
  CFArrayRef attachments = CMSampleBufferGetSampleAttachmentsArray(sample, false);
  if (attachments == nullptr || CFArrayGetCount(attachments) < 1) {
    return nullptr;
  }
  const auto* info = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(attachments, 0));
  return static_cast<CVImageBufferRef>(
      const_cast<void*>(CFDictionaryGetValue(info, macsim::sck::image_buffer_key)));
}

OSStatus SCSampleBufferCreateReadyWithImageBuffer(CVImageBufferRef image,
                                                  const CMSampleTimingInfo* timing,
                                                  CMSampleBufferRef* sample_out) {
  if (image == nullptr || sample_out == nullptr) {
    return kCMSampleBufferError_RequiredParameterMissing;
  }
  *sample_out = macsim::sck::makeSample(image, SCFrameStatus::complete, timing);
  return *sample_out != nullptr ? noErr : kCMSampleBufferError_RequiredParameterMissing;
}

struct SCStream::state_t {
  std::mutex mutex;
  std::condition_variable wake;
  std::shared_ptr<SCContentFilter> filter;
  SCStreamConfiguration configuration;
  std::weak_ptr<SCStreamDelegate> delegate;
  std::weak_ptr<SCStreamOutput> output;
  std::string queue_label;
  bool filter_changed = false;
  bool configuration_changed = false;
  bool started = false;
  bool stop = false;
  completion_t on_stopped;
  std::thread worker;
  SCStream* owner = nullptr;

  void run(completion_t started_handler);
};

namespace {

// The part of the picture inside the configuration's source rectangle (this desktop has one
// pixel a point), or all of it for an empty rectangle or one outside the picture.
macsim::sck::bgra_view_t source_part(const macsim::sck::bgra_view_t& view, const CGRect& rect) {
  if (rect.size.width < 1 || rect.size.height < 1) {
    return view;
  }
  const int x0 = std::clamp(static_cast<int>(std::lround(rect.origin.x)), 0, view.width);
  const int y0 = std::clamp(static_cast<int>(std::lround(rect.origin.y)), 0, view.height);
  const int x1 =
      std::clamp(static_cast<int>(std::lround(rect.origin.x + rect.size.width)), 0, view.width);
  const int y1 =
      std::clamp(static_cast<int>(std::lround(rect.origin.y + rect.size.height)), 0, view.height);
  if (x1 - x0 < 2 || y1 - y0 < 2) {
    return view;
  }
  return {view.data + static_cast<std::ptrdiff_t>(y0) * view.stride +
              static_cast<std::ptrdiff_t>(x0) * 4,
          x1 - x0, y1 - y0, view.stride};
}

} // namespace

void SCStream::state_t::run(completion_t started_handler) {
  if (!queue_label.empty()) {
    pthread_setname_np(pthread_self(), queue_label.substr(0, 15).c_str());
  }
  std::unique_ptr<macsim::sck::frame_source_t> source;
  {
    std::shared_ptr<SCContentFilter> current;
    {
      std::lock_guard lock{mutex};
      current = filter;
      filter_changed = true;
    }
    if (current->window()) {
      source = macsim::sck::make_window_source(current->window()->windowID);
    } else if (current->display()) {
      source = macsim::sck::make_display_source(current->display()->displayID);
    }
  }
  if (!source) {
    if (started_handler) {
      started_handler(SCError{SCStreamErrorNoCaptureSource, "The content is no longer available"});
    }
    std::lock_guard lock{mutex};
    stop = true;
    return;
  }
  if (started_handler) {
    started_handler(std::nullopt);
  }

  macsim::sck::converter_t converter;
  bool started_with_cursor = true;
  {
    std::lock_guard lock{mutex};
    started_with_cursor = configuration.showsCursor;
  }
  auto next = std::chrono::steady_clock::now();
  std::optional<SCError> failure;
  for (;;) {
    SCStreamConfiguration config;
    {
      std::unique_lock lock{mutex};
      wake.wait_until(lock, next, [&] { return stop; });
      if (stop) {
        break;
      }
      config = configuration;
      if (configuration_changed) {
        // A new size, format or pointer setting is delivered even while the screen is still.
        if (!macsim::sck::still_on_reconfigure) {
          source->invalidate();
        }
        configuration_changed = false;
      }
      if (filter_changed) {
        std::vector<std::uint32_t> excluded;
        for (const auto& window : filter->excludedWindows()) {
          excluded.push_back(window->windowID);
        }
        source->set_excluded(std::move(excluded));
        filter_changed = false;
      }
    }
    const double interval = CMTIME_IS_VALID(config.minimumFrameInterval)
                                ? CMTimeGetSeconds(config.minimumFrameInterval)
                                : 1.0 / 60.0;
    next = std::max(next + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(interval)),
                    std::chrono::steady_clock::now());

    CMSampleBufferRef sample = nullptr;
    if (const auto forced = macsim::sck::forcedStatus()) {
      sample = macsim::sck::makeSample(nullptr, *forced);
    } else {
      macsim::sck::bgra_view_t view;
      const auto result = source->grab(
          view, macsim::sck::still_on_reconfigure ? started_with_cursor : config.showsCursor);
      if (result == macsim::sck::grab_e::failed) {
        failure = SCError{SCStreamErrorNoCaptureSource, "The captured content went away"};
        break;
      }
      if (result == macsim::sck::grab_e::idle) {
        sample = macsim::sck::makeSample(nullptr, SCFrameStatus::idle);
      } else {
        view = source_part(view, config.sourceRect);
        const std::size_t width = config.width != 0 ? config.width : view.width;
        const std::size_t height = config.height != 0 ? config.height : view.height;
        CVPixelBufferRef image =
            converter.convert(view, width, height, config.pixelFormat, config.colorMatrix);
        if (image == nullptr) {
          failure = SCError{SCStreamErrorFailedToStart, "The pixel format is not supported"};
          break;
        }
        sample = macsim::sck::makeSample(image, SCFrameStatus::complete);
        CVPixelBufferRelease(image);
      }
    }
    std::shared_ptr<SCStreamOutput> receiver;
    SCStream* stream = nullptr;
    {
      std::lock_guard lock{mutex};
      receiver = stop ? nullptr : output.lock();
      stream = owner;
    }
    if (receiver && sample != nullptr && !macsim::sck::stalled) {
      receiver->streamDidOutputSampleBuffer(*stream, sample, SCStreamOutputType::screen);
    }
    if (sample != nullptr) {
      CFRelease(sample);
    }
  }

  completion_t stopped;
  std::shared_ptr<SCStreamDelegate> delegate_now;
  SCStream* stream = nullptr;
  {
    std::lock_guard lock{mutex};
    stopped = std::move(on_stopped);
    on_stopped = nullptr;
    delegate_now = (failure && !stop) ? delegate.lock() : nullptr;
    stop = true;
    stream = owner;
  }
  if (delegate_now && stream != nullptr) {
    delegate_now->streamDidStopWithError(*stream, *failure);
  }
  if (stopped) {
    stopped(std::nullopt);
  }
}

SCStream::SCStream(std::shared_ptr<SCContentFilter> filter,
                   const SCStreamConfiguration& configuration,
                   std::weak_ptr<SCStreamDelegate> delegate)
    : m_state{std::make_shared<state_t>()} {
  m_state->filter = std::move(filter);
  m_state->configuration = configuration;
  m_state->delegate = std::move(delegate);
  m_state->owner = this;
}

SCStream::~SCStream() {
  std::thread worker;
  {
    std::lock_guard lock{m_state->mutex};
    m_state->stop = true;
    m_state->owner = nullptr;
    worker = std::move(m_state->worker);
  }
  m_state->wake.notify_all();
  if (worker.joinable()) {
    if (worker.get_id() == std::this_thread::get_id()) {
      worker.detach(); // the last reference went inside one of our own callbacks
    } else {
      worker.join();
    }
  }
}

bool SCStream::addStreamOutput(std::weak_ptr<SCStreamOutput> output, SCStreamOutputType type,
                               const std::string& queue_label, SCErrorRef* error) {
  if (type != SCStreamOutputType::screen || output.expired()) {
    if (error != nullptr) {
      *error = SCError{SCStreamErrorFailedToStart, "Only screen output is available"};
    }
    return false;
  }
  std::lock_guard lock{m_state->mutex};
  m_state->output = std::move(output);
  m_state->queue_label = queue_label;
  return true;
}

bool SCStream::removeStreamOutput(SCStreamOutputType type, SCErrorRef* error) {
  if (type != SCStreamOutputType::screen) {
    if (error != nullptr) {
      *error = SCError{SCStreamErrorFailedToStart, "No such output"};
    }
    return false;
  }
  std::lock_guard lock{m_state->mutex};
  m_state->output.reset();
  return true;
}

void SCStream::startCapture(completion_t completion) {
  if (macsim::sck::hanging) {
    return; // test control: the start never completes
  }
  std::lock_guard lock{m_state->mutex};
  if (m_state->started || !m_state->filter) {
    if (completion) {
      std::thread{[completion = std::move(completion)] {
        completion(SCError{SCStreamErrorFailedToStart, "The stream was already started"});
      }}.detach();
    }
    return;
  }
  m_state->started = true;
  m_state->worker = std::thread{
      [state = m_state, completion = std::move(completion)] { state->run(completion); }};
}

void SCStream::stopCapture(completion_t completion) {
  bool running = false;
  {
    std::lock_guard lock{m_state->mutex};
    running = m_state->started && !m_state->stop;
    if (running) {
      m_state->on_stopped = std::move(completion);
      m_state->stop = true;
    }
  }
  m_state->wake.notify_all();
  if (!running && completion) {
    std::thread{[completion = std::move(completion)] {
      completion(SCError{SCStreamErrorAttemptToStopStreamState, "The stream is not running"});
    }}.detach();
  }
}

void SCStream::updateConfiguration(const SCStreamConfiguration& configuration,
                                   completion_t completion) {
  {
    std::lock_guard lock{m_state->mutex};
    m_state->configuration = configuration;
    m_state->configuration_changed = true;
  }
  if (completion) {
    completion(std::nullopt);
  }
}

void SCStream::updateContentFilter(std::shared_ptr<SCContentFilter> filter,
                                   completion_t completion) {
  if (!filter) {
    if (completion) {
      completion(SCError{SCStreamErrorFailedToStart, "No filter"});
    }
    return;
  }
  {
    std::lock_guard lock{m_state->mutex};
    m_state->filter = std::move(filter);
    m_state->filter_changed = true;
  }
  if (completion) {
    completion(std::nullopt);
  }
}
