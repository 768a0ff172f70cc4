#include "gs_video/queue.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "wire_bytes.h"

namespace gs_video::queue {

namespace {

constexpr std::size_t kPoolLimit = 4096;
constexpr std::size_t kPendingRoom = 256;
constexpr std::uint64_t kSequencedQuietUs = 300'000'000;
constexpr char kQueueTarget[] = "gs_video::queue";

bool before16(std::uint16_t a, std::uint16_t b) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(a - b)) < 0;
}

std::uint16_t parity_for(std::uint32_t data, std::uint32_t percentage) {
  return static_cast<std::uint16_t>((data * percentage + 99) / 100);
}

struct Header {
  std::size_t rtp_size;
  std::uint16_t sequence;
  std::uint32_t timestamp;
  std::uint32_t frame;
  std::uint8_t flags;
  std::uint8_t blocks;
  std::uint32_t fec_info;

  std::uint8_t block() const { return (blocks >> 4) & 3; }
  std::uint8_t last_block() const { return (blocks >> 6) & 3; }
  std::uint32_t percentage() const { return (fec_info >> 4) & 0xFF; }
  std::uint32_t index() const { return (fec_info >> 12) & 0x3FF; }
  std::uint32_t data() const { return fec_info >> 22; }
};

Header read_header(const std::uint8_t* p) {
  Header h{};
  h.rtp_size = rtp_header_size(p[0]);
  h.sequence = wire::load_be16(p + 2);
  h.timestamp = wire::load_be32(p + 4);
  const std::uint8_t* v = p + h.rtp_size;
  h.frame = wire::load_le32(v + kOffFrameNumber);
  h.flags = v[kOffFlags];
  h.blocks = v[kOffMultiFecBlocks];
  h.fec_info = wire::load_le32(v + kOffFecInfo);
  return h;
}

} // namespace

RtpVideoQueue::RtpVideoQueue(const VideoConfig& config)
    : logger_{config.logger}, packet_size_{static_cast<std::size_t>(config.packet_size)},
      buffer_size_{static_cast<std::size_t>(config.packet_size) + 16},
      host_major_{config.version[0]},
      multi_fec_capable_{version_at_least(config.version, 7, 1, 431)},
      speculative_invalidation_{config.reference_frame_invalidation} {
  pending_.reserve(kPendingRoom);
  completed_.reserve(kPendingRoom);
}

RtpVideoQueue::~RtpVideoQueue() = default;

void RtpVideoQueue::debug(const std::string& line) const {
  log::write(logger_, log::Level::Debug, kQueueTarget, line);
}

Buffer RtpVideoQueue::take_buffer() {
  if (!pool_.empty()) {
    Buffer b = std::move(pool_.back());
    pool_.pop_back();
    return b;
  }
  return Buffer{std::make_unique<std::uint8_t[]>(buffer_size_), buffer_size_};
}

void RtpVideoQueue::recycle(Buffer buffer) {
  if (buffer.data && buffer.capacity == buffer_size_ && pool_.size() < kPoolLimit) {
    pool_.push_back(std::move(buffer));
  }
}

bool RtpVideoQueue::drop(Buffer buffer) {
  ++counters_.dropped_packets;
  recycle(std::move(buffer));
  return false;
}

void RtpVideoQueue::purge_pending() {
  for (auto& e : pending_) {
    recycle(std::move(e.buffer));
  }
  pending_.clear();
}

void RtpVideoQueue::purge_completed() {
  for (auto& e : completed_) {
    recycle(std::move(e.buffer));
  }
  completed_.clear();
}

void RtpVideoQueue::frame_lost(FrameSink& sink, std::uint32_t frame) {
  if (!loss_reported_) {
    sink.notify_frame_lost(frame, false);
  }
}

bool RtpVideoQueue::add_packet(FrameSink& sink, feedback::VideoFeedback& feedback,
                               Buffer buffer, std::size_t length,
                               std::uint64_t receive_time_us) {
  if (!buffer.data || buffer.capacity < length || length < 12) {
    return drop(std::move(buffer));
  }
  std::uint8_t* p = buffer.data.get();
  const std::uint16_t sequence = wire::load_be16(p + 2);
  if (started_ && before16(sequence, next_contiguous_)) {
    return drop(std::move(buffer));
  }
  const std::size_t rtp_size = rtp_header_size(p[0]);
  if (length < rtp_size + kVideoHeaderSize) {
    return drop(std::move(buffer));
  }
  if (!multi_fec_capable_) {
    p[rtp_size + kOffMultiFecFlags] = 0x10;
    p[rtp_size + kOffMultiFecBlocks] = 0;
  }
  const Header h = read_header(p);
  // A block shape the data cannot fit, or an index past the block, would misplace shards.
  const std::uint32_t data = h.data();
  if (data == 0 || h.index() >= data + parity_for(data, h.percentage())) {
    return drop(std::move(buffer));
  }
  if (static_cast<std::int16_t>(
          static_cast<std::uint16_t>(static_cast<std::uint16_t>(h.frame) -
                                     static_cast<std::uint16_t>(current_frame_))) < 0) {
    return drop(std::move(buffer));
  }
  const bool this_frame = h.frame == current_frame_;
  if (this_frame && h.block() < current_block_) {
    return drop(std::move(buffer));
  }

  if (!(this_frame && h.block() == current_block_ && !pending_.empty())) {
    if (!pending_.empty()) {
      report_final_frame_fec_status(feedback);
      const auto summary = std::to_string(data_received_) + "+" +
                           std::to_string(parity_received_) + "=" +
                           std::to_string(pending_.size()) + " received < " +
                           std::to_string(data_packets_) + " needed";
      if (last_block_ > 0) {
        debug("Unrecoverable frame " + std::to_string(current_frame_) + " (block " +
              std::to_string(current_block_ + 1) + " of " + std::to_string(last_block_ + 1) +
              "): " + summary);
        if (this_frame) {
          purge_pending();
          purge_completed();
          frame_lost(sink, current_frame_);
          ++current_frame_;
          current_block_ = 0;
          loss_reported_ = false;
          return drop(std::move(buffer));
        }
      } else {
        debug("Unrecoverable frame " + std::to_string(current_frame_) + ": " + summary);
      }
    }

    const std::uint8_t expected = this_frame ? current_block_ : 0;
    if (h.block() != expected) {
      report_final_frame_fec_status(feedback);
      debug("Unrecoverable frame " + std::to_string(h.frame) + ": lost FEC blocks " +
            std::to_string(expected + 1) + " to " + std::to_string(h.block()));
      purge_pending();
      purge_completed();
      frame_lost(sink, h.frame);
      current_frame_ = h.frame + 1;
      current_block_ = 0;
      loss_reported_ = false;
      return drop(std::move(buffer));
    }

    purge_pending();
    if (!this_frame) {
      purge_completed();
      if (h.frame - current_frame_ > 1 || !loss_reported_) {
        sink.notify_frame_lost(h.frame - 1, false);
      }
    }
    current_frame_ = h.frame;
    feedback.saw_frame(h.frame);
    const auto index = static_cast<std::uint16_t>(h.index());
    data_packets_ = static_cast<std::uint16_t>(data);
    parity_packets_ = parity_for(data, h.percentage());
    fec_percentage_ = static_cast<std::uint8_t>(h.percentage());
    lowest_sequence_ = static_cast<std::uint16_t>(h.sequence - index);
    first_parity_sequence_ = static_cast<std::uint16_t>(lowest_sequence_ + data_packets_);
    highest_sequence_ =
        static_cast<std::uint16_t>(lowest_sequence_ + data_packets_ + parity_packets_ - 1);
    next_contiguous_ = lowest_sequence_;
    block_start_time_ = receive_time_us;
    data_received_ = 0;
    parity_received_ = 0;
    missing_packets_ = 0;
    highest_received_ = 0;
    in_order_ = true;
    loss_reported_ = false;
    current_block_ = h.block();
    last_block_ = h.last_block();
    started_ = true;
  }

  if (before16(highest_sequence_, h.sequence) || before16(h.sequence, lowest_sequence_)) {
    return drop(std::move(buffer));
  }
  const bool parity = !before16(h.sequence, first_parity_sequence_);
  Entry entry;
  entry.buffer = std::move(buffer);
  entry.length = length;
  entry.rtp_timestamp = h.timestamp;
  entry.sequence = h.sequence;
  entry.byte0 = p[0];
  auto refused = queue_packet(std::move(entry), false);
  if (refused) {
    return drop(std::move(refused->buffer));
  }
  if (pending_.size() == 1) {
    missing_packets_ = static_cast<std::uint16_t>(h.sequence - lowest_sequence_);
    highest_received_ = h.sequence;
  } else if (before16(highest_received_, h.sequence)) {
    missing_packets_ = static_cast<std::uint16_t>(
        missing_packets_ + static_cast<std::uint16_t>(h.sequence - highest_received_ - 1));
    highest_received_ = h.sequence;
  } else if (missing_packets_ > 0) {
    --missing_packets_;
  }
  if (parity) {
    ++parity_received_;
  } else {
    ++data_received_;
  }

  if (reconstruct_frame(sink, feedback) != Reconstruct::Complete) {
    return true;
  }
  stage_complete_fec_block();
  if (current_block_ < last_block_) {
    ++current_block_;
  } else {
    submit_completed_frame(sink, receive_time_us);
    ++current_frame_;
    current_block_ = 0;
  }
  return true;
}

std::optional<Entry> RtpVideoQueue::queue_packet(Entry entry, bool recovered) {
  entry.presentation_time_us = static_cast<std::uint64_t>(entry.rtp_timestamp) * 1000 / 90;
  entry.parity = !before16(entry.sequence, first_parity_sequence_);
  bool after_later = false;
  if (in_order_ && entry.sequence == next_contiguous_) {
    ++next_contiguous_;
  } else {
    for (const auto& e : pending_) {
      if (e.sequence == entry.sequence) {
        return entry;
      }
      after_later = after_later || before16(entry.sequence, e.sequence);
    }
    in_order_ = false;
  }
  if (!recovered) {
    if (after_later) {
      last_out_of_sequence_time_ = entry.presentation_time_us;
      if (!out_of_sequence_seen_) {
        out_of_sequence_seen_ = true;
        log::write(logger_, log::Level::Info, kQueueTarget,
                   "Leaving speculative RFI mode after OOS video data at frame " +
                       std::to_string(current_frame_));
      }
    } else if (out_of_sequence_seen_ &&
               entry.presentation_time_us > last_out_of_sequence_time_ + kSequencedQuietUs) {
      out_of_sequence_seen_ = false;
      log::write(logger_, log::Level::Info, kQueueTarget,
                 "Entering speculative RFI mode after sequenced video data at frame " +
                     std::to_string(current_frame_));
    }
  }
  pending_.push_back(std::move(entry));
  return std::nullopt;
}

RtpVideoQueue::Reconstruct RtpVideoQueue::reconstruct_frame(FrameSink& sink,
                                                             feedback::VideoFeedback& feedback) {
  if (pending_.size() < data_packets_) {
    if (speculative_invalidation_ && !loss_reported_ && !out_of_sequence_seen_ &&
        parity_packets_ < missing_packets_) {
      sink.notify_frame_lost(current_frame_, true);
      loss_reported_ = true;
    }
    return Reconstruct::NotYet;
  }
  if (loss_reported_) {
    out_of_sequence_seen_ = true;
    last_out_of_sequence_time_ = pending_.front().presentation_time_us;
    log::write(logger_, log::Level::Info, kQueueTarget,
               "Leaving speculative RFI mode due to incorrect loss prediction of frame " +
                   std::to_string(current_frame_));
  }
  if (data_received_ >= data_packets_) {
    return Reconstruct::Complete;
  }
  if (host_major_ < 5) {
    return Reconstruct::NotYet;
  }
  if (!code_ || code_->data_shards() != data_packets_ ||
      code_->parity_shards() != parity_packets_) {
    code_ = fec::ReedSolomon::make(data_packets_, parity_packets_);
    if (!code_) {
      return Reconstruct::NoCode;
    }
  }

  const std::size_t total = std::size_t{data_packets_} + parity_packets_;
  std::vector<std::span<std::uint8_t>> shards(total);
  std::vector<std::uint8_t> marks(total, 1);
  for (auto& e : pending_) {
    const auto index = static_cast<std::uint16_t>(e.sequence - lowest_sequence_);
    std::memset(e.buffer.data.get() + e.length, 0, buffer_size_ - e.length);
    shards[index] = {e.buffer.data.get(), buffer_size_};
    marks[index] = 0;
  }
  std::vector<Buffer> rebuilt(total);
  for (std::size_t i = 0; i < total; ++i) {
    if (marks[i] != 0) {
      rebuilt[i] = take_buffer();
      shards[i] = {rebuilt[i].data.get(), buffer_size_};
    }
  }
  const auto result = code_->decode(shards, marks, buffer_size_);
  const bool decoded = result == fec::DecodeResult::Recovered;
  debug("Recovered " + std::to_string(data_packets_ - data_received_) +
        " video data shards from frame " + std::to_string(current_frame_));
  report_final_frame_fec_status(feedback);

  const Entry& first = pending_.front();
  const std::uint8_t* model = first.buffer.data.get();
  const std::size_t rtp_size = rtp_header_size(first.byte0);
  bool all_good = decoded;
  for (std::size_t i = 0; i < total; ++i) {
    if (marks[i] == 0) {
      continue;
    }
    if (!decoded || i >= data_packets_) {
      recycle(std::move(rebuilt[i]));
      continue;
    }
    std::uint8_t* p = rebuilt[i].data.get();
    const auto sequence = static_cast<std::uint16_t>(lowest_sequence_ + i);
    // The host writes these after computing parity: rebuild them from the block.
    p[0] = first.byte0;
    wire::store_be16(p + 2, sequence);
    std::memcpy(p + 4, model + 4, 8); // time stamp and SSRC
    std::uint8_t* v = p + rtp_size;
    wire::store_le32(v + kOffFrameNumber, current_frame_);
    v[kOffMultiFecBlocks] = static_cast<std::uint8_t>((current_block_ << 4) | (last_block_ << 6));
    wire::store_le32(v + kOffFecInfo, (std::uint32_t{data_packets_} << 22) |
                                          (static_cast<std::uint32_t>(i) << 12) |
                                          (std::uint32_t{fec_percentage_} << 4));
    const std::uint8_t flags = v[kOffFlags];
    bool good;
    if (i == 0) {
      good = (flags & kFlagStartOfFrame) != 0 && flags <= 0x07;
    } else if (i + 1 == data_packets_) {
      good = (flags & kFlagEndOfFrame) != 0 && flags <= 0x07;
    } else {
      good = (flags & kFlagPictureData) != 0 && (flags & ~0x07) == 0;
    }
    if (!good) {
      log::write(logger_, log::Level::Warn, kQueueTarget,
                 "FEC recovery returned corrupt packet " + std::to_string(sequence) +
                     " (frame " + std::to_string(current_frame_) + ")");
      recycle(std::move(rebuilt[i]));
      all_good = false;
      continue;
    }
    Entry entry;
    entry.buffer = std::move(rebuilt[i]);
    entry.length = rtp_size + packet_size_;
    entry.rtp_timestamp = first.rtp_timestamp;
    entry.sequence = sequence;
    entry.byte0 = first.byte0;
    auto refused = queue_packet(std::move(entry), true);
    if (refused) {
      recycle(std::move(refused->buffer));
    } else {
      ++data_received_;
      ++counters_.recovered_shards;
    }
  }
  return all_good ? Reconstruct::Complete : Reconstruct::NotYet;
}

void RtpVideoQueue::stage_complete_fec_block() {
  std::uint16_t wanted = lowest_sequence_;
  while (!pending_.empty()) {
    auto it = std::find_if(pending_.begin(), pending_.end(),
                           [&](const Entry& e) { return e.sequence == wanted; });
    if (it == pending_.end()) {
      it = std::min_element(pending_.begin(), pending_.end(), [](const Entry& a, const Entry& b) {
        return before16(a.sequence, b.sequence);
      });
    }
    Entry e = std::move(*it);
    pending_.erase(it);
    wanted = static_cast<std::uint16_t>(e.sequence + 1);
    if (e.parity) {
      recycle(std::move(e.buffer));
      continue;
    }
    e.receive_time_us = block_start_time_;
    completed_.push_back(std::move(e));
  }
}

void RtpVideoQueue::report_final_frame_fec_status(feedback::VideoFeedback& feedback) {
  wire::FrameFecStatus status;
  status.frame_number = current_frame_;
  status.highest_received_sequence = highest_received_;
  status.next_contiguous_sequence = next_contiguous_;
  status.missing_packets = missing_packets_;
  status.data_packets = data_packets_;
  status.parity_packets = parity_packets_;
  status.data_packets_received = data_received_;
  status.parity_packets_received = parity_received_;
  status.fec_percentage = fec_percentage_;
  status.current_block = current_block_;
  status.last_block = static_cast<std::uint8_t>(last_block_ + 1);
  feedback.frame_fec_status(status);
}

void RtpVideoQueue::submit_completed_frame(FrameSink& sink, std::uint64_t receive_time_us) {
  for (auto& e : completed_) {
    sink.process_packet(e, receive_time_us);
    recycle(std::move(e.buffer));
  }
  completed_.clear();
}

} // namespace gs_video::queue
