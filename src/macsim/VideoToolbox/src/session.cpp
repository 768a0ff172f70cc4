#include <CoreFoundation/macsim_object.h>
#include <VideoToolbox/VideoToolbox.h>
#include <VideoToolbox/macsim_control.h>

#include <pthread.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "backend.h"
#include "decompression.h"

namespace macsim::vt {
namespace {

CFTypeID session_type() {
  static const CFTypeID id = macsim::cf::registerTypeId();
  return id;
}

struct controls_t {
  std::mutex mutex;
  bool low_latency = true;
  std::deque<output_e> script;
};

controls_t& controls() {
  static controls_t c;
  return c;
}

output_e next_output() {
  auto& c = controls();
  std::lock_guard lock{c.mutex};
  if (c.script.empty()) {
    return output_e::normal;
  }
  const output_e o = c.script.front();
  c.script.pop_front();
  return o;
}

bool equal(CFStringRef a, CFStringRef b) {
  if (a == nullptr || b == nullptr) {
    return false;
  }
  const char* x = CFStringGetCStringPtr(a, kCFStringEncodingUTF8);
  const char* y = CFStringGetCStringPtr(b, kCFStringEncodingUTF8);
  return x && y && std::strcmp(x, y) == 0;
}

bool is_type(CFTypeRef value, CFTypeID type) {
  return value != nullptr && CFGetTypeID(value) == type;
}

bool number_value(CFTypeRef value, std::int64_t& out) {
  if (!is_type(value, CFNumberGetTypeID())) {
    return false;
  }
  long long v = 0;
  if (!CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, &v)) {
    double d = 0;
    if (!CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberDoubleType, &d)) {
      return false;
    }
    v = static_cast<long long>(d);
  }
  out = v;
  return true;
}

bool boolean_value(CFTypeRef value, bool& out) {
  if (!is_type(value, CFBooleanGetTypeID())) {
    return false;
  }
  out = CFBooleanGetValue(static_cast<CFBooleanRef>(value));
  return true;
}

// FFmpeg's colour values for the CoreVideo tags; 2 (unspecified) when unknown.
int matrix_of(CFStringRef tag) {
  if (equal(tag, kCVImageBufferYCbCrMatrix_ITU_R_709_2)) {
    return 1;
  }
  if (equal(tag, kCVImageBufferYCbCrMatrix_ITU_R_601_4)) {
    return 6;
  }
  if (equal(tag, kCVImageBufferYCbCrMatrix_SMPTE_240M_1995)) {
    return 7;
  }
  if (equal(tag, kCVImageBufferYCbCrMatrix_ITU_R_2020)) {
    return 9;
  }
  return 2;
}

int primaries_of(CFStringRef tag) {
  if (equal(tag, kCVImageBufferColorPrimaries_ITU_R_709_2)) {
    return 1;
  }
  if (equal(tag, kCVImageBufferColorPrimaries_EBU_3213)) {
    return 5;
  }
  if (equal(tag, kCVImageBufferColorPrimaries_SMPTE_C)) {
    return 6;
  }
  if (equal(tag, kCVImageBufferColorPrimaries_ITU_R_2020)) {
    return 9;
  }
  return 2;
}

int transfer_of(CFStringRef tag) {
  if (equal(tag, kCVImageBufferTransferFunction_ITU_R_709_2)) {
    return 1;
  }
  if (equal(tag, kCVImageBufferTransferFunction_SMPTE_240M_1995)) {
    return 7;
  }
  if (equal(tag, kCVImageBufferTransferFunction_ITU_R_2020)) {
    return 14;
  }
  if (equal(tag, kCVImageBufferTransferFunction_SMPTE_ST_428_1)) {
    return 17;
  }
  if (equal(tag, kCVImageBufferTransferFunction_SMPTE_ST_2084_PQ)) {
    return 16;
  }
  if (equal(tag, kCVImageBufferTransferFunction_ITU_R_2100_HLG)) {
    return 18;
  }
  if (equal(tag, kCVImageBufferTransferFunction_Linear)) {
    return 8;
  }
  return 2;
}

} // namespace

class compression_session_t : public macsim::cf::object_t {
public:
  struct job_t {
    CVPixelBufferRef pixels;
    CMTime pts;
    CMTime duration;
    bool force_key;
    void* source_refcon;
    output_e fault;
  };

  compression_session_t() : object_t{session_type()} {}

  ~compression_session_t() override { invalidate(); }

  void start() {
    worker = std::thread{[this] { run(); }};
  }

  void invalidate() {
    {
      std::lock_guard lock{mutex};
      if (invalidated) {
        return;
      }
      invalidated = true;
      for (auto& job : jobs) {
        CVPixelBufferRelease(job.pixels);
      }
      jobs.clear();
      cv.notify_all();
    }
    if (worker.joinable()) {
      if (worker.get_id() == std::this_thread::get_id()) {
        worker.detach();
      } else {
        worker.join();
      }
    }
  }

  void run() {
    pthread_setname_np(pthread_self(), "vt::encoder");
    std::unique_lock lock{mutex};
    while (true) {
      cv.wait(lock, [this] { return invalidated || !jobs.empty(); });
      if (invalidated) {
        return;
      }
      job_t job = jobs.front();
      jobs.pop_front();
      busy = true;
      const encoder_settings_t snapshot = settings;
      const bool rate_now = std::exchange(rate_changed, false);
      lock.unlock();

      if (rate_now) {
        backend.update_rate(snapshot);
      }
      CMSampleBufferRef sample = nullptr;
      const auto result = backend.encode(snapshot, job.pixels, job.pts, job.duration, job.force_key,
                                         job.fault, &sample);
      CVPixelBufferRelease(job.pixels);
      deliver(job, result, sample);
      if (sample) {
        CFRelease(sample);
      }

      lock.lock();
      busy = false;
      cv.notify_all();
    }
  }

  void deliver(const job_t& job, encode_result_e result, CMSampleBufferRef sample) {
    void* refcon = job.source_refcon;
    switch (job.fault) {
    case output_e::withhold:
      return;
    case output_e::drop:
      callback(callback_refcon, refcon, noErr, kVTEncodeInfo_FrameDropped, nullptr);
      return;
    case output_e::fail:
      callback(callback_refcon, refcon, kVTVideoEncoderMalfunctionErr, 0, nullptr);
      return;
    case output_e::wrong_index:
      refcon = reinterpret_cast<void*>(reinterpret_cast<std::intptr_t>(refcon) + 1);
      break;
    default:
      break;
    }
    switch (result) {
    case encode_result_e::frame:
      callback(callback_refcon, refcon, noErr, 0, sample);
      break;
    case encode_result_e::dropped:
      callback(callback_refcon, refcon, noErr, kVTEncodeInfo_FrameDropped, nullptr);
      break;
    case encode_result_e::failed:
      callback(callback_refcon, refcon, kVTVideoEncoderMalfunctionErr, 0, nullptr);
      break;
    }
  }

  CMVideoCodecType codec = 0;
  bool hardware = true;
  VTCompressionOutputCallback callback = nullptr;
  void* callback_refcon = nullptr;

  std::mutex mutex;
  std::condition_variable cv;
  encoder_settings_t settings;
  bool rate_changed = false;
  bool realtime = false;
  bool allow_reordering = true;
  bool allow_open_gop = true;
  std::string profile; // the ProfileLevel value, empty until set
  std::deque<job_t> jobs;
  bool busy = false;
  bool invalidated = false;
  std::thread worker;
  backend_t backend;
};

void set_low_latency_available(bool available) {
  std::lock_guard lock{controls().mutex};
  controls().low_latency = available;
}

void script_outputs(std::initializer_list<output_e> outputs) {
  std::lock_guard lock{controls().mutex};
  controls().script.insert(controls().script.end(), outputs.begin(), outputs.end());
}

void reset() {
  std::lock_guard lock{controls().mutex};
  controls().low_latency = true;
  controls().script.clear();
  reset_decoding();
  set_free_cores(std::nullopt);
  reset_encoder_opens();
}

} // namespace macsim::vt

using macsim::vt::compression_session_t;

namespace {
compression_session_t* session_of(VTSessionRef ref) {
  if (ref == nullptr || CFGetTypeID(ref) != macsim::vt::session_type()) {
    return nullptr;
  }
  return static_cast<compression_session_t*>(
      const_cast<macsim::cf::object_t*>(macsim::cf::fromRef(ref)));
}
} // namespace

CFTypeID VTCompressionSessionGetTypeID() {
  return macsim::vt::session_type();
}

OSStatus VTCompressionSessionCreate(CFAllocatorRef, std::int32_t width, std::int32_t height,
                                    CMVideoCodecType codec_type, CFDictionaryRef requirements,
                                    CFDictionaryRef, CFAllocatorRef,
                                    VTCompressionOutputCallback output_callback,
                                    void* output_callback_refcon,
                                    VTCompressionSessionRef* session_out) {
  if (session_out == nullptr || output_callback == nullptr) {
    return kVTParameterErr;
  }
  *session_out = nullptr;
  // x264 and x265 take 4:2:0 pictures of even size only.
  if (width <= 0 || height <= 0 || width % 2 || height % 2 || width > 8192 || height > 8192) {
    return kVTParameterErr;
  }
  if (codec_type != kCMVideoCodecType_H264 && codec_type != kCMVideoCodecType_HEVC) {
    return kVTCouldNotFindVideoEncoderErr;
  }
  bool hardware = true;
  if (requirements) {
    bool value = false;
    if (macsim::vt::boolean_value(
            CFDictionaryGetValue(
                requirements, kVTVideoEncoderSpecification_EnableHardwareAcceleratedVideoEncoder),
            value) &&
        !value) {
      hardware = false;
    }
    bool require_hardware = false;
    macsim::vt::boolean_value(
        CFDictionaryGetValue(requirements,
                             kVTVideoEncoderSpecification_RequireHardwareAcceleratedVideoEncoder),
        require_hardware);
    if (require_hardware && !hardware) {
      return kVTCouldNotFindVideoEncoderErr;
    }
    bool low_latency = false;
    macsim::vt::boolean_value(
        CFDictionaryGetValue(requirements,
                             kVTVideoEncoderSpecification_EnableLowLatencyRateControl),
        low_latency);
    if (low_latency) {
      std::lock_guard lock{macsim::vt::controls().mutex};
      if (!macsim::vt::controls().low_latency) {
        return kVTCouldNotFindVideoEncoderErr;
      }
    }
  }
  if (!macsim::vt::encoder_available(codec_type == kCMVideoCodecType_HEVC)) {
    return kVTCouldNotFindVideoEncoderErr;
  }
  auto session = std::make_unique<compression_session_t>();
  session->codec = codec_type;
  session->hardware = hardware;
  session->callback = output_callback;
  session->callback_refcon = output_callback_refcon;
  session->settings.hevc = codec_type == kCMVideoCodecType_HEVC;
  session->settings.width = width;
  session->settings.height = height;
  session->start();
  *session_out = session.release();
  return noErr;
}

OSStatus VTSessionSetProperty(VTSessionRef ref, CFStringRef key, CFTypeRef value) {
  using namespace macsim::vt;
  if (is_decompression_session(ref)) {
    return decompression_set_property(ref, key, value);
  }
  auto* session = session_of(ref);
  if (session == nullptr) {
    return kVTInvalidSessionErr;
  }
  std::lock_guard lock{session->mutex};
  if (session->invalidated) {
    return kVTInvalidSessionErr;
  }
  auto& s = session->settings;
  std::int64_t number = 0;
  bool flag = false;
  if (equal(key, kVTCompressionPropertyKey_AverageBitRate)) {
    if (!number_value(value, number) || number <= 0) {
      return kVTParameterErr;
    }
    s.bit_rate = number;
    session->rate_changed = true;
  } else if (equal(key, kVTCompressionPropertyKey_DataRateLimits)) {
    // [bytes, seconds, ...]: the first pair is the window the stand-in keeps to.
    if (!is_type(value, CFArrayGetTypeID()) ||
        CFArrayGetCount(static_cast<CFArrayRef>(value)) < 2) {
      return kVTParameterErr;
    }
    auto array = static_cast<CFArrayRef>(value);
    std::int64_t bytes = 0;
    std::int64_t seconds = 0;
    if (!number_value(CFArrayGetValueAtIndex(array, 0), bytes) ||
        !number_value(CFArrayGetValueAtIndex(array, 1), seconds) || bytes <= 0 || seconds <= 0) {
      return kVTParameterErr;
    }
    s.max_bytes = bytes;
    s.max_bytes_seconds = static_cast<double>(seconds);
    session->rate_changed = true;
  } else if (equal(key, kVTCompressionPropertyKey_PrioritizeEncodingSpeedOverQuality)) {
    if (!boolean_value(value, flag)) {
      return kVTParameterErr;
    }
    s.speed_over_quality = flag;
  } else if (equal(key, kVTCompressionPropertyKey_ProfileLevel)) {
    if (!is_type(value, CFStringGetTypeID())) {
      return kVTParameterErr;
    }
    auto profile = static_cast<CFStringRef>(value);
    const bool hevc = session->codec == kCMVideoCodecType_HEVC;
    if (hevc && equal(profile, kVTProfileLevel_HEVC_Main10_AutoLevel)) {
      s.ten_bit = true;
    } else if (hevc && equal(profile, kVTProfileLevel_HEVC_Main_AutoLevel)) {
      s.ten_bit = false;
    } else if (!hevc && equal(profile, kVTProfileLevel_H264_High_AutoLevel)) {
      s.h264_profile = "high";
    } else if (!hevc && equal(profile, kVTProfileLevel_H264_Main_AutoLevel)) {
      s.h264_profile = "main";
    } else if (!hevc && equal(profile, kVTProfileLevel_H264_Baseline_AutoLevel)) {
      s.h264_profile = "baseline";
    } else {
      return kVTParameterErr;
    }
    session->profile = CFStringGetCStringPtr(profile, kCFStringEncodingUTF8);
  } else if (equal(key, kVTCompressionPropertyKey_MaxKeyFrameInterval)) {
    if (!number_value(value, number) || number < 0) {
      return kVTParameterErr;
    }
    s.max_key_interval = number;
  } else if (equal(key, kVTCompressionPropertyKey_TransferFunction)) {
    if (!is_type(value, CFStringGetTypeID())) {
      return kVTParameterErr;
    }
    s.transfer = transfer_of(static_cast<CFStringRef>(value));
  } else if (equal(key, kVTCompressionPropertyKey_YCbCrMatrix)) {
    if (!is_type(value, CFStringGetTypeID())) {
      return kVTParameterErr;
    }
    s.matrix = matrix_of(static_cast<CFStringRef>(value));
  } else if (equal(key, kVTCompressionPropertyKey_ColorPrimaries)) {
    if (!is_type(value, CFStringGetTypeID())) {
      return kVTParameterErr;
    }
    s.colour_primaries = primaries_of(static_cast<CFStringRef>(value));
  } else if (equal(key, kVTCompressionPropertyKey_AllowFrameReordering)) {
    // The stand-in never reorders; the value is only kept.
    if (!boolean_value(value, flag)) {
      return kVTParameterErr;
    }
    session->allow_reordering = flag;
  } else if (equal(key, kVTCompressionPropertyKey_RealTime)) {
    if (!boolean_value(value, flag)) {
      return kVTParameterErr;
    }
    session->realtime = flag;
  } else if (equal(key, kVTCompressionPropertyKey_AllowOpenGOP)) {
    if (!boolean_value(value, flag)) {
      return kVTParameterErr;
    }
    session->allow_open_gop = flag;
  } else if (equal(key, kVTCompressionPropertyKey_ReferenceBufferCount)) {
    // Offered by the HEVC encoder only, as on the Mac.
    if (session->codec != kCMVideoCodecType_HEVC) {
      return kVTPropertyNotSupportedErr;
    }
    if (!number_value(value, number) || number <= 0 || number > 16) {
      return kVTParameterErr;
    }
    s.reference_buffers = static_cast<int>(number);
  } else if (equal(key, kVTCompressionPropertyKey_UsingHardwareAcceleratedVideoEncoder)) {
    return kVTPropertyReadOnlyErr;
  } else {
    return kVTPropertyNotSupportedErr;
  }
  return noErr;
}

OSStatus VTSessionCopyProperty(VTSessionRef ref, CFStringRef key, CFAllocatorRef, void* value_out) {
  using namespace macsim::vt;
  if (is_decompression_session(ref)) {
    return value_out == nullptr ? kVTParameterErr
                                : decompression_copy_property(ref, key,
                                                              static_cast<CFTypeRef*>(value_out));
  }
  auto* session = session_of(ref);
  if (session == nullptr) {
    return kVTInvalidSessionErr;
  }
  if (value_out == nullptr) {
    return kVTParameterErr;
  }
  auto* out = static_cast<CFTypeRef*>(value_out);
  *out = nullptr;
  std::lock_guard lock{session->mutex};
  if (equal(key, kVTCompressionPropertyKey_AverageBitRate)) {
    const long long rate = session->settings.bit_rate;
    *out = CFNumberCreate(nullptr, kCFNumberSInt64Type, &rate);
  } else if (equal(key, kVTCompressionPropertyKey_DataRateLimits) &&
             session->settings.max_bytes > 0) {
    const long long bytes = session->settings.max_bytes;
    const long long seconds = static_cast<long long>(session->settings.max_bytes_seconds);
    CFNumberRef numbers[2] = {CFNumberCreate(nullptr, kCFNumberSInt64Type, &bytes),
                              CFNumberCreate(nullptr, kCFNumberSInt64Type, &seconds)};
    *out =
        CFArrayCreate(nullptr, reinterpret_cast<const void**>(numbers), 2, &kCFTypeArrayCallBacks);
    CFRelease(numbers[0]);
    CFRelease(numbers[1]);
  } else if (equal(key, kVTCompressionPropertyKey_UsingHardwareAcceleratedVideoEncoder)) {
    *out = session->hardware ? kCFBooleanTrue : kCFBooleanFalse;
  } else if (equal(key, kVTCompressionPropertyKey_RealTime)) {
    *out = session->realtime ? kCFBooleanTrue : kCFBooleanFalse;
  } else if (equal(key, kVTCompressionPropertyKey_ProfileLevel) && !session->profile.empty()) {
    *out = CFStringCreateWithCString(nullptr, session->profile.c_str(), kCFStringEncodingUTF8);
  } else {
    return kVTPropertyNotSupportedErr;
  }
  return noErr;
}

OSStatus VTCompressionSessionPrepareToEncodeFrames(VTCompressionSessionRef session) {
  if (session == nullptr) {
    return kVTInvalidSessionErr;
  }
  std::lock_guard lock{session->mutex};
  if (session->invalidated) {
    return kVTInvalidSessionErr;
  }
  // No frame is queued or in the worker's hands, so the backend is free to open here.
  if (session->jobs.empty() && !session->busy) {
    const bool opening = !session->backend.prepared();
    if (!session->backend.prepare(session->settings)) {
      return kVTVideoEncoderMalfunctionErr;
    }
    // The encoder just opened with the rate set before it: applying that rate again at the
    // first frame would open an HEVC encoder a second time.
    if (opening) {
      session->rate_changed = false;
    }
  }
  return noErr;
}

OSStatus VTCompressionSessionEncodeFrame(VTCompressionSessionRef session,
                                         CVImageBufferRef image_buffer, CMTime pts, CMTime duration,
                                         CFDictionaryRef frame_properties,
                                         void* source_frame_refcon,
                                         VTEncodeInfoFlags* info_flags_out) {
  using namespace macsim::vt;
  if (session == nullptr) {
    return kVTInvalidSessionErr;
  }
  if (image_buffer == nullptr || !CMTIME_IS_VALID(pts)) {
    return kVTParameterErr;
  }
  bool force_key = false;
  if (frame_properties) {
    boolean_value(CFDictionaryGetValue(frame_properties, kVTEncodeFrameOptionKey_ForceKeyFrame),
                  force_key);
  }
  {
    std::lock_guard lock{session->mutex};
    if (session->invalidated) {
      return kVTInvalidSessionErr;
    }
    session->jobs.push_back({CVPixelBufferRetain(image_buffer), pts, duration, force_key,
                             source_frame_refcon, next_output()});
    session->cv.notify_all();
  }
  if (info_flags_out) {
    *info_flags_out = kVTEncodeInfo_Asynchronous;
  }
  return noErr;
}

OSStatus VTCompressionSessionCompleteFrames(VTCompressionSessionRef session, CMTime) {
  if (session == nullptr) {
    return kVTInvalidSessionErr;
  }
  std::unique_lock lock{session->mutex};
  session->cv.wait(lock, [session] {
    return session->invalidated || (session->jobs.empty() && !session->busy);
  });
  return noErr;
}

void VTCompressionSessionInvalidate(VTCompressionSessionRef session) {
  if (session != nullptr) {
    session->invalidate();
  }
}

const CFStringRef kVTCompressionPropertyKey_AverageBitRate = CFSTR("AverageBitRate");
const CFStringRef kVTCompressionPropertyKey_DataRateLimits = CFSTR("DataRateLimits");
const CFStringRef kVTCompressionPropertyKey_PrioritizeEncodingSpeedOverQuality =
    CFSTR("PrioritizeEncodingSpeedOverQuality");
const CFStringRef kVTCompressionPropertyKey_ProfileLevel = CFSTR("ProfileLevel");
const CFStringRef kVTCompressionPropertyKey_MaxKeyFrameInterval = CFSTR("MaxKeyFrameInterval");
const CFStringRef kVTCompressionPropertyKey_TransferFunction = CFSTR("TransferFunction");
const CFStringRef kVTCompressionPropertyKey_YCbCrMatrix = CFSTR("YCbCrMatrix");
const CFStringRef kVTCompressionPropertyKey_ColorPrimaries = CFSTR("ColorPrimaries");
const CFStringRef kVTCompressionPropertyKey_AllowFrameReordering = CFSTR("AllowFrameReordering");
const CFStringRef kVTCompressionPropertyKey_RealTime = CFSTR("RealTime");
const CFStringRef kVTCompressionPropertyKey_AllowOpenGOP = CFSTR("AllowOpenGOP");
const CFStringRef kVTCompressionPropertyKey_ReferenceBufferCount = CFSTR("ReferenceBufferCount");
const CFStringRef kVTCompressionPropertyKey_UsingHardwareAcceleratedVideoEncoder =
    CFSTR("UsingHardwareAcceleratedVideoEncoder");
const CFStringRef kVTEncodeFrameOptionKey_ForceKeyFrame = CFSTR("ForceKeyFrame");
const CFStringRef kVTVideoEncoderSpecification_EnableHardwareAcceleratedVideoEncoder =
    CFSTR("EnableHardwareAcceleratedVideoEncoder");
const CFStringRef kVTVideoEncoderSpecification_RequireHardwareAcceleratedVideoEncoder =
    CFSTR("RequireHardwareAcceleratedVideoEncoder");
const CFStringRef kVTVideoEncoderSpecification_EnableLowLatencyRateControl =
    CFSTR("EnableLowLatencyRateControl");
const CFStringRef kVTProfileLevel_H264_Baseline_AutoLevel = CFSTR("H264_Baseline_AutoLevel");
const CFStringRef kVTProfileLevel_H264_Main_AutoLevel = CFSTR("H264_Main_AutoLevel");
const CFStringRef kVTProfileLevel_H264_High_AutoLevel = CFSTR("H264_High_AutoLevel");
const CFStringRef kVTProfileLevel_HEVC_Main_AutoLevel = CFSTR("HEVC_Main_AutoLevel");
const CFStringRef kVTProfileLevel_HEVC_Main10_AutoLevel = CFSTR("HEVC_Main10_AutoLevel");
