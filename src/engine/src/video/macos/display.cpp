// Display and window capture sources: frames from the screen-capture stream, wrapped as
// images without copying, and the encode device that fits the chosen encoder.

#include "video/macos/av_display.h"

#include <CoreGraphics/CGScreenCaptureAccess.h>
#include <QuartzDisplayServices/QuartzDisplayServices.h>
#include <ScreenCaptureKit/ScreenCaptureKit.h>

#include <charconv>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "display/display_device.h"
#include "core/logging.h"
#include "core/utility.h"
#include "platform/common.h"
#include "video/macos/nv12_zero_device.h"
#include "video/macos/window_list.h"
#include "video/video.h"
#include "video/video_colorspace.h"

namespace platf {
namespace {

using namespace std::chrono_literals;

// A stream whose start is never confirmed, or that stops delivering anything (a platform
// fault), must not hold the capture thread or the encoder probe for ever. A live stream
// delivers samples even for a still screen (idle ones), so silence this long means a fault.
constexpr auto capture_completion_limit = 10s;

// Still samples that may pass after the cursor is to be painted in before the stream is
// started again for a picture with it.
constexpr int cursor_picture_samples = 5;

// Lets a capture that gives up on its stream return only once its frame handler can no
// longer touch the display or the caller's callbacks: the stream may call the handler
// after that (its stop is not confirmed in time), and such calls then do nothing.
class handler_gate_t {
public:
  // False once closed; otherwise the handler may run until leave().
  bool enter() {
    std::lock_guard lock{m_mutex};
    if (m_closed) {
      return false;
    }
    m_inside = true;
    return true;
  }

  void leave() {
    {
      std::lock_guard lock{m_mutex};
      m_inside = false;
    }
    m_idle.notify_all();
  }

  bool closed() {
    std::lock_guard lock{m_mutex};
    return m_closed;
  }

  // Refuses later calls and waits for the one under way.
  void close() {
    std::unique_lock lock{m_mutex};
    m_closed = true;
    m_idle.wait(lock, [this] { return !m_inside; });
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_idle;
  bool m_inside = false;
  bool m_closed = false;
};

// Runs body as one of the stream's handlers while the gate is open.
template <class F> auto gated(std::shared_ptr<handler_gate_t> gate, F body) {
  return [gate = std::move(gate), body = std::move(body)](auto... sample) mutable {
    if (!gate->enter()) {
      return false;
    }
    auto leave = util::fail_guard([&] { gate->leave(); });
    return body(sample...);
  };
}

// Waits for the stream's end; false when it never came to life within the limit, or fell
// silent for as long, in which case the stream is ended and the handler shut out.
bool wait_for_stream(SCVideo& capture, platf::completion_signal_t& signal,
                     handler_gate_t& gate, bool whole_stream) {
  while (!signal.wait_for(capture_completion_limit)) {
    if (whole_stream && capture.runningIsLive(signal, capture_completion_limit)) {
      continue;
    }
    TF_LOG(error)
        << "Screen capture did not complete within "
        << std::chrono::duration_cast<std::chrono::seconds>(capture_completion_limit).count()
        << " seconds";
    capture.abandonRunning(signal);
    gate.close();
    signal.wait_for(capture_completion_limit);
    return false;
  }
  return true;
}

// Holds an image's previous buffers until the image has been switched to new ones.
struct temp_retain_av_img_t {
  std::shared_ptr<av_sample_buf_t> sample_buffer;
  std::shared_ptr<av_pixel_buf_t> pixel_buffer;
  std::uint8_t* data;

  explicit temp_retain_av_img_t(av_img_t& img)
      : sample_buffer{std::move(img.sample_buffer)},
        pixel_buffer{std::move(img.pixel_buffer)}, data{img.data} {}
};

std::chrono::steady_clock::time_point frame_capture_time(CMSampleBufferRef sample) {
  const auto now = std::chrono::steady_clock::now();
  const CMTime pts = CMSampleBufferGetPresentationTimeStamp(sample);
  if ((pts.flags & 0x1D) != 0x01 || pts.timescale <= 0) {
    return now;
  }
  const auto pts_ns = static_cast<std::int64_t>(
      std::llround(static_cast<long double>(pts.value) * 1e9L / pts.timescale));
  // The host clock is the steady clock here.
  const auto host_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  return sck::capture_time(pts_ns, host_ns, now);
}

// Fills the image from one sample; false when the image is not ours or has no pixels.
bool fill_image(img_t& target, CMSampleBufferRef sample) {
  auto* img = dynamic_cast<av_img_t*>(&target);
  CVPixelBufferRef pixels = SCSampleBufferGetImageBuffer(sample);
  if (img == nullptr || pixels == nullptr) {
    return false;
  }
  auto sample_buffer = std::make_shared<av_sample_buf_t>(sample);
  auto pixel_buffer = std::make_shared<av_pixel_buf_t>(pixels);
  temp_retain_av_img_t previous{*img};
  img->sample_buffer = std::move(sample_buffer);
  img->pixel_buffer = std::move(pixel_buffer);
  img->data = img->pixel_buffer->data();
  img->width = static_cast<std::int32_t>(CVPixelBufferGetWidth(pixels));
  img->height = static_cast<std::int32_t>(CVPixelBufferGetHeight(pixels));
  img->row_pitch = static_cast<std::int32_t>(CVPixelBufferGetBytesPerRow(pixels));
  img->pixel_pitch = img->width != 0 ? img->row_pitch / img->width : 0;
  img->frame_timestamp = frame_capture_time(sample);
  return true;
}

// A decimal display id: digits only, within 32 bits.
std::optional<std::uint32_t> parse_display_id(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// The first display the display services list, which they list the main display as.
CGDirectDisplayID first_active_display() {
  CGDirectDisplayID id = kCGNullDirectDisplay;
  std::uint32_t count = 0;
  if (CGGetActiveDisplayList(1, &id, &count) != 0 || count == 0) {
    return kCGNullDirectDisplay;
  }
  return id;
}

void configure_format(SCVideo& capture, mem_type_e type, const video::config_t& config) {
  const auto colorspace = video::colorspace_from_client_config(config, false);
  capture.setColorMatrix(sck::color_matrix(colorspace.colorspace));
  if (type == mem_type_e::videotoolbox) {
    capture.setFrameWidth(config.width, config.height);
    capture.setPixelFormat(colorspace.bit_depth == 10
                               ? kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange
                               : kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
  }
}

} // namespace

capture_e av_display_t::capture(const push_captured_image_cb_t& push,
                                const pull_free_image_cb_t& pull, const std::atomic<bool>* cursor) {
  for (;;) {
    bool restart = false;
    const auto status = capture_stream(push, pull, cursor, restart);
    if (!restart) {
      return status;
    }
    // Ended only so that a new stream starts with a picture that has the cursor in it.
    TF_LOG(debug) << "Screen capture: starting the stream again for a picture with the cursor";
  }
}

capture_e av_display_t::capture_stream(const push_captured_image_cb_t& push,
                                       const pull_free_image_cb_t& pull,
                                       const std::atomic<bool>* cursor, bool& restart) {
  av_capture->setShowsCursor(*cursor);
  // Written by the frame handler; read here only after the completion signal.
  auto status = std::make_shared<capture_e>(capture_e::ok);
  auto frames = std::make_shared<int>(0);
  auto gate = std::make_shared<handler_gate_t>();
  // The cursor as the stream was last told, and the still samples since it was to be painted
  // in without a picture coming (-1: none owed). A still screen may bring no picture for a
  // new pointer setting, which would keep the cursor out of the video until the screen
  // changes; a new stream's first sample is a picture.
  auto cursor_state = std::make_shared<std::pair<bool, int>>(cursor->load(), -1);
  auto restart_wanted = std::make_shared<bool>(false);
  auto tell_cursor = [this, cursor, cursor_state] {
    const bool shows = *cursor;
    if (shows && !cursor_state->first) {
      cursor_state->second = 0;
    }
    cursor_state->first = shows;
    av_capture->setShowsCursor(shows);
  };
  auto signal = av_capture->capture(gated(
      gate, [this, push, pull, status, frames, gate, cursor_state,
             tell_cursor](CMSampleBufferRef sample) {
        if (window_id32 != 0 && ++*frames % 30 == 0 && window_resized()) {
          *status = capture_e::reinit;
          return false;
        }
        std::shared_ptr<img_t> img;
        if (!pull(img) || !img) {
          return false;
        }
        // Given up while waiting for a free image: the frame is not wanted any more.
        if (gate->closed() || !fill_image(*img, sample)) {
          return false;
        }
        cursor_state->second = -1;
        const bool go_on = push(std::move(img), true);
        if (go_on) {
          tell_cursor();
        }
        return go_on;
      }),
      // A still screen: no picture, but the consumers still say whether the stream goes on,
      // so a stop, a new consumer or a switch of source waits for no change on screen.
      gated(gate, [this, push, status, frames, cursor_state, restart_wanted, tell_cursor] {
        // A still window sends no pictures, so its samples count towards the next size check.
        if (window_id32 != 0 && ++*frames % 30 == 0 && window_resized()) {
          *status = capture_e::reinit;
          return false;
        }
        if (cursor_state->second >= 0 && ++cursor_state->second > cursor_picture_samples) {
          *restart_wanted = true;
          return false;
        }
        const bool go_on = push(nullptr, false);
        if (go_on) {
          tell_cursor();
        }
        return go_on;
      }));
  if (!signal) {
    return capture_e::error;
  }
  if (!wait_for_stream(*av_capture, *signal, *gate, true)) {
    return capture_e::error;
  }
  if (av_capture->streamFailed()) {
    return capture_e::reinit;
  }
  restart = *restart_wanted;
  return *status;
}

std::shared_ptr<img_t> av_display_t::alloc_img() {
  return std::make_shared<av_img_t>();
}

int av_display_t::dummy_img(img_t* img) {
  if (!is_screen_capture_allowed() || img == nullptr) {
    return 1;
  }
  auto gate = std::make_shared<handler_gate_t>();
  auto signal = av_capture->capture(gated(gate, [img](CMSampleBufferRef sample) {
    fill_image(*img, sample);
    return false;
  }));
  if (!signal) {
    return 1;
  }
  // A probe waits for one frame at most the limit, whatever the stream does.
  if (!wait_for_stream(*av_capture, *signal, *gate, false)) {
    return 1;
  }
  return av_capture->streamFailed() ? 1 : 0;
}

std::unique_ptr<avcodec_encode_device_t>
av_display_t::make_avcodec_encode_device(pix_fmt_e pix_fmt) {
  if (pix_fmt == pix_fmt_e::yuv420p) {
    av_capture->setPixelFormat(kCVPixelFormatType_32BGRA);
    return std::make_unique<avcodec_encode_device_t>();
  }
  if (pix_fmt == pix_fmt_e::nv12 || pix_fmt == pix_fmt_e::p010) {
    auto device = std::make_unique<nv12_zero_device>();
    device->init(av_capture.get(), pix_fmt, &av_display_t::setResolution,
                 &av_display_t::setPixelFormat);
    // The capture serves every consumer of the display: a device that crops takes its part
    // out of the whole picture, which the capture delivers at the display's own size for it.
    device->native_size_fn = [](void* display, bool keep) {
      static_cast<SCVideo*>(display)->keepNativeSize(keep);
    };
    return device;
  }
  TF_LOG(error) << "Unsupported Pixel Format.";
  return nullptr;
}

bool av_display_t::window_resized() const {
  const auto window = macos_window::find(window_id32);
  if (!window) {
    return true;
  }
  return std::lround(window->bounds.width) != std::lround(window_bounds.width) ||
         std::lround(window->bounds.height) != std::lround(window_bounds.height);
}

void av_display_t::setResolution(void* display, int width, int height, bool keep) {
  static_cast<SCVideo*>(display)->keepFrameSize(width, height, keep);
}

void av_display_t::setPixelFormat(void* display, unsigned format) {
  static_cast<SCVideo*>(display)->setPixelFormat(format);
}

std::shared_ptr<display_t> display(mem_type_e type, const std::string& output_name,
                                   const video::config_t& config) {
  if (type != mem_type_e::system && type != mem_type_e::videotoolbox) {
    TF_LOG(error) << "Could not initialize display with the given hw device type.";
    return nullptr;
  }
  if (!CGPreflightScreenCaptureAccess()) {
    TF_LOG(error) << "Screen Recording access is not granted; display capture is unavailable";
    return nullptr;
  }
  auto source = std::make_shared<av_display_t>();
  TF_LOG(debug) << "Waking display for capture selector [" << output_name << "]";
  if (!display_device::wake_display(output_name, 1000ms)) {
    TF_LOG(debug) << "Display wake attempt did not expose the requested display [" << output_name
                  << "]";
  }
  source->keep_awake = display_device::keep_display_awake("Brindlow display capture");
  if (source->keep_awake) {
    TF_LOG(debug) << "Keeping display awake for capture";
  } else {
    TF_LOG(debug) << "Unable to create display sleep prevention assertion";
  }

  const CGDirectDisplayID main = first_active_display();
  source->display_id = main;
  if (!output_name.empty()) {
    if (const auto id = parse_display_id(output_name)) {
      source->display_id = *id;
    } else {
      TF_LOG(warning) << "Configured display [" << output_name
                      << "] is not a valid macOS capture display id. Falling back to main display ["
                      << main << "].";
    }
  }
  TF_LOG(debug) << "Detecting displays";
  for (const auto& device : display_device::enumerate_devices()) {
    if (!device.display_name.empty()) {
      TF_LOG(debug) << "Detected display: " << device.friendly_name
                    << " (id: " << device.display_name << ") connected: true";
    }
  }
  TF_LOG(info) << "Configuring selected display (" << source->display_id << ") to stream";

  const CGRect bounds = CGDisplayBounds(source->display_id);
  source->offset_x = static_cast<std::int32_t>(bounds.origin.x);
  source->offset_y = static_cast<std::int32_t>(bounds.origin.y);
  source->logical_width = static_cast<std::int32_t>(bounds.size.width);
  source->logical_height = static_cast<std::int32_t>(bounds.size.height);
  const auto desktop = active_desktop_bounds(source->display_id);
  source->env_x = static_cast<std::int32_t>(desktop.x);
  source->env_y = static_cast<std::int32_t>(desktop.y);
  source->env_width = static_cast<std::int32_t>(desktop.width);
  source->env_height = static_cast<std::int32_t>(desktop.height);
  source->screen_width = source->env_width;
  source->screen_height = source->env_height;
  TF_LOG(debug) << "Selected display bounds: " << source->offset_x << "x" << source->offset_y << " "
                << source->logical_width << "x" << source->logical_height;
  TF_LOG(debug) << "Active desktop bounds: " << source->env_x << "x" << source->env_y << " "
                << source->env_width << "x" << source->env_height;

  source->av_capture = SCVideo::initWithDisplay(source->display_id, config.framerate);
  if (!source->av_capture) {
    TF_LOG(error) << "Video setup failed.";
    return nullptr;
  }
  source->width = source->av_capture->frameWidth();
  source->height = source->av_capture->frameHeight();
  configure_format(*source->av_capture, type, config);
  return source;
}

std::shared_ptr<display_t> window_display(mem_type_e type, const window_capture_target_t& target,
                                          const video::config_t& config) {
  if ((type != mem_type_e::system && type != mem_type_e::videotoolbox) || target.window_id == 0 ||
      target.window_id >= (1ULL << 32) || target.pid == 0 || target.process_start == 0 ||
      !CGPreflightScreenCaptureAccess()) {
    return nullptr;
  }
  const auto window_id = static_cast<std::uint32_t>(target.window_id);
  const auto window = macos_window::find(window_id);
  if (!window || window->pid != target.pid ||
      macos_window::process_start(target.pid) != static_cast<std::uint64_t>(target.process_start) ||
      !window->on_screen) {
    return nullptr;
  }
  auto source = std::make_shared<av_display_t>();
  source->av_capture = SCVideo::initWithWindow(window_id, config.framerate);
  if (!source->av_capture) {
    return nullptr;
  }
  source->window_bounds = window->bounds;
  source->offset_x = static_cast<std::int32_t>(std::lround(window->bounds.x));
  source->offset_y = static_cast<std::int32_t>(std::lround(window->bounds.y));
  source->logical_width = static_cast<std::int32_t>(std::lround(window->bounds.width));
  source->logical_height = static_cast<std::int32_t>(std::lround(window->bounds.height));
  source->window_id = window_id;
  source->window_id32 = window_id;
  const auto desktop = macos_window::desktop();
  source->env_x = static_cast<std::int32_t>(std::lround(desktop.x));
  source->env_y = static_cast<std::int32_t>(std::lround(desktop.y));
  source->env_width = static_cast<std::int32_t>(std::lround(desktop.width));
  source->env_height = static_cast<std::int32_t>(std::lround(desktop.height));
  source->screen_width = source->env_width;
  source->screen_height = source->env_height;
  source->width = source->av_capture->frameWidth();
  source->height = source->av_capture->frameHeight();
  configure_format(*source->av_capture, type, config);
  TF_LOG(info) << "Capturing window " << window_id << " (pid " << target.pid << ") in isolation, "
               << source->width << "x" << source->height << " pixels";
  return source;
}

std::vector<std::string> display_names(mem_type_e type) {
  std::vector<std::string> names;
  if (type != mem_type_e::system && type != mem_type_e::videotoolbox) {
    return names;
  }
  for (const auto& device : display_device::enumerate_devices()) {
    if (!device.display_name.empty()) {
      names.push_back(device.display_name);
    }
  }
  return names;
}

bool needs_encoder_reenumeration() {
  return true;
}

} // namespace platf
