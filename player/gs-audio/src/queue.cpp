#include "gs_audio/queue.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>

#include <byte_order/byte_order.h>

namespace gs_audio::queue {

namespace {

constexpr char kQueueTarget[] = "gs_audio::queue";
constexpr std::size_t kRtpHeader = 12;
constexpr std::size_t kFecHeader = 24;
constexpr std::size_t kKeptBlocks = 4;

bool before16(std::uint16_t a, std::uint16_t b) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(a - b)) < 0;
}

} // namespace

struct RtpAudioQueue::FecBlock {
  std::array<std::vector<std::uint8_t>, 4> data;   // whole packets, RTP header included
  std::array<std::vector<std::uint8_t>, 2> parity; // shards of the block's size
  std::uint64_t created = 0;
  std::uint32_t base_timestamp = 0;
  std::uint32_t ssrc = 0;
  std::uint16_t base = 0;
  std::uint8_t payload_type = 0;
  std::array<bool, 4> data_missing{true, true, true, true};
  std::array<bool, 2> parity_missing{true, true};
  std::uint16_t size = 0;
  bool complete = false;
  bool abandoned = false;
  // Every shard of one length so far; parity over shards of other lengths would rebuild
  // packets wrongly, so such a block is only ever delivered as received.
  bool repairable = true;
  std::uint8_t data_received = 0;
  std::uint8_t parity_received = 0;
  std::uint8_t next_index = 0;

  void reset() {
    for (auto& d : data) {
      d.clear();
    }
    for (auto& p : parity) {
      p.clear();
    }
    data_missing = {true, true, true, true};
    parity_missing = {true, true};
    complete = abandoned = false;
    repairable = true;
    data_received = parity_received = next_index = 0;
  }
};

RtpAudioQueue::RtpAudioQueue(const std::array<std::int32_t, 4>& v,
                             std::uint32_t packet_duration_ms, gs_video::log::Logger logger)
    : logger_{std::move(logger)}, code_{gs_video::fec::make_audio_code()},
      packet_duration_ms_{packet_duration_ms} {
  const bool capable = v[0] > 7 || (v[0] == 7 && (v[1] > 1 || (v[1] == 1 && v[2] >= 415)));
  if (!capable || !code_) {
    log(gs_video::log::Level::Warn,
        "Audio FEC has been disabled due to an incompatibility with your host's old software.");
    fec_disabled_ = true;
  }
}

RtpAudioQueue::~RtpAudioQueue() = default;

void RtpAudioQueue::log(gs_video::log::Level level, const std::string& line) const {
  gs_video::log::write(logger_, level, kQueueTarget, line);
}

void RtpAudioQueue::retire(std::unique_ptr<FecBlock> block) {
  if (free_blocks_.size() < kKeptBlocks) {
    free_blocks_.push_back(std::move(block));
  }
}

void RtpAudioQueue::free_head() {
  auto block = std::move(blocks_.front());
  blocks_.pop_front();
  oldest_accepted_ = static_cast<std::uint16_t>(block->base + 4);
  synchronizing_ = false;
  retire(std::move(block));
}

bool RtpAudioQueue::try_recover(FecBlock& b) {
  if (!b.repairable || !code_) {
    return false;
  }
  std::array<std::span<std::uint8_t>, 6> shards;
  std::array<std::uint8_t, 6> marks{};
  for (int i = 0; i < 4; ++i) {
    if (b.data_missing[i]) {
      b.data[i].assign(b.size + kRtpHeader, 0);
    }
    shards[i] = {b.data[i].data() + kRtpHeader, b.size};
    marks[i] = b.data_missing[i] ? 1 : 0;
  }
  for (int i = 0; i < 2; ++i) {
    if (b.parity_missing[i]) {
      b.parity[i].assign(b.size, 0);
    }
    shards[4 + i] = {b.parity[i].data(), b.size};
    marks[4 + i] = b.parity_missing[i] ? 1 : 0;
  }
  if (code_->decode(shards, marks, b.size) != gs_video::fec::DecodeResult::Recovered) {
    return false;
  }
  for (int i = 0; i < 4; ++i) {
    if (!b.data_missing[i]) {
      continue;
    }
    std::uint8_t* p = b.data[i].data();
    p[0] = 0x80;
    p[1] = b.payload_type;
    byte_order::store_be16(p + 2, static_cast<std::uint16_t>(b.base + i));
    byte_order::store_be32(p + 4, b.base_timestamp + static_cast<std::uint32_t>(i) * packet_duration_ms_);
    byte_order::store_be32(p + 8, b.ssrc);
    b.data_missing[i] = false;
  }
  stats_.recovered_shards += 4u - b.data_received;
  log(gs_video::log::Level::Debug, "Recovered " + std::to_string(4 - b.data_received) +
                                       " audio data shards from block " + std::to_string(b.base));
  return true;
}

AddResult RtpAudioQueue::add_packet(const std::uint8_t* p, std::size_t length,
                                    std::uint64_t now_us) {
  using gs_video::log::Level;
  if (length < kRtpHeader) {
    return AddResult::Nothing;
  }
  const std::uint8_t payload_type = p[1];
  if (fec_disabled_) {
    return payload_type == kDataPayloadType ? AddResult::DeliverThis : AddResult::Nothing;
  }
  const std::uint16_t sequence = byte_order::load_be16(p + 2);
  bool fec = false;
  std::uint16_t base = 0;
  std::size_t size = 0;
  std::uint8_t block_type = 0;
  std::uint32_t base_timestamp = 0;
  std::uint32_t ssrc = 0;
  std::uint8_t shard = 0;
  if (payload_type == kFecPayloadType) {
    if (length < kFecHeader) {
      ++stats_.invalid_packets;
      log(Level::Debug, "RTP audio FEC packet too small: " + std::to_string(length));
      return AddResult::Nothing;
    }
    ++stats_.fec_packets;
    shard = p[12];
    if (shard > 1) {
      ++stats_.invalid_packets;
      log(Level::Debug, "Too many audio FEC shards: " + std::to_string(shard));
      return AddResult::Nothing;
    }
    base = byte_order::load_be16(p + 14);
    if (base % 4 != 0) {
      ++stats_.invalid_packets;
      log(Level::Warn, "Invalid FEC block base sequence number (got " + std::to_string(base) +
                           "); audio FEC has been disabled");
      fec_disabled_ = true;
      return AddResult::Nothing;
    }
    fec = true;
    size = length - kFecHeader;
    block_type = p[13];
    base_timestamp = byte_order::load_be32(p + 16);
    ssrc = byte_order::load_be32(p + 20);
  } else if (payload_type == kDataPayloadType) {
    ++stats_.data_packets;
    if (!synchronizing_) {
      if (before16(sequence, oldest_accepted_)) {
        last_late_sequence_ = sequence;
        ++stats_.late_data_packets;
        if (!late_mode_) {
          log(Level::Info, "Leaving fast audio recovery mode after OOS audio data (" +
                               std::to_string(sequence) + " < " +
                               std::to_string(oldest_accepted_) + ")");
          late_mode_ = true;
        }
      } else if (late_mode_ &&
                 static_cast<std::int16_t>(
                     static_cast<std::uint16_t>(oldest_accepted_ - last_late_sequence_)) < 0) {
        log(Level::Info, "Entering fast audio recovery mode after sequenced audio data");
        late_mode_ = false;
      }
    }
    base = static_cast<std::uint16_t>(sequence & ~3u);
    size = length - kRtpHeader;
    block_type = payload_type;
    base_timestamp = byte_order::load_be32(p + 4) - (sequence % 4u) * packet_duration_ms_;
    ssrc = byte_order::load_be32(p + 8);
  } else {
    log(Level::Debug, "Invalid RTP audio payload type: " + std::to_string(payload_type));
    return AddResult::Nothing;
  }

  if (synchronizing_ && oldest_accepted_ == 0) {
    next_sequence_ = oldest_accepted_ = static_cast<std::uint16_t>(base + 4);
    return AddResult::Nothing;
  }
  if (before16(base, oldest_accepted_)) {
    return AddResult::Nothing;
  }

  auto at = blocks_.begin();
  FecBlock* block = nullptr;
  for (; at != blocks_.end(); ++at) {
    if ((*at)->base == base) {
      block = at->get();
      break;
    }
    if (before16(base, (*at)->base)) {
      break;
    }
  }
  if (block != nullptr) {
    if (block->complete) {
      return AddResult::Nothing;
    }
    if (block->size != size) {
      block->repairable = false;
    }
  } else {
    std::unique_ptr<FecBlock> fresh;
    if (!free_blocks_.empty()) {
      fresh = std::move(free_blocks_.back());
      free_blocks_.pop_back();
    } else {
      fresh = std::make_unique<FecBlock>();
    }
    fresh->reset();
    fresh->created = now_us;
    fresh->base = base;
    fresh->base_timestamp = base_timestamp;
    fresh->ssrc = ssrc;
    fresh->payload_type = block_type;
    fresh->size = static_cast<std::uint16_t>(size);
    block = fresh.get();
    blocks_.insert(at, std::move(fresh));
  }

  if (!fec) {
    const int slot = sequence - base;
    if (!block->data_missing[slot]) {
      return AddResult::Nothing;
    }
    block->data[slot].assign(p, p + length);
    block->data_missing[slot] = false;
    ++block->data_received;
    if (sequence == next_sequence_) {
      ++next_sequence_;
      ++block->next_index;
      if (next_sequence_ == static_cast<std::uint16_t>(block->base + 4)) {
        if (blocks_.front().get() == block) {
          free_head();
        } else {
          auto it = std::find_if(blocks_.begin(), blocks_.end(),
                                 [&](const auto& b) { return b.get() == block; });
          auto owned = std::move(*it);
          blocks_.erase(it);
          oldest_accepted_ = static_cast<std::uint16_t>(owned->base + 4);
          synchronizing_ = false;
          retire(std::move(owned));
        }
      }
      return AddResult::DeliverThis;
    }
  } else {
    if (!block->parity_missing[shard]) {
      return AddResult::Nothing;
    }
    if (block->size != size) {
      block->repairable = false;
    }
    block->parity[shard].assign(p + kFecHeader, p + length);
    block->parity_missing[shard] = false;
    ++block->parity_received;
  }

  if (block->data_received + block->parity_received >= 4 && !block->complete) {
    if (block->data_received == 4 || try_recover(*block)) {
      block->complete = true;
    }
  }

  FecBlock& head = *blocks_.front();
  const auto next_present = [&] {
    return head.next_index < 4 && !head.data_missing[head.next_index] &&
           static_cast<std::uint16_t>(head.base + head.next_index) == next_sequence_;
  };
  const bool stuck = head.next_index >= 4 || (!head.abandoned && !next_present());
  if (stuck) {
    if (before16(next_sequence_, head.base)) {
      next_sequence_ = oldest_accepted_ = head.base;
    } else if (blocks_.size() > 1 &&
               (!late_mode_ || now_us - head.created > 10000 + 4ull * packet_duration_ms_)) {
      head.abandoned = true;
      ++stats_.abandoned_blocks;
      log(Level::Debug, "Unable to recover audio data block " + std::to_string(head.base) +
                            " to " + std::to_string(head.base + 3) + " (" +
                            std::to_string(head.data_received) + "+" +
                            std::to_string(head.parity_received) + " received < 4 needed)");
    }
  }
  return head.next_index < 4 && (next_present() || head.abandoned) ? AddResult::Ready
                                                                     : AddResult::Nothing;
}

std::optional<QueuedPacket> RtpAudioQueue::get_queued_packet() {
  while (!blocks_.empty()) {
    FecBlock& head = *blocks_.front();
    if (head.next_index >= 4) {
      free_head();
      continue;
    }
    const int index = head.next_index;
    QueuedPacket out;
    out.sequence = static_cast<std::uint16_t>(head.base + index);
    if (head.abandoned && head.data_missing[index]) {
      out.lost = true;
    } else if (head.data_missing[index] || out.sequence != next_sequence_) {
      return std::nullopt;
    } else {
      const auto& d = head.data[index];
      out.timestamp = byte_order::load_be32(d.data() + 4);
      out.payload.assign(d.begin() + kRtpHeader, d.end());
    }
    ++head.next_index;
    ++next_sequence_;
    if (head.next_index >= 4) {
      free_head();
    }
    return out;
  }
  return std::nullopt;
}

} // namespace gs_audio::queue
