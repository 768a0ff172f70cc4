#include "gs_video/depacketizer.h"

#include <algorithm>
#include <string>

#include "kp_types/clock.h"
#include "wire_bytes.h"

namespace gs_video::depacketizer {

namespace {

constexpr char kDepacketizerTarget[] = "gs_video::depacketizer";
constexpr int kConsecutiveDropLimit = 120;

// a before b in the 24-bit packet index space.
bool before24(std::uint32_t a, std::uint32_t b) {
  return ((a - b) & 0xFFFFFF) >= 0x800000;
}

bool start_code_at(const std::uint8_t* data, std::size_t offset, std::size_t remaining) {
  const std::uint8_t* p = data + offset;
  if (remaining > 3 && p[0] == 0 && p[1] == 0 && p[2] == 1) {
    return true;
  }
  return remaining > 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1;
}

struct Cursor {
  std::size_t offset;
  std::size_t remaining;
};

void skip_to_next_nal_or_end(const std::uint8_t* data, Cursor& c) {
  if (start_code_at(data, c.offset, c.remaining)) {
    const std::size_t code = data[c.offset + 2] == 1 ? 3 : 4;
    c.offset += code;
    c.remaining -= code;
  }
  while (c.remaining > 0 && !start_code_at(data, c.offset, c.remaining)) {
    ++c.offset;
    --c.remaining;
  }
}

bool is_aud(bool h264, std::uint8_t t) { return h264 ? t == 9 : t == 35; }
bool is_sei(bool h264, std::uint8_t t) { return h264 ? t == 6 : t == 39; }
bool is_idr(bool h264, std::uint8_t t) { return h264 ? t == 5 : (t >= 16 && t <= 21); }

} // namespace

std::optional<std::uint8_t> nal_type_at(bool h264, const std::uint8_t* data, std::size_t offset,
                                        std::size_t remaining) {
  if (!start_code_at(data, offset, remaining)) {
    return std::nullopt;
  }
  const std::size_t code = data[offset + 2] == 1 ? 3 : 4;
  const std::uint8_t byte = data[offset + code];
  return h264 ? static_cast<std::uint8_t>(byte & 0x1F) : static_cast<std::uint8_t>((byte >> 1) & 0x3F);
}

Depacketizer::Depacketizer(const VideoConfig& config,
                           std::shared_ptr<feedback::VideoFeedback> feedback)
    : logger_{config.logger}, feedback_{std::move(feedback)},
      frame_queue_{std::make_shared<FrameQueue>(feedback_)},
      nal_codec_{(config.video_format & 0x0F0F) != 0},
      h264_{(config.video_format & 0x000F) != 0},
      frame_type_in_header_{version_at_least(config.version, 7, 1, 350)},
      latency_in_header_{config.version[3] < 0},
      timing_extension_{config.frame_timing_extension},
      rfi_disabled_{!config.reference_frame_invalidation}, color_space_{config.color_space},
      color_range_{config.color_range} {
  fragments_.reserve(8);
  frame_buffer_.reserve(64 * 1024);
  const auto& v = config.version;
  if (version_at_least(v, 7, 1, 450)) {
    header_mode_ = HeaderMode::TwoSizes;
    header_size_ = 44;
  } else if (version_at_least(v, 7, 1, 446)) {
    header_mode_ = HeaderMode::TwoSizes;
    header_size_ = 41;
  } else if (version_at_least(v, 7, 1, 415)) {
    header_mode_ = HeaderMode::TwoSizes;
    header_size_ = 24;
  } else if (version_at_least(v, 7, 1, 350)) {
    header_mode_ = HeaderMode::Fixed;
    header_size_ = 8;
  } else if (version_at_least(v, 7, 1, 320)) {
    header_mode_ = HeaderMode::Fixed;
    header_size_ = 12;
  } else if (version_at_least(v, 5, 0, 0)) {
    header_mode_ = HeaderMode::Fixed;
    header_size_ = 8;
  }
}

void Depacketizer::log(log::Level level, const std::string& line) const {
  log::write(logger_, level, kDepacketizerTarget, line);
}

void Depacketizer::drop_frame_state() {
  frame_queue_->drop_until_key_frame.store(false);
  if (rfi_disabled_ || !frame_queue_->key_frame_decoded.load(std::memory_order_acquire) ||
      waiting_for_idr_ || (!fragments_.empty() && frame_is_idr_)) {
    waiting_for_idr_ = true;
  } else {
    waiting_for_rfi_ = true;
  }
  if (++consecutive_drops_ == kConsecutiveDropLimit) {
    log(log::Level::Info, "Reached consecutive drop limit");
    consecutive_drops_ = 0;
    waiting_for_idr_ = true;
    feedback_->request_idr_frame();
  }
  ++counters_.dropped;
  frame_buffer_.clear();
  fragments_.clear();
}

void Depacketizer::drop_corrupt(std::uint32_t frame) {
  next_frame_ = frame + 1;
  drop_frame_state();
  if (waiting_for_idr_) {
    feedback_->request_idr_frame();
  } else {
    feedback_->frame_loss(loss_range_start_, frame);
  }
}

void Depacketizer::notify_frame_lost(std::uint32_t frame, bool speculative) {
  if (frame_queue_->idr_requested.exchange(false)) {
    waiting_for_idr_ = true;
  }
  drop_frame_state();
  if (waiting_for_idr_) {
    return;
  }
  log(log::Level::Debug, (speculative ? "Sending speculative RFI request for predicted loss of frame "
                                      : "Sending RFI request for unrecoverable frame ") +
                             std::to_string(frame));
  next_frame_ = frame + 1;
  feedback_->frame_loss(loss_range_start_, frame);
}

void Depacketizer::queue_fragment(const std::uint8_t* data, std::size_t length) {
  if (length == 0) {
    return;
  }
  FragmentKind kind = FragmentKind::PictureData;
  if (nal_codec_) {
    if (const auto type = nal_type_at(h264_, data, 0, length)) {
      if (h264_) {
        kind = *type == 7 ? FragmentKind::Sps : *type == 8 ? FragmentKind::Pps : kind;
      } else {
        kind = *type == 32   ? FragmentKind::Vps
               : *type == 33 ? FragmentKind::Sps
               : *type == 34 ? FragmentKind::Pps
                             : kind;
      }
    }
  }
  if (kind == FragmentKind::PictureData && !fragments_.empty() &&
      fragments_.back().kind == FragmentKind::PictureData) {
    fragments_.back().length += static_cast<std::uint32_t>(length);
  } else {
    fragments_.push_back({static_cast<std::uint32_t>(length), kind});
  }
  frame_buffer_.insert(frame_buffer_.end(), data, data + length);
}

void Depacketizer::process_packet(const queue::Entry& packet, std::uint64_t completion_time_us) {
  completion_time_ = completion_time_us;
  if (frame_queue_->idr_requested.exchange(false)) {
    waiting_for_idr_ = true;
  }
  const std::uint8_t* p = packet.buffer.data.get();
  const std::size_t rtp = queue::rtp_header_size(p[0]);
  if (packet.length < rtp + queue::kVideoHeaderSize) {
    return;
  }
  const std::uint8_t* v = p + rtp;
  const std::uint32_t index = wire::load_le32(v + queue::kOffStreamPacketIndex) >> 8;
  const std::uint32_t frame = wire::load_le32(v + queue::kOffFrameNumber);
  const std::uint8_t flags = v[queue::kOffFlags];
  const std::uint8_t extra_flags = v[queue::kOffExtraFlags];
  const std::uint8_t blocks = v[queue::kOffMultiFecBlocks];
  const int block = (blocks >> 4) & 3;
  const int last_block = (blocks >> 6) & 3;
  // Every FEC block starts with the start flag; only block 0's starts the frame.
  const bool block_start = flags >= 4 && flags <= 7;
  const bool first = block_start && block == 0;
  const bool last = (flags & queue::kFlagEndOfFrame) != 0 && block == last_block;

  if (static_cast<std::int32_t>(frame - next_frame_) < 0) {
    return;
  }
  const std::uint32_t expected = (last_packet_index_ + 1) & 0xFFFFFF;
  if (index_seen_ && (before24(index, expected) || (!block_start && index != expected))) {
    log(log::Level::Debug, "Depacketizer detected corrupt frame: " + std::to_string(frame));
    drop_corrupt(frame);
    return;
  }

  const std::uint8_t* payload = v + queue::kVideoHeaderSize;
  std::size_t length = packet.length - rtp - queue::kVideoHeaderSize;
  Cursor c{0, length};
  std::size_t header = 0;

  if (first) {
    if (static_cast<std::int32_t>(frame - next_frame_) > 0) {
      log(log::Level::Debug, "Network dropped " + std::to_string(frame - next_frame_) +
                                 " frame(s) (" + std::to_string(next_frame_) + " to " +
                                 std::to_string(frame - 1) + ")");
      next_frame_ = frame;
      idr_due_ = true;
      drop_frame_state();
    }
    // Whatever an unfinished frame left behind is not part of this one.
    frame_buffer_.clear();
    fragments_.clear();
    frame_is_idr_ = false;
    first_packet_time_ = packet.receive_time_us;
    if (stream_start_time_ == 0) {
      stream_start_time_ = first_packet_time_;
    }
    presentation_time_ = packet.presentation_time_us == 0 && frame != 0
                             ? packet.receive_time_us - stream_start_time_
                             : packet.presentation_time_us;
    rtp_timestamp_ = packet.rtp_timestamp;
    last_packet_index_ = index;
    index_seen_ = true;

    if (length > 0) {
      if (frame_type_in_header_ && length >= 4) {
        const std::uint8_t type = payload[3];
        switch (type) {
        case 1:
        case 104:
          break;
        case 2:
          if (!nal_codec_) {
            idr_due_ = false;
            waiting_for_idr_ = false;
            frame_is_idr_ = true;
          }
          [[fallthrough]];
        case 4:
        case 5:
          if (waiting_for_rfi_) {
            log(log::Level::Debug, "Next post-invalidation frame is: " + std::to_string(frame) +
                                       " (" + std::to_string(type) + ")");
            waiting_for_rfi_ = false;
            idr_due_ = false;
          }
          break;
        default:
          log(log::Level::Debug, "Unrecognized frame type: " + std::to_string(type));
        }
      } else if (waiting_for_rfi_) {
        feedback_->frame_loss(loss_range_start_, frame - 1);
        waiting_for_rfi_ = false;
        idr_due_ = false;
      }
      host_latency_ = latency_in_header_ && length >= 3 ? wire::load_le16(payload + 1) : 0;
      if (!nal_codec_ && length >= 6) {
        last_payload_length_ = wire::load_le16(payload + 4);
      }
      switch (header_mode_) {
      case HeaderMode::None:
        header = 0;
        break;
      case HeaderMode::Fixed:
        header = header_size_;
        break;
      case HeaderMode::TwoSizes:
        header = payload[0] == 0x01 ? 8 : header_size_;
        break;
      }
      host_capture_time_ = 0;
      host_processing_time_ = 0;
      input_sequence_ = 0;
      if (header == 24 && timing_extension_ && length >= 24 && payload[0] == 0x81) {
        host_capture_time_ = wire::load_le64(payload + 8);
        host_processing_time_ = wire::load_le32(payload + 16);
        input_sequence_ = wire::load_le32(payload + 20);
      }
      // A frame header cut short would hand header bytes to the decoder.
      if (length < header) {
        log(log::Level::Debug, "Depacketizer detected corrupt frame: " + std::to_string(frame));
        drop_corrupt(frame);
        return;
      }
      c = {header, length - header};
      if (nal_codec_) {
        if (!start_code_at(payload, c.offset, c.remaining)) {
          skip_to_next_nal_or_end(payload, c);
        }
        auto type = nal_type_at(h264_, payload, c.offset, c.remaining);
        if (type && is_aud(h264_, *type)) {
          skip_to_next_nal_or_end(payload, c);
          type = nal_type_at(h264_, payload, c.offset, c.remaining);
        }
        while (type && is_sei(h264_, *type)) {
          skip_to_next_nal_or_end(payload, c);
          type = nal_type_at(h264_, payload, c.offset, c.remaining);
        }
      }
    }
  } else {
    last_packet_index_ = index;
  }

  if (!nal_codec_) {
    if (!last) {
      queue_fragment(payload + c.offset, c.remaining);
    } else {
      const std::size_t w = last_payload_length_;
      if (w <= header) {
        log(log::Level::Debug, "Invalid last payload length for header on frame " +
                                   std::to_string(frame) + ": " + std::to_string(w) +
                                   " <= " + std::to_string(header));
        drop_corrupt(frame);
        return;
      }
      if (c.remaining < w - header) {
        log(log::Level::Debug, "Invalid last payload length for packet size on frame " +
                                   std::to_string(frame) + ": " + std::to_string(w - header) +
                                   " > " + std::to_string(c.remaining));
        drop_corrupt(frame);
        return;
      }
      queue_fragment(payload + c.offset, w - header);
    }
  } else if (first) {
    const auto type = nal_type_at(h264_, payload, c.offset, c.remaining);
    const bool parameter_sets = type && (h264_ ? *type == 7 : *type == 32);
    if (parameter_sets) {
      for (auto t = type; t && c.remaining > 0; t = nal_type_at(h264_, payload, c.offset, c.remaining)) {
        if (is_aud(h264_, *t) || is_sei(h264_, *t)) {
          skip_to_next_nal_or_end(payload, c);
          continue;
        }
        if (is_idr(h264_, *t)) {
          waiting_for_rfi_ = false;
          idr_due_ = false;
          waiting_for_idr_ = false;
          frame_is_idr_ = true;
          queue_fragment(payload + c.offset, c.remaining);
          c.offset += c.remaining;
          c.remaining = 0;
          break;
        }
        const std::size_t start = c.offset;
        skip_to_next_nal_or_end(payload, c);
        queue_fragment(payload + start, c.offset - start);
      }
    } else {
      if (type && *type == (h264_ ? 8 : 34)) {
        skip_to_next_nal_or_end(payload, c);
      }
      queue_fragment(payload + c.offset, c.remaining);
    }
  } else {
    queue_fragment(payload + c.offset, c.remaining);
  }

  if (last) {
    finish_frame(frame, extra_flags);
  }
}

void Depacketizer::finish_frame(std::uint32_t frame, std::uint8_t extra_flags) {
  next_frame_ = frame + 1;
  if (waiting_for_idr_ || waiting_for_rfi_) {
    if (!waiting_for_idr_) {
      log(log::Level::Debug, "Waiting for RFI frame");
      feedback_->frame_loss(loss_range_start_, frame);
    } else {
      log(log::Level::Debug, "Waiting for IDR frame");
      if (idr_due_) {
        feedback_->request_idr_frame();
      }
    }
    idr_due_ = false;
    drop_frame_state();
    return;
  }
  if (frame_queue_->drop_until_key_frame.load(std::memory_order_acquire)) {
    if (!fragments_.empty() && frame_is_idr_) {
      frame_queue_->drop_until_key_frame.store(false);
    } else {
      drop_frame_state();
      return;
    }
  }
  if (fragments_.empty()) {
    frame_buffer_.clear();
    return;
  }

  DecodeUnit unit;
  unit.hdr = feedback_->hdr_mode();
  unit.key_frame = frame_is_idr_ || fragments_.front().kind != FragmentKind::PictureData;
  key_frame_seen_ = key_frame_seen_ || unit.key_frame;
  const std::size_t length = frame_buffer_.size();
  const std::size_t capacity = std::max(frame_buffer_.capacity(), length + length / 4);
  unit.data = std::make_shared<const std::vector<std::uint8_t>>(std::move(frame_buffer_));
  frame_buffer_ = {};
  frame_buffer_.reserve(capacity);
  unit.fragments = std::move(fragments_);
  fragments_ = {};
  fragments_.reserve(8);
  unit.host_capture_time_us = host_capture_time_;
  if (host_capture_time_ != 0) {
    unit.local_capture_time_us = feedback_->host_to_local_us(host_capture_time_);
  }
  if (unit.hdr) {
    unit.hdr_metadata = feedback_->hdr_metadata();
  }
  using kp_types::color::ColorSpace;
  unit.color.full_range = color_range_ == 1;
  const ColorSpace space = unit.hdr              ? ColorSpace::Bt2020
                           : color_space_ == 0   ? ColorSpace::Bt601
                           : color_space_ == 2   ? ColorSpace::Bt2020
                                                 : ColorSpace::Bt709;
  unit.color.primaries = space;
  unit.color.matrix = space;
  unit.color.transfer = unit.hdr ? kp_types::color::TransferCurve::Pq
                                 : kp_types::color::TransferCurve::Sdr;
  unit.first_packet_time_us = first_packet_time_;
  unit.completion_time_us = completion_time_;
  unit.presentation_time_us = presentation_time_;
  unit.frame_number = frame;
  unit.rtp_timestamp = rtp_timestamp_;
  unit.host_processing_time_us = host_processing_time_;
  unit.input_sequence = input_sequence_;
  unit.host_latency_tenths_ms = host_latency_;

  auto offered = frame_queue_->offer(std::move(unit));
  if (offered.status == lbq::OfferStatus::Full) {
    log(log::Level::Warn, "Video decode unit queue overflow");
    waiting_for_idr_ = true;
    drop_frame_state();
    frame_queue_->flush();
    feedback_->request_idr_frame();
    return;
  }
  ++counters_.delivered;
  feedback_->received_complete_frame(frame, (extra_flags & 1) != 0);
  consecutive_drops_ = 0;
  loss_range_start_ = frame + 1;
}

kp_types::media::AccessUnit DecodeUnit::to_access_unit() const {
  kp_types::media::AccessUnit unit;
  unit.data = data;
  if (host_capture_time_us != 0) {
    unit.source_time_us = host_capture_time_us;
  }
  const auto now = kp_types::clock::RawClock::now();
  const auto now_us = kp_types::clock::instant_us(now);
  unit.received_at = now + std::chrono::microseconds{static_cast<std::int64_t>(completion_time_us) -
                                                     static_cast<std::int64_t>(now_us)};
  if (hdr) {
    unit.hdr = hdr_metadata;
  }
  unit.color = color;
  unit.frame_number = frame_number;
  unit.rtp_timestamp = rtp_timestamp;
  unit.key_frame = key_frame;
  return unit;
}

} // namespace gs_video::depacketizer
