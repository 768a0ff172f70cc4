#include "kp_app/mediacaps.h"

#include <QuartzDisplayServices/QuartzDisplayServices.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "kp_app/capabilities.h"
#include "kp_decode/probe.h"
#include "kp_app/status.h"

namespace kestrove_player::mediacaps {

namespace {

constexpr std::chrono::milliseconds deadline{3000};

// The document being gathered; printed once, by the main thread or the deadline thread.
struct Line {
  std::mutex mutex;
  nlohmann::json document;
  bool printed = false;
};

void print_line(const nlohmann::json& document) {
  std::string out;
  out.reserve(1024);
  status::write_qt_json(document, out);
  out += '\n';
  status::stdout_sink().line(out);
}

nlohmann::json codec_json(CodecSupport s) {
  return {{"bit10", s.bit10}, {"hdr", false}, {"yuv420", s.yuv420}, {"yuv444", false}};
}

using kp_types::media::VideoCodec;

// Only a hardware decoder counts: a software-only codec is reported as not supported.
bool hardware(VideoCodec codec, bool ten_bit) {
  return kp_decode::probe::probe({false, ten_bit, codec}) == kp_decode::probe::ProbeVerdict::Hardware;
}

CodecSupport probe_codec(VideoCodec codec, bool ten_bit_possible) {
  CodecSupport s;
  s.yuv420 = hardware(codec, false);
  if (s.yuv420 && ten_bit_possible) s.bit10 = hardware(codec, true);
  return s;
}

nlohmann::json probe_display() {
  CGDirectDisplayID ids[16];
  std::uint32_t count = 0;
  if (CGGetActiveDisplayList(16, ids, &count) != kCGErrorSuccess || count == 0)
    return display_json(0, 0, 0, false);
  const CGDirectDisplayID display = ids[0];
  std::uint32_t width = 0, height = 0;
  if (CFArrayRef modes = CGDisplayCopyAllDisplayModes(display, nullptr)) {
    for (CFIndex i = 0; i < CFArrayGetCount(modes); ++i) {
      const auto mode = static_cast<CGDisplayModeRef>(CFArrayGetValueAtIndex(modes, i));
      if (CGDisplayModeGetIOFlags(mode) & kDisplayModeNativeFlag) {
        width = static_cast<std::uint32_t>(CGDisplayModeGetWidth(mode));
        height = static_cast<std::uint32_t>(CGDisplayModeGetHeight(mode));
        break;
      }
    }
    CFRelease(modes);
  }
  double refresh = 0;
  if (CGDisplayModeRef current = CGDisplayCopyDisplayMode(display)) {
    refresh = CGDisplayModeGetRefreshRate(current);
    CGDisplayModeRelease(current);
  }
  // The X screens have no extended dynamic range.
  return display_json(refresh > 0 ? refresh : 0, width, height, false);
}

} // namespace

long whole_refresh(double hz) {
  const long r = std::lround(hz);
  if (r < 0) return 0;
  if (r >= 58 && r <= 62) return 60;
  if (r >= 28 && r <= 32) return 30;
  return r;
}

nlohmann::json display_json(double refresh_hz, std::uint32_t width, std::uint32_t height, bool hdr) {
  return {{"hdr", hdr}, {"height", height}, {"refresh_hz", whole_refresh(refresh_hz)}, {"width", width}};
}

nlohmann::json decoders_json(CodecSupport h264, CodecSupport hevc, CodecSupport av1) {
  return {{"av1", codec_json(av1)}, {"h264", codec_json(h264)}, {"hevc", codec_json(hevc)}};
}

void probe_mac(const std::function<void(std::string_view, nlohmann::json)>& report,
               bool main_thread) {
  if (main_thread) report("display", probe_display());
  const CodecSupport h264 = probe_codec(VideoCodec::H264, false);
  const CodecSupport hevc = probe_codec(VideoCodec::Hevc, true);
  const CodecSupport av1 = probe_codec(VideoCodec::Av1, true);
  report("decoders", decoders_json(h264, hevc, av1));
}

int print_capabilities() {
  auto line = std::make_shared<Line>();
  line->document = capabilities::json();
  std::thread([line] {
    std::this_thread::sleep_for(deadline);
    const std::lock_guard lock(line->mutex);
    if (line->printed) return;
    std::fprintf(stderr, "capabilities: the decoder probe passed its %lld ms deadline\n",
                 static_cast<long long>(deadline.count()));
    std::fflush(stderr);
    print_line(line->document);
    line->printed = true;
    ::_exit(0);
  }).detach();
  probe_mac(
      [&](std::string_view key, nlohmann::json value) {
        const std::lock_guard lock(line->mutex);
        if (!line->printed) line->document[std::string(key)] = std::move(value);
      },
      true);
  const std::lock_guard lock(line->mutex);
  if (!line->printed) {
    print_line(line->document);
    line->printed = true;
  }
  return 0;
}

} // namespace kestrove_player::mediacaps
