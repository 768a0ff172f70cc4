// The video feedback of the control stream and its three sender threads: connection status
// from the frames seen and completed, key-frame requests, reference-frame invalidation and
// LTR acknowledgements, loss statistics, periodic pings and FEC reports.
#include <chrono>
#include <thread>

#include "control_internal.h"

namespace gs_session::control {

namespace {

using namespace std::chrono_literals;
namespace packet = gs_enet::packet;

constexpr std::uint64_t status_grace_ms = 3000;
constexpr std::uint64_t status_interval_ms = 3000;
constexpr std::uint8_t general_channel = 0;
constexpr std::uint8_t frame_channel = 1;

void report_failure(Shared& shared, const char* line) {
  shared.log(line);
  shared.report_termination(Shared::last_error());
}

} // namespace

FrameStats Shared::frame_stats() const {
  std::lock_guard lock{frame_stats_mutex};
  return frame_stats_;
}

void Shared::request_idr_frame() {
  // Pending invalidations are superseded by the key frame.
  (void)ref_frame_queue.flush();
  idr_event.set();
}

void Shared::frame_loss(std::uint32_t first, std::uint32_t last) {
  if (!settings_.reference_frame_invalidation) {
    request_idr_frame();
    return;
  }
  const auto offered = ref_frame_queue.offer({first, last, 1});
  if (offered.status == gs_video::lbq::OfferStatus::Full) {
    log("RFI range list reached maximum size limit");
    request_idr_frame();
  }
}

void Shared::received_complete_frame(std::uint32_t frame, bool acknowledge) {
  {
    std::lock_guard lock{frame_stats_mutex};
    frame_stats_.last_good_frame = frame;
    ++frame_stats_.interval_good;
  }
  if (!acknowledge || !extended() || !settings_.reference_frame_invalidation) {
    return;
  }
  if (ref_frame_queue.offer({frame, 0, 0}).status == gs_video::lbq::OfferStatus::Full) {
    log("Couldn't queue LTR ACK because the list has reached maximum size limit");
    request_idr_frame();
  }
}

void Shared::saw_frame(std::uint32_t frame) {
  const std::uint64_t now = now_ms();
  std::optional<listener::ConnectionStatus> changed;
  {
    std::lock_guard lock{frame_stats_mutex};
    auto& s = frame_stats_;
    if (s.last_seen_frame == 0) {
      s.first_frame_ms = now;
      s.last_seen_frame = frame;
      return;
    }
    if (now - s.first_frame_ms < status_grace_ms) {
      s.last_seen_frame = frame;
      return;
    }
    const std::uint32_t delta = frame - s.last_seen_frame;
    if (now - s.interval_start_ms < status_interval_ms) {
      s.interval_total += delta;
    } else {
      if (s.interval_total != 0) {
        const auto good = static_cast<std::int64_t>(s.interval_good);
        const auto loss =
            static_cast<std::int32_t>(100 - good * 100 / static_cast<std::int64_t>(s.interval_total));
        const auto before = s.status;
        if (s.status == listener::ConnectionStatus::Poor && loss <= 5) {
          s.status = listener::ConnectionStatus::Okay;
        } else if (s.status == listener::ConnectionStatus::Okay &&
                   (loss >= 30 || (loss >= 15 && s.previous_loss >= 15))) {
          s.status = listener::ConnectionStatus::Poor;
        }
        if (s.status != before) {
          changed = s.status;
        }
        s.previous_loss = loss;
      }
      s.interval_start_ms = now;
      s.interval_good = 0;
      s.interval_total = delta;
    }
    s.last_seen_frame = frame;
  }
  if (changed) {
    callbacks().listener().connection_status_update(*changed);
  }
}

void Shared::frame_fec_status(const gs_video::wire::FrameFecStatus& status) {
  if (!extended()) {
    return;
  }
  // A full or stopped queue drops the report: the next block brings another.
  (void)fec_status_queue.offer(status);
}

std::uint64_t Shared::host_to_local_us(std::uint64_t host_us) {
  const auto offset = session_->clock_offset();
  if (!offset) {
    return 0;
  }
  const __int128 local = static_cast<__int128>(host_us) - offset->offset_us;
  if (local < 0) {
    return 0;
  }
  return local > static_cast<__int128>(UINT64_MAX) ? UINT64_MAX : static_cast<std::uint64_t>(local);
}

void loss_stats_thread(std::shared_ptr<Shared> shared) {
  name_thread("LossStats");
  Shared& s = *shared;
  const auto& table = s.table();
  auto& stop = s.stop_flag(ThreadKind::LossStats);
  while (!stop.load()) {
    if (!table.periodic_ping) {
      const auto payload = loss_stats_payload(s.frame_stats().last_good_frame);
      const std::size_t length = std::min<std::size_t>(table.lengths[message::loss_stats], 32);
      const std::span<const std::uint8_t> bytes{payload.data(), length};
      const auto type = table.types[message::loss_stats];
      const bool ok = s.major() < 5 ? s.send_message_tcp(type, bytes)
                                    : s.send_message_enet(type, bytes, general_channel, 0, false);
      if (!ok) {
        report_failure(s, "Loss Stats: Transaction failed");
        return;
      }
      if (!stop.load()) {
        std::this_thread::sleep_for(50ms);
      }
      continue;
    }
    if (s.extended()) {
      while (auto record = s.fec_status_queue.try_take()) {
        const auto payload = frame_fec_payload(*record);
        const bool more = s.fec_status_queue.size() > 0;
        if (!s.send_message_enet(frame_fec_type, payload, general_channel,
                                 packet::flag_unsequenced, more)) {
          report_failure(s, "Loss Stats: Sending frame FEC status message failed");
          return;
        }
      }
    }
    const bool ok = s.major() < 5
                        ? s.send_message_tcp(periodic_ping_type, periodic_ping_payload)
                        : s.send_message_enet(periodic_ping_type, periodic_ping_payload,
                                              general_channel, packet::flag_reliable, false);
    if (!ok) {
      report_failure(s, "Loss Stats: Transaction failed");
      return;
    }
    for (int i = 0; i < 2 && !stop.load(); ++i) {
      std::this_thread::sleep_for(50ms);
    }
  }
}

void request_idr_thread(std::shared_ptr<Shared> shared) {
  name_thread("ReqIdrFrame");
  Shared& s = *shared;
  const auto& table = s.table();
  auto& stop = s.stop_flag(ThreadKind::ReqIdrFrame);
  while (!stop.load()) {
    s.idr_event.wait_and_reset();
    if (s.stopping()) {
      return;
    }
    (void)s.ref_frame_queue.flush();
    bool ok = false;
    if (table.idr_request_message) {
      const std::span<const std::uint8_t> payload{table.payload0.data(),
                                                  std::min<std::size_t>(table.payload0.size(),
                                                                        table.lengths[0])};
      ok = s.send_message_and_discard_reply(table.types[message::start_a], payload,
                                            frame_channel);
    } else {
      // Without an IDR message, invalidating the last 32 frames makes the host start anew.
      const std::uint32_t seen = s.frame_stats().last_seen_frame;
      const auto payload = invalidate_payload(seen < 32 ? 0 : seen - 32, seen);
      ok = s.send_message_and_discard_reply(table.types[message::invalidate_reference_frames],
                                            payload, frame_channel);
    }
    if (ok) {
      s.log("IDR frame request sent");
    } else {
      report_failure(s, "Request IDR Frame: Transaction failed");
    }
  }
}

void invalidate_ref_frames_thread(std::shared_ptr<Shared> shared) {
  name_thread("InvRefFrames");
  Shared& s = *shared;
  const auto& table = s.table();
  auto& stop = s.stop_flag(ThreadKind::InvRefFrames);
  while (!stop.load()) {
    auto entry = s.ref_frame_queue.wait_take();
    if (!entry) {
      return;
    }
    std::optional<std::pair<std::uint32_t, std::uint32_t>> range;
    for (; entry; entry = s.ref_frame_queue.try_take()) {
      if (entry->kind == 0) {
        const auto payload = ltr_ack_payload(entry->first);
        const bool ok = s.major() < 5 ? s.send_message_tcp(ltr_ack_type, payload)
                                      : s.send_message_enet(ltr_ack_type, payload, frame_channel,
                                                            packet::flag_reliable, false);
        if (!ok) {
          report_failure(s, "LTR frame ACK: Transaction failed");
        }
      } else if (!range) {
        range = std::pair{entry->first, entry->second};
      } else {
        range->second = entry->second;
      }
    }
    if (!range) {
      continue;
    }
    const auto payload = invalidate_payload(range->first, range->second);
    if (s.send_message_and_discard_reply(table.types[message::invalidate_reference_frames],
                                         payload, frame_channel)) {
      s.log("Invalidate reference frame request sent (" + std::to_string(range->first) + " to " +
            std::to_string(range->second) + ")");
    } else {
      report_failure(s, "Request Invalidate Reference Frames: Transaction failed");
    }
  }
}

} // namespace gs_session::control
