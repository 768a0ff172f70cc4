#include "backend.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <VideoToolbox/macsim_control.h>

#include <mach/mach_host.h>
#include <sched.h>
#include <sys/resource.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace macsim::vt {
namespace {

struct nal_t {
  const std::uint8_t* data;
  std::size_t size;
};

// The NAL units of an Annex B packet, without start codes or trailing zero bytes.
std::vector<nal_t> split(const std::uint8_t* data, std::size_t size) {
  std::vector<nal_t> units;
  std::size_t i = 0;
  auto find_start = [&](std::size_t from) {
    for (std::size_t k = from; k + 2 < size; ++k) {
      if (data[k] == 0 && data[k + 1] == 0 && data[k + 2] == 1) {
        return k;
      }
    }
    return size;
  };
  std::size_t start = find_start(0);
  while (start < size) {
    i = start + 3;
    std::size_t next = find_start(i);
    std::size_t end = next;
    while (end > i && data[end - 1] == 0) {
      --end;
    }
    if (end > i) {
      units.push_back({data + i, end - i});
    }
    start = next;
  }
  return units;
}

int nal_type(bool hevc, const nal_t& nal) {
  return hevc ? (nal.data[0] >> 1) & 0x3F : nal.data[0] & 0x1F;
}

bool is_parameter_set(bool hevc, int type) {
  return hevc ? (type >= 32 && type <= 34) : (type == 7 || type == 8);
}

bool is_picture(bool hevc, int type) {
  return hevc ? type <= 31 : (type >= 1 && type <= 5);
}

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 24));
  out.push_back(static_cast<std::uint8_t>(value >> 16));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

AVPixelFormat pixel_format_of(OSType format) {
  if (format == kCVPixelFormatType_32BGRA) {
    return AV_PIX_FMT_BGRA;
  }
  if (format == kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange) {
    return AV_PIX_FMT_P010LE;
  }
  if (format == kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange ||
      format == kCVPixelFormatType_420YpCbCr8BiPlanarFullRange) {
    return AV_PIX_FMT_NV12;
  }
  return AV_PIX_FMT_NONE;
}

// x265 keeps some of what it allocates while an encoder opens (its thread pools, its frame
// filters) after the encoder is closed. In a sanitized build those allocations are left out of
// the leak check at exit: matching each of their hundreds of blocks against the suppressions
// had the checker read its own debug information, a third of a CPU-second at every exit of a
// process that had opened one.
class x265_allocations_unchecked_t {
public:
  explicit x265_allocations_unchecked_t(bool hevc) : active_{hevc} {
#if defined(__SANITIZE_ADDRESS__)
    if (active_) {
      __lsan_disable();
    }
#endif
  }
  ~x265_allocations_unchecked_t() {
#if defined(__SANITIZE_ADDRESS__)
    if (active_) {
      __lsan_enable();
    }
#endif
  }
  x265_allocations_unchecked_t(const x265_allocations_unchecked_t&) = delete;
  x265_allocations_unchecked_t& operator=(const x265_allocations_unchecked_t&) = delete;

private:
  [[maybe_unused]] bool active_;
};

} // namespace

namespace {

using namespace std::chrono_literals;

struct load_sample_t {
  std::vector<std::pair<unsigned, unsigned>> ticks; // busy, idle of each processor
  double own = 0;                                   // seconds of this process's time
  std::chrono::steady_clock::time_point at;
};

std::optional<load_sample_t> sample_load() {
  natural_t count = 0;
  processor_info_array_t info = nullptr;
  mach_msg_type_number_t info_count = 0;
  if (host_processor_info(mach_host_self(), PROCESSOR_CPU_LOAD_INFO, &count, &info, &info_count) !=
      KERN_SUCCESS) {
    return std::nullopt;
  }
  load_sample_t sample;
  sample.at = std::chrono::steady_clock::now();
  const auto* rows = reinterpret_cast<const processor_cpu_load_info*>(info);
  for (natural_t i = 0; i < count; ++i) {
    const auto& t = rows[i].cpu_ticks;
    sample.ticks.emplace_back(t[CPU_STATE_USER] + t[CPU_STATE_SYSTEM] + t[CPU_STATE_NICE],
                              t[CPU_STATE_IDLE]);
  }
  vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(info),
                info_count * sizeof(integer_t));
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) == 0) {
    sample.own = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  return sample;
}

// The cores the machine has free now: each processor's idle share between two samples, plus
// what this process kept busy itself (an encoder reopening replaces its own predecessor). A
// sample from the last few seconds serves as the earlier one, so that a reopen mid-stream
// does not wait.
std::mutex free_cores_mutex;
std::optional<double> free_cores_set;

std::optional<double> free_cores() {
  static std::optional<load_sample_t> last;
  std::lock_guard lock{free_cores_mutex};
  if (free_cores_set) {
    return free_cores_set;
  }
  auto now = std::chrono::steady_clock::now();
  if (!last || now - last->at > 10s || now - last->at < 100ms) {
    last = sample_load();
    if (!last) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(200ms);
  }
  auto current = sample_load();
  if (!current || current->ticks.size() != last->ticks.size()) {
    last = std::move(current);
    return std::nullopt;
  }
  double idle = 0;
  bool ticked = false;
  for (std::size_t i = 0; i < current->ticks.size(); ++i) {
    const unsigned busy = current->ticks[i].first - last->ticks[i].first;
    const unsigned rest = current->ticks[i].second - last->ticks[i].second;
    if (busy + rest > 0) {
      ticked = true;
      idle += static_cast<double>(rest) / (busy + rest);
    }
  }
  const double wall = std::chrono::duration<double>(current->at - last->at).count();
  const double own = wall > 0 ? std::max(0.0, (current->own - last->own) / wall) : 0.0;
  const double processors = static_cast<double>(current->ticks.size());
  last = std::move(current);
  if (!ticked) {
    return std::nullopt;
  }
  return std::min(idle + own, processors);
}

} // namespace

void set_free_cores(std::optional<double> cores) {
  std::lock_guard lock{free_cores_mutex};
  free_cores_set = cores;
}

int encoder_threads(int height) {
  // The cores the machine has free when the encoder opens, not every core this process may
  // run on: a game or other work on the host holds the rest, and threads beyond the free
  // cores only wait for them. One core stays for capture, conversion and sending; past
  // eight threads a 1080p picture's slices or rows give no more speed, only waits on the
  // slowest of them.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int cores = sched_getaffinity(0, sizeof(allowed), &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
  const auto free = free_cores();
  const int usable = free ? static_cast<int>(std::lround(*free)) : cores;
  int threads = std::clamp(std::min(usable, cores) - 1, 1, 8);
  // Each thread needs rows of its own: four 16-pixel rows per slice or two 32-pixel rows of
  // coding units per wavefront.
  threads = std::min(threads, std::max(1, height / 64));
  return threads;
}

namespace {
std::atomic<int> opens{0};
} // namespace

int encoder_opens() {
  return opens.load();
}

void reset_encoder_opens() {
  opens.store(0);
}

bool encoder_available(bool hevc) {
  return avcodec_find_encoder_by_name(hevc ? "libx265" : "libx264") != nullptr;
}

backend_t::~backend_t() {
  close();
  if (format_) {
    CFRelease(format_);
  }
}

void backend_t::close() {
  avcodec_free_context(&ctx_);
  av_frame_free(&frame_);
  sws_freeContext(sws_);
  sws_ = nullptr;
  sws_key_[0] = sws_key_[1] = sws_key_[2] = 0;
}

namespace {
// One tick per frame; the presentation times of the caller stay on the caller's side.
AVRational time_base_of(CMTime duration) {
  const int num =
      duration.value > 0 && duration.value <= INT_MAX ? static_cast<int>(duration.value) : 1;
  const int den = duration.timescale > 0 ? duration.timescale : 60;
  return AVRational{num, den};
}

// What x264 needs beyond its fastest preset to write a stream of this profile: High's 8x8
// transform, Main's arithmetic coding.
const char* h264_profile_tool(const char* profile) {
  if (std::strcmp(profile, "high") == 0) {
    return ":8x8dct=1";
  }
  if (std::strcmp(profile, "main") == 0) {
    return ":cabac=1";
  }
  return "";
}
} // namespace

bool backend_t::open(const encoder_settings_t& s, bool full_range, bool direct, CMTime duration) {
  close();
  const AVCodec* codec = avcodec_find_encoder_by_name(s.hevc ? "libx265" : "libx264");
  if (!codec) {
    return false;
  }
  ctx_ = avcodec_alloc_context3(codec);
  if (!ctx_) {
    return false;
  }
  ctx_->width = s.width;
  ctx_->height = s.height;
  ctx_->pix_fmt = s.hevc && s.ten_bit ? AV_PIX_FMT_YUV420P10LE
                  : direct             ? AV_PIX_FMT_NV12
                                       : AV_PIX_FMT_YUV420P;
  ctx_->time_base = time_base_of(duration);
  ctx_->framerate = av_inv_q(ctx_->time_base);
  ctx_->max_b_frames = 0;
  ctx_->gop_size = s.max_key_interval > 0 && s.max_key_interval < INT_MAX
                       ? static_cast<int>(s.max_key_interval)
                       : INT_MAX;
  ctx_->keyint_min = ctx_->gop_size;
  ctx_->flags |= AV_CODEC_FLAG_CLOSED_GOP | AV_CODEC_FLAG_LOW_DELAY;
  if (s.reference_buffers > 0) {
    ctx_->refs = s.reference_buffers;
  }
  if (s.bit_rate > 0) {
    ctx_->bit_rate = s.bit_rate;
  }
  if (s.max_bytes > 0 && s.max_bytes_seconds > 0) {
    ctx_->rc_max_rate =
        static_cast<std::int64_t>(static_cast<double>(s.max_bytes) * 8 / s.max_bytes_seconds);
    ctx_->rc_buffer_size = static_cast<int>(std::min<std::int64_t>(s.max_bytes * 8, INT_MAX));
  }
  ctx_->color_primaries = static_cast<AVColorPrimaries>(s.colour_primaries);
  ctx_->color_trc = static_cast<AVColorTransferCharacteristic>(s.transfer);
  ctx_->colorspace = static_cast<AVColorSpace>(s.matrix);
  ctx_->color_range = full_range ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  ctx_->profile =
      s.hevc ? (s.ten_bit ? FF_PROFILE_HEVC_MAIN_10 : FF_PROFILE_HEVC_MAIN) : FF_PROFILE_H264_HIGH;

  AVDictionary* options = nullptr;
  av_dict_set(&options, "tune", "zerolatency", 0);
  av_dict_set(&options, "forced-idr", "1", 0);
  // Each encoder gets its own bounded pool; work within one picture is split (slices, or
  // wavefront rows) so that every frame still comes out as soon as it went in: no frame
  // threads, no lookahead, no reordering. The pool is sized once per session: an encoder
  // opened again inside a frame's encode (a first frame that differs from what the session
  // was prepared for, a new HEVC rate) never waits there for a reading of the machine's load.
  if (threads_ == 0) {
    threads_ = encoder_threads(s.height);
  }
  const int threads = threads_;
  if (s.hevc) {
    av_dict_set(&options, "preset", s.speed_over_quality ? "ultrafast" : "superfast", 0);
    // Wavefront rows hand work from thread to thread at every row: with the pool sized to
    // the free cores, no hand-over waits for a core that other work holds.
    const std::string params =
        "log-level=error:info=0:repeat-headers=1:frame-threads=1:wpp=1:rc-lookahead=0:"
        "lookahead-slices=0:bframes=0:pools=" +
        std::to_string(threads);
    av_dict_set(&options, "x265-params", params.c_str(), 0);
  } else {
    av_dict_set(&options, "preset", s.speed_over_quality ? "ultrafast" : "veryfast", 0);
    av_dict_set(&options, "profile", s.h264_profile, 0);
    ctx_->thread_type = FF_THREAD_SLICE;
    ctx_->thread_count = threads;
    std::string params =
        "sliced-threads=1:sync-lookahead=0:rc-lookahead=0:bframes=0:threads=" +
        std::to_string(threads);
    if (s.speed_over_quality) {
      // The hardware encoder asked for speed costs next to nothing and still encodes the
      // profile asked for; x264's fastest preset keeps only Baseline's tools, so the one tool
      // that marks the profile comes back: about half the CPU of the next preset.
      params += h264_profile_tool(s.h264_profile);
    }
    av_dict_set(&options, "x264-params", params.c_str(), 0);
  }
  int status = 0;
  opens.fetch_add(1);
  {
    const x265_allocations_unchecked_t unchecked{s.hevc};
    status = avcodec_open2(ctx_, codec, &options);
  }
  av_dict_free(&options);
  if (status < 0) {
    avcodec_free_context(&ctx_);
    return false;
  }
  frame_ = av_frame_alloc();
  frame_->format = ctx_->pix_fmt;
  frame_->width = ctx_->width;
  frame_->height = ctx_->height;
  frame_->color_range = ctx_->color_range;
  if (av_frame_get_buffer(frame_, 0) < 0) {
    close();
    return false;
  }
  full_range_ = full_range;
  direct_ = direct;
  reopen_ = false;
  return true;
}

bool backend_t::prepare(const encoder_settings_t& s) {
  // As most capture comes: NV12 of the encoder's own size.
  return ctx_ != nullptr || open(s, false, !s.hevc, CMTimeMake(1, 60));
}

void backend_t::update_rate(const encoder_settings_t& s) {
  if (!ctx_) {
    return;
  }
  if (s.hevc) {
    // libavcodec's x265 wrapper cannot change its rate in place; the new encoder starts
    // with a key frame.
    reopen_ = true;
    return;
  }
  if (s.bit_rate > 0) {
    ctx_->bit_rate = s.bit_rate;
  }
  if (s.max_bytes > 0 && s.max_bytes_seconds > 0) {
    ctx_->rc_max_rate =
        static_cast<std::int64_t>(static_cast<double>(s.max_bytes) * 8 / s.max_bytes_seconds);
    ctx_->rc_buffer_size = static_cast<int>(std::min<std::int64_t>(s.max_bytes * 8, INT_MAX));
  }
}

bool backend_t::convert(CVPixelBufferRef pixels) {
  const AVPixelFormat source = pixel_format_of(CVPixelBufferGetPixelFormatType(pixels));
  const int width = static_cast<int>(CVPixelBufferGetWidth(pixels));
  const int height = static_cast<int>(CVPixelBufferGetHeight(pixels));
  if (source == AV_PIX_FMT_NONE || width <= 0 || height <= 0) {
    return false;
  }
  if (direct_ && source == AV_PIX_FMT_NV12 && width == frame_->width && height == frame_->height) {
    if (av_frame_make_writable(frame_) < 0) {
      return false;
    }
    CVPixelBufferLockBaseAddress(pixels, kCVPixelBufferLock_ReadOnly);
    const auto* luma = static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(pixels, 0));
    const auto* chroma = static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(pixels, 1));
    const bool whole = luma != nullptr && chroma != nullptr;
    if (whole) {
      av_image_copy_plane(frame_->data[0], frame_->linesize[0], luma,
                          static_cast<int>(CVPixelBufferGetBytesPerRowOfPlane(pixels, 0)), width, height);
      av_image_copy_plane(frame_->data[1], frame_->linesize[1], chroma,
                          static_cast<int>(CVPixelBufferGetBytesPerRowOfPlane(pixels, 1)),
                          2 * ((width + 1) / 2), (height + 1) / 2);
    }
    CVPixelBufferUnlockBaseAddress(pixels, kCVPixelBufferLock_ReadOnly);
    return whole;
  }
  if (!sws_ || sws_key_[0] != width || sws_key_[1] != height || sws_key_[2] != source) {
    sws_freeContext(sws_);
    sws_ = sws_getContext(width, height, source, ctx_->width, ctx_->height, ctx_->pix_fmt,
                          SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws_) {
      return false;
    }
    const int range = full_range_ ? 1 : 0;
    sws_setColorspaceDetails(sws_, sws_getCoefficients(SWS_CS_ITU709), range,
                             sws_getCoefficients(SWS_CS_ITU709), range, 0, 1 << 16, 1 << 16);
    sws_key_[0] = width;
    sws_key_[1] = height;
    sws_key_[2] = source;
  }
  if (av_frame_make_writable(frame_) < 0) {
    return false;
  }
  CVPixelBufferLockBaseAddress(pixels, kCVPixelBufferLock_ReadOnly);
  const std::uint8_t* planes[4] = {};
  int pitches[4] = {};
  const std::size_t count = std::max<std::size_t>(CVPixelBufferGetPlaneCount(pixels), 1);
  for (std::size_t p = 0; p < count && p < 4; ++p) {
    planes[p] = static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(pixels, p));
    pitches[p] = static_cast<int>(CVPixelBufferGetBytesPerRowOfPlane(pixels, p));
  }
  const int rows = sws_scale(sws_, planes, pitches, 0, height, frame_->data, frame_->linesize);
  CVPixelBufferUnlockBaseAddress(pixels, kCVPixelBufferLock_ReadOnly);
  return rows > 0;
}

CMSampleBufferRef backend_t::make_sample(const std::uint8_t* data, int size, bool key, CMTime pts,
                                         CMTime duration, output_e fault) {
  const bool hevc = ctx_->codec_id == AV_CODEC_ID_HEVC;
  const auto units = split(data, static_cast<std::size_t>(size));

  std::vector<const std::uint8_t*> set_pointers;
  std::vector<std::size_t> set_sizes;
  std::vector<std::uint8_t> payload;
  for (const auto& unit : units) {
    const int type = nal_type(hevc, unit);
    if (is_parameter_set(hevc, type)) {
      set_pointers.push_back(unit.data);
      set_sizes.push_back(unit.size);
    } else if (is_picture(hevc, type)) {
      put_be32(payload, static_cast<std::uint32_t>(unit.size));
      payload.insert(payload.end(), unit.data, unit.data + unit.size);
    }
  }
  if (!set_pointers.empty()) {
    CMFormatDescriptionRef description = nullptr;
    const OSStatus status = hevc ? CMVideoFormatDescriptionCreateFromHEVCParameterSets(
                                       nullptr, set_pointers.size(), set_pointers.data(),
                                       set_sizes.data(), 4, nullptr, &description)
                                 : CMVideoFormatDescriptionCreateFromH264ParameterSets(
                                       nullptr, set_pointers.size(), set_pointers.data(),
                                       set_sizes.data(), 4, &description);
    if (status == noErr) {
      if (format_) {
        CFRelease(format_);
      }
      format_ = description;
    }
  }
  if (!format_ || payload.empty()) {
    return nullptr;
  }
  if (fault == output_e::truncate && payload.size() >= 4) {
    // Make the first length field claim one byte more than the sample holds.
    const auto claimed = static_cast<std::uint32_t>(payload.size() - 4 + 1);
    payload[0] = static_cast<std::uint8_t>(claimed >> 24);
    payload[1] = static_cast<std::uint8_t>(claimed >> 16);
    payload[2] = static_cast<std::uint8_t>(claimed >> 8);
    payload[3] = static_cast<std::uint8_t>(claimed);
  }

  CMBlockBufferRef block = nullptr;
  const std::size_t first = fault == output_e::fragmented ? payload.size() / 2 : payload.size();
  if (CMBlockBufferCreateWithMemoryBlock(nullptr, payload.data(), payload.size(), nullptr, nullptr,
                                         0, first, 0, &block) != kCMBlockBufferNoErr) {
    return nullptr;
  }
  if (first < payload.size()) {
    CMBlockBufferAppendMemoryBlock(block, payload.data(), payload.size(), nullptr, nullptr, first,
                                   payload.size() - first, 0);
  }
  const CMSampleTimingInfo timing{duration, pts, kCMTimeInvalid};
  const std::size_t sample_size = payload.size();
  CMSampleBufferRef sample = nullptr;
  CMSampleBufferCreateReady(nullptr, block, format_, 1, 1, &timing, 1, &sample_size, &sample);
  CFRelease(block);
  if (!sample) {
    return nullptr;
  }
  if (!key) {
    CFArrayRef attachments = CMSampleBufferGetSampleAttachmentsArray(sample, true);
    auto dictionary = static_cast<CFMutableDictionaryRef>(
        const_cast<void*>(CFArrayGetValueAtIndex(attachments, 0)));
    CFDictionarySetValue(dictionary, kCMSampleAttachmentKey_NotSync, kCFBooleanTrue);
    CFDictionarySetValue(dictionary, kCMSampleAttachmentKey_DependsOnOthers, kCFBooleanTrue);
  }
  return sample;
}

encode_result_e backend_t::encode(const encoder_settings_t& settings, CVPixelBufferRef pixels,
                                  CMTime pts, CMTime duration, bool force_key, output_e fault,
                                  CMSampleBufferRef* sample_out) {
  *sample_out = nullptr;
  const OSType format = CVPixelBufferGetPixelFormatType(pixels);
  const bool full_range = format == kCVPixelFormatType_420YpCbCr8BiPlanarFullRange;
  const bool direct = !settings.hevc && pixel_format_of(format) == AV_PIX_FMT_NV12 &&
                      static_cast<int>(CVPixelBufferGetWidth(pixels)) == settings.width &&
                      static_cast<int>(CVPixelBufferGetHeight(pixels)) == settings.height;
  if (!ctx_ || reopen_ || full_range != full_range_ || direct != direct_ ||
      av_cmp_q(time_base_of(duration), ctx_->time_base) != 0) {
    if (!open(settings, full_range, direct, duration)) {
      return encode_result_e::failed;
    }
    force_key = true;
  }
  if (!convert(pixels)) {
    return encode_result_e::failed;
  }
  frame_->pts = frames_++;
  frame_->pict_type = force_key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  frame_->key_frame = force_key ? 1 : 0;
  if (avcodec_send_frame(ctx_, frame_) < 0) {
    return encode_result_e::failed;
  }
  AVPacket* packet = av_packet_alloc();
  encode_result_e result = encode_result_e::dropped;
  // Zero latency: at most one packet per frame; anything else is the encoder's.
  int status = avcodec_receive_packet(ctx_, packet);
  if (status == 0) {
    *sample_out = make_sample(packet->data, packet->size, (packet->flags & AV_PKT_FLAG_KEY) != 0,
                              pts, duration, fault);
    result = *sample_out ? encode_result_e::frame : encode_result_e::failed;
    av_packet_unref(packet);
    while (avcodec_receive_packet(ctx_, packet) == 0) {
      av_packet_unref(packet);
    }
  } else if (status != AVERROR(EAGAIN)) {
    result = encode_result_e::failed;
  }
  av_packet_free(&packet);
  return result;
}

} // namespace macsim::vt
