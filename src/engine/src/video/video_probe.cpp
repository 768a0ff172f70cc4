// Encoder probing: finds the encoder family that works here by encoding a test frame with
// each codec and request variant, and records what each codec can do.
#include "video/video_probe.h"

#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "config/config.h"
#include "core/logging.h"
#include "display/display_device.h"
#include "display/virtual_display.h"
#include "platform/common.h"
#include "cbs/cbs.h"
#include "video/encode_session.h"
#include "video/macos/window_sources.h"
#include "video/video.h"
#include "video/video_capture.h"
#include "video/video_capture_source.h"
#include "video/video_encoder.h"
#include "video/video_status.h"

namespace video {

encoder_t* chosen_encoder = nullptr;
bool last_encoder_probe_supported_ref_frames_invalidation = false;
std::atomic<bool> probe_saw_display{false};

std::string_view to_string(capture_readiness_e readiness) {
  switch (readiness) {
  case capture_readiness_e::capture_permission:
    return "capture_permission";
  case capture_readiness_e::no_display:
    return "no_display";
  case capture_readiness_e::no_encoder:
    return "no_encoder";
  case capture_readiness_e::ready:
    break;
  }
  // The value left, and any value cast from outside the list.
  return "ready";
}

namespace {

std::string configured_output() {
  return display_device::map_output_name(
      virtual_display::capture_selector(config::video.output_name));
}

// Everything a probe's outcome depends on: the displays (which are active, their modes and
// HDR states), the configured encoder, output and capture, and the codec settings the test
// encodes run with. A probe whose inputs equal the last successful one's would find the same.
struct probe_inputs_t {
  display_device::EnumeratedDeviceList displays;
  std::string output;
  std::string encoder = config::video.encoder;
  std::string adapter_name = config::video.adapter_name;
  std::string capture = config::video.capture;
  int hevc_mode = config::video.hevc_mode;
  int av1_mode = config::video.av1_mode;
  std::string sw_preset = config::video.sw_preset;
  std::string sw_tune = config::video.sw_tune;
  std::optional<int> svtav1_preset = config::video.svtav1_preset;
  int min_threads = config::video.min_threads;
  int vt_allow_software = config::video.vt_allow_software;
  int vt_force_software = config::video.vt_force_software;
  int vt_realtime = config::video.vt_realtime;
  int vt_coder = config::video.vt_coder;
  bool force_header_replace =
      config::brindlow.flags[config::flag::force_video_header_replace];

  bool operator==(const probe_inputs_t&) const = default;
};

// Guarded by the probe mutex; empty until a probe succeeds and after one fails.
std::optional<probe_inputs_t> last_probe_inputs;

config_t test_request(int format, int ref_frames, int csc, int dynamic_range, int chroma) {
  config_t r{};
  r.width = 1920;
  r.height = 1080;
  r.framerate = 60;
  r.framerate_x100 = 6000;
  r.bitrate = 1000;
  r.slices_per_frame = 1;
  r.num_ref_frames = ref_frames;
  r.encoder_csc_mode = csc;
  r.video_format = format;
  r.dynamic_range = dynamic_range;
  r.chroma_sampling_type = chroma;
  r.reserved_flag = 1;
  return r;
}

void reopen(std::shared_ptr<platf::display_t>& display, const encoder_t& encoder,
            const config_t& request) {
  reset_display(display, encoder.platform_formats->mem_type, configured_output(), request);
}

} // namespace

int validate_config(std::shared_ptr<platf::display_t> display, const encoder_t& encoder,
                    const config_t& config) {
  auto device = make_encode_device(*display, encoder, config);
  if (!device) {
    return -1;
  }
  auto session = make_encode_session(display.get(), encoder, config, display->width,
                                     display->height, std::move(device));
  if (!session) {
    return -1;
  }
  auto img = display->alloc_img();
  if (!img || display->dummy_img(img.get()) != 0 || session->convert(*img) != 0) {
    return -1;
  }
  session->request_idr_frame();

  // A private queue: the process-wide one belongs to live sessions, whose sender must never
  // see a probe frame and whose frames a probe must never swallow.
  auto box = std::make_shared<safe::mail_raw_t>();
  packet_queue_t packets = box->queue<packet_t>(mail::video_packets);
  // An encoder that swallows this many copies of one frame is not going to answer.
  for (int attempt = 0; !packets->peek(); ++attempt) {
    if (attempt == 120 || session->encode(1, packets, nullptr, std::nullopt) != 0) {
      return -1;
    }
  }
  auto packet = packets->pop();
  if (!packet->is_idr()) {
    TF_LOG(error) << "First packet type is not an IDR frame";
    return -1;
  }
  if (config.video_format == 2) {
    return 0;
  }
  auto* av = dynamic_cast<packet_raw_avcodec*>(packet.get());
  if (!av) {
    return 1;
  }
  const int codec_id = config.video_format == 0 ? AV_CODEC_ID_H264 : AV_CODEC_ID_H265;
  return cbs::validate_sps(av->av_packet, codec_id) ? 1 : 0;
}

bool validate_encoder(encoder_t& encoder, bool expect_failure) {
  TF_LOG(info) << "Trying encoder [" << encoder.name << "]";
  bool gpu_exit = false;
  auto fail_log = util::fail_guard([&] {
    if (!gpu_exit) {
      TF_LOG(info) << "Encoder [" << encoder.name << "] failed";
    }
  });

  const bool test_hevc =
      active_hevc_mode > 1 || (active_hevc_mode == 0 && !(encoder.flags & H264_BY_DEFAULT));
  const bool test_av1 =
      active_av1_mode > 1 || (active_av1_mode == 0 && !(encoder.flags & H264_BY_DEFAULT));
  for (auto* codec : {&encoder.h264, &encoder.hevc, &encoder.av1}) {
    codec->capabilities.set();
  }

  const auto automatic = test_request(0, 0, 1, 0, 0);
  std::shared_ptr<platf::display_t> display;
  reopen(display, encoder, automatic);
  if (!display) {
    return false;
  }
  probe_saw_display.store(true, std::memory_order_release);

  if (!display->is_codec_supported(encoder.h264.name, automatic)) {
    TF_LOG(info) << "Encoder [" << encoder.name << "] is not supported on this GPU";
    gpu_exit = true;
    fail_log.disable();
    return false;
  }

  auto run = [&](int format, int ref_frames) {
    return validate_config(display, encoder, test_request(format, ref_frames, 1, 0, 0));
  };

  int h264_m;
  int h264_a;
  if (!expect_failure) {
    h264_m = run(0, 1);
    if (h264_m >= 0) {
      h264_a = h264_m;
    } else {
      h264_a = run(0, 0);
      if (h264_a < 0) {
        return false;
      }
    }
  } else {
    h264_a = run(0, 0);
    if (h264_a < 0) {
      return false;
    }
    h264_m = run(0, 1);
  }
  encoder.h264[PASSED] = true;
  encoder.h264[REF_FRAMES_RESTRICT] = h264_m >= 0;
  encoder.h264[VUI_PARAMETERS] = (h264_m & 1) && (h264_a & 1);

  auto other_codec = [&](encoder_t::codec_t& codec, int format, bool tested) {
    if (!tested) {
      codec.capabilities.reset();
      return;
    }
    if (!display->is_codec_supported(codec.name, test_request(format, 0, 1, 0, 0))) {
      TF_LOG(info) << "Encoder [" << codec.name << "] is not supported on this GPU";
      codec.capabilities.reset();
      return;
    }
    const int m = run(format, 1);
    const int a = (m < 0 && h264_m < 0) ? run(format, 0) : m;
    codec[VUI_PARAMETERS] = (m & 1) && (a & 1);
    codec[REF_FRAMES_RESTRICT] = m >= 0;
    codec[PASSED] = m >= 0 || a >= 0;
  };
  other_codec(encoder.hevc, 1, test_hevc);
  other_codec(encoder.av1, 2, test_av1);

  auto extended = [&](encoder_t::codec_t& codec, int format, codec_capability_e bit, int csc,
                      int dynamic_range, int chroma) {
    if (chroma == 1 && !(encoder.flags & YUV444_CAPABLE)) {
      codec[bit] = false;
      return;
    }
    const auto request = test_request(format, 0, csc, dynamic_range, chroma);
    reopen(display, encoder, request);
    if (!display || !codec[PASSED]) {
      return;
    }
    codec[bit] = display->is_codec_supported(codec.name, request) &&
                 validate_config(display, encoder, request) >= 0;
  };
  extended(encoder.h264, 0, YUV444, 1, 0, 1);
  encoder.h264[DYNAMIC_RANGE] = false;
  encoder.h264[DYNAMIC_RANGE_YUV444] = false;
  for (auto [codec, format] : {std::pair{&encoder.hevc, 1}, std::pair{&encoder.av1, 2}}) {
    extended(*codec, format, YUV444, 1, 0, 1);
    extended(*codec, format, DYNAMIC_RANGE, 3, 1, 0);
    extended(*codec, format, DYNAMIC_RANGE_YUV444, 3, 1, 1);
  }

  if (config::brindlow.flags[config::flag::force_video_header_replace]) {
    encoder.h264[VUI_PARAMETERS] = false;
    encoder.hevc[VUI_PARAMETERS] = false;
  }
  if (!encoder.h264[VUI_PARAMETERS]) {
    TF_LOG(warning) << encoder.name << ": h264 missing sps->vui parameters";
  }
  if (encoder.hevc[PASSED] && !encoder.hevc[VUI_PARAMETERS]) {
    TF_LOG(warning) << encoder.name << ": hevc missing sps->vui parameters";
  }
  fail_log.disable();
  return true;
}

void reset_encoder_probe_results() {
  last_encoder_probe_supported_ref_frames_invalidation = false;
  last_encoder_probe_supported_yuv444_for_codec = {};
  last_encoder_probe_supported_dynamic_range_for_codec = {};
  last_encoder_probe_supported_dynamic_range_yuv444_for_codec = {};
}

void record_encoder_probe_results(const encoder_t& encoder) {
  last_encoder_probe_supported_ref_frames_invalidation = encoder.flags & CAN_INVALIDATE_REFS;
  const encoder_t::codec_t* codecs[] = {&encoder.h264, &encoder.hevc, &encoder.av1};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& c = *codecs[i];
    last_encoder_probe_supported_yuv444_for_codec[i] = c[PASSED] && c[YUV444];
    last_encoder_probe_supported_dynamic_range_for_codec[i] = c[PASSED] && c[DYNAMIC_RANGE];
    last_encoder_probe_supported_dynamic_range_yuv444_for_codec[i] =
        c[PASSED] && c[DYNAMIC_RANGE_YUV444];
  }
}

bool encoder_available() {
  return chosen_encoder != nullptr;
}

capture_readiness_e capture_readiness(bool permission, bool encoder, bool display) {
  if (!permission) {
    return capture_readiness_e::capture_permission;
  }
  if (encoder) {
    return capture_readiness_e::ready;
  }
  return display ? capture_readiness_e::no_encoder : capture_readiness_e::no_display;
}

capture_readiness_e capture_readiness() {
  return capture_readiness(platf::is_screen_capture_allowed(), encoder_available(),
                           probe_saw_display.load(std::memory_order_acquire));
}

bool hardware_encoder() {
  return chosen_encoder && chosen_encoder != &software;
}

bool window_crop_supported() {
  return hardware_encoder() && webrtc_sources::window_capture_supported(0);
}

namespace {

// A mode the chosen family cannot honour falls back to automatic.
void adjust_mode(int& mode, const encoder_t& encoder, const encoder_t::codec_t& codec,
                 std::string_view codec_label) {
  const bool lacks = (mode == 2 && !codec[PASSED]) || (mode == 3 && !codec[DYNAMIC_RANGE]) ||
                     (mode == 4 && !codec[DYNAMIC_RANGE_YUV444]) ||
                     (mode == 5 && !codec[DYNAMIC_RANGE] && !codec[DYNAMIC_RANGE_YUV444]);
  if (!lacks) {
    return;
  }
  static constexpr const char* suffix[] = {"", " Main10", " Rext10_444", " Main10 Rext10_444"};
  TF_LOG(warning) << "Encoder [" << encoder.name << "] does not support " << codec_label
                  << suffix[mode - 2] << " on this system";
  mode = 0;
}

bool meets_requirements(const encoder_t& encoder) {
  auto meets = [](int mode, const encoder_t::codec_t& codec) {
    if (mode >= 2 && !codec[PASSED]) {
      return false;
    }
    if (mode == 5 && !codec[DYNAMIC_RANGE] && !codec[DYNAMIC_RANGE_YUV444]) {
      return false;
    }
    if (mode == 4 && !codec[DYNAMIC_RANGE_YUV444]) {
      return false;
    }
    if (mode == 3 && !codec[DYNAMIC_RANGE]) {
      return false;
    }
    return true;
  };
  return meets(active_hevc_mode, encoder.hevc) && meets(active_av1_mode, encoder.av1);
}

void choose(encoder_t& encoder, bool adjust) {
  if (adjust) {
    adjust_mode(active_hevc_mode, encoder, encoder.hevc, "HEVC");
    adjust_mode(active_av1_mode, encoder, encoder.av1, "AV1");
  }
  chosen_encoder = &encoder;
}

void resolve_automatic(int& mode, const encoder_t::codec_t& codec, std::string_view label) {
  if (mode != 0) {
    return;
  }
  mode = 1;
  if (codec[PASSED]) {
    mode = codec[DYNAMIC_RANGE] ? 3 : 2;
    if (codec[DYNAMIC_RANGE_YUV444]) {
      mode += 2;
    }
  }
  TF_LOG(debug) << "ENCODER STATUS " << label << ": " << mode;
}

} // namespace

int probe_encoders() {
  static std::mutex probe_mutex;
  std::lock_guard lg{probe_mutex};

  const auto devices = display_device::enumerate_devices();
  if (!devices.empty() && std::none_of(devices.begin(), devices.end(),
                                       [](const auto& d) { return d.info.has_value(); })) {
    TF_LOG(error) << "No display devices are active at the moment! Cannot probe the encoders.";
    probe_saw_display.store(false, std::memory_order_release);
    return -1;
  }

  std::vector<encoder_t*> candidates = encoders;
  encoder_t* previous = chosen_encoder;
  // Without a list of the displays (the display service did not start) a change of display
  // could not be seen: then every probe runs.
  probe_inputs_t inputs{devices, configured_output()};
  const bool unchanged = !devices.empty() && last_probe_inputs == inputs;
  if (previous && !(previous->flags & REPROBE_ALWAYS) &&
      (!platf::needs_encoder_reenumeration() || unchanged)) {
    return 0;
  }

  last_probe_inputs.reset();
  chosen_encoder = nullptr;
  active_hevc_mode = config::video.hevc_mode;
  active_av1_mode = config::video.av1_mode;
  reset_encoder_probe_results();
  probe_saw_display.store(false, std::memory_order_release);

  auto expect_failure = [&](const encoder_t* e) { return previous && previous != e; };
  auto drop = [&](encoder_t* e) { std::erase(candidates, e); };

  if (!config::video.encoder.empty()) {
    auto it = std::find_if(candidates.begin(), candidates.end(),
                           [](auto* e) { return e->name == config::video.encoder; });
    if (it != candidates.end() && validate_encoder(**it, expect_failure(*it))) {
      choose(**it, true);
    } else {
      if (it != candidates.end()) {
        drop(*it);
      }
      TF_LOG(error) << "Couldn't find any working encoder matching [" << config::video.encoder
                    << "]";
    }
  }

  TF_LOG(info) << "// Testing for available encoders, this may generate errors. You can safely "
                  "ignore those errors. //";

  if (!chosen_encoder) {
    if (active_hevc_mode >= 2 || active_av1_mode >= 2) {
      for (auto* e : std::vector<encoder_t*>{candidates}) {
        if (!validate_encoder(*e, expect_failure(e))) {
          drop(e);
          continue;
        }
        if (meets_requirements(*e)) {
          choose(*e, false);
          break;
        }
      }
      if (!chosen_encoder) {
        TF_LOG(error) << "Couldn't find any working encoder that meets HEVC/AV1 requirements";
      }
    }
    if (!chosen_encoder) {
      for (auto* e : std::vector<encoder_t*>{candidates}) {
        if (validate_encoder(*e, expect_failure(e))) {
          choose(*e, true);
          break;
        }
        drop(e);
      }
    }
    if (!chosen_encoder) {
      TF_LOG(fatal) << "Unable to find display or encoder during startup.";
      if (!config::video.adapter_name.empty() || !configured_output().empty()) {
        TF_LOG(fatal) << "Please ensure your manually chosen GPU and monitor are connected and "
                         "powered on.";
      } else {
        TF_LOG(fatal) << "Please check that a display is connected and powered on.";
      }
      return -1;
    }
  }

  TF_LOG(info) << "";
  TF_LOG(info) << "// Ignore any errors mentioned above, they are not relevant. //";
  TF_LOG(info) << "";
  auto& encoder = *chosen_encoder;
  record_encoder_probe_results(encoder);

  auto report = [&](const encoder_t::codec_t& codec, std::string_view tag, std::string_view label) {
    TF_LOG(debug) << "------  " << tag << " ------";
    for (int bit = 0; bit < MAX_FLAGS; ++bit) {
      TF_LOG(debug) << to_string(static_cast<codec_capability_e>(bit))
                    << (codec[static_cast<codec_capability_e>(bit)] ? ": supported"
                                                                    : ": unsupported");
    }
    TF_LOG(debug) << "-------------------";
    TF_LOG(info) << "Found " << label << " encoder: " << codec.name << " [" << encoder.name << "]";
  };
  report(encoder.h264, "h264", "H.264");
  if (encoder.hevc[PASSED]) {
    report(encoder.hevc, "hevc", "HEVC");
  }
  if (encoder.av1[PASSED]) {
    report(encoder.av1, "av1", "AV1");
  }

  resolve_automatic(active_hevc_mode, encoder.hevc, "ACTIVE_HEVC_MODE");
  resolve_automatic(active_av1_mode, encoder.av1, "ACTIVE_AV1_MODE");
  last_probe_inputs = std::move(inputs);
  return 0;
}

} // namespace video
