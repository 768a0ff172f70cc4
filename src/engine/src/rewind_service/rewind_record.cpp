#include "rewind_service/rewind_record.h"

#include <chrono>
#include <mutex>
#include <span>

#include "budget/frame_timing.h"
#include "core/thread_name.h"
#include "app_lease/app_lease.h"
#include "rewind/rewind_locked.h"
#include "rewind/rewind_mp4_h264.h"
#include "rewind_service/rewind_service_state.h"
#include "viewer_encodes/webrtc_encodes_packet.h"

namespace rewind_track {

namespace {

// The recording wants a key frame at least this often: every second on the main rendition,
// every half second on the small one, so a viewer stepping back lands near a picture.
constexpr std::uint64_t key_spacing_us[2] = {1000000, 500000};

void ask_key(service_t& s, int r) {
  if (s.key_request[r]) {
    s.key_request[r]->raise(true);
  }
}

// Under the service mutex: a key frame of the main rendition with a new picture size starts
// a new size generation, except for the first size of an epoch.
void note_size(service_t& s, std::span<const std::uint8_t> access_unit) {
  const auto sets = rewind_mp4::parameter_sets(access_unit);
  if (sets.sps.empty()) {
    return;
  }
  const auto sps = rewind_mp4::parse_sps(sets.sps);
  if (!sps) {
    return;
  }
  const auto width = static_cast<std::int32_t>(sps->width);
  const auto height = static_cast<std::int32_t>(sps->height);
  if (width == s.last_size[0] && height == s.last_size[1]) {
    return;
  }
  if (s.last_size[0] != 0 || s.last_size[1] != 0) {
    ++s.size_generation;
  }
  s.last_size[0] = width;
  s.last_size[1] = height;
}

} // namespace

bool recording_wanted(const service_t& s, std::uint64_t t_us) {
  if (!s.own_recording && s.viewers.empty()) {
    return false;
  }
  if (effective_seconds(s) <= 0 || s.gate != reason_e::none || t_us < s.record_from_us) {
    return false;
  }
  return !s.own_recording || app_lease::present();
}

void record_packet(service_t& s, int r, video::packet_raw_t& packet) {
  if (r < 0 || r > 1) {
    return;
  }
  const auto taken = packet.capture_time.value_or(std::chrono::steady_clock::now());
  const std::uint64_t t = frame_timing::host_us(taken);
  const bool key = packet.is_idr();
  // The copy exists only for key frames whose parameter sets the encoder must have rewritten;
  // it holds recorded media, so it is wiped before it goes.
  video::packet_t copy;
  if (key && packet.rewrites && !packet.rewrites->empty()) {
    copy = webrtc_encodes::copy_packet(packet);
  }
  video::packet_raw_t& source = copy ? *copy : packet;
  const std::span<const std::uint8_t> bytes{source.data(), source.data_size()};

  {
    std::lock_guard lock{s.mutex};
    if (recording_wanted(s, t)) {
      if (s.need_key[r] && !key) {
        ask_key(s, r);
      } else {
        if (r == 0 && key) {
          note_size(s, bytes);
        }
        const auto failures_before = s.ring.failures;
        if (s.ring.add_video(r, t, bytes, key, s.epoch, s.size_generation)) {
          s.need_key[r] = false;
          if (key) {
            s.last_key_us[r] = t;
          } else if (s.last_key_us[r] != 0 && t >= s.last_key_us[r] &&
                     t - s.last_key_us[r] >= key_spacing_us[r]) {
            ask_key(s, r);
          }
        } else if (s.ring.failures != failures_before) {
          // Memory could not be locked: the chunk has a gap now, so hunt for a key frame.
          s.need_key[r] = true;
          ask_key(s, r);
        }
        if (s.epoch_base_us == 0) {
          s.epoch_base_us = t;
        }
      }
    }
  }
  if (copy) {
    secure_zero(copy->data(), copy->data_size());
  }
}

void record_loop(service_t& s, int r, video::packet_queue_t packets) {
  platf::set_thread_name("rewind::record");
  while (auto packet = packets->pop()) {
    record_packet(s, r, *packet);
    // The encoder's bytes are recorded media in pageable memory.
    secure_zero(packet->data(), packet->data_size());
  }
}

void record_sound(service_t& s, std::uint64_t t_us, std::span<const std::uint8_t> bytes,
                  std::uint32_t samples) {
  std::lock_guard lock{s.mutex};
  if (recording_wanted(s, t_us)) {
    s.ring.add_audio(t_us, bytes, samples);
  }
}

} // namespace rewind_track
