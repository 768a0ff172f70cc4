#include "gs_video/fec.h"

#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

#include "reed_solomon/reed_solomon.h"

namespace gs_video::fec {

namespace {

void select_kernels_once() {
  static std::once_flag once;
  std::call_once(once, [] { reed_solomon_init(); });
}

} // namespace

std::optional<ReedSolomon> ReedSolomon::make(int data_shards, int parity_shards) {
  if (data_shards < 1 || parity_shards < 1 || data_shards + parity_shards > 255) {
    return std::nullopt;
  }
  select_kernels_once();
  auto* codec = reed_solomon_new(data_shards, parity_shards);
  if (codec == nullptr) {
    return std::nullopt;
  }
  return ReedSolomon{codec, data_shards, parity_shards};
}

ReedSolomon::ReedSolomon(_reed_solomon* codec, int data, int parity)
    : codec_{codec}, data_{data}, parity_{parity},
      pointers_(static_cast<std::size_t>(data + parity), nullptr) {}

ReedSolomon::ReedSolomon(ReedSolomon&& other) noexcept
    : codec_{std::exchange(other.codec_, nullptr)}, data_{other.data_}, parity_{other.parity_},
      pointers_{std::move(other.pointers_)} {}

ReedSolomon& ReedSolomon::operator=(ReedSolomon&& other) noexcept {
  if (this != &other) {
    if (codec_ != nullptr) {
      reed_solomon_release(codec_);
    }
    codec_ = std::exchange(other.codec_, nullptr);
    data_ = other.data_;
    parity_ = other.parity_;
    pointers_ = std::move(other.pointers_);
  }
  return *this;
}

ReedSolomon::~ReedSolomon() {
  if (codec_ != nullptr) {
    reed_solomon_release(codec_);
  }
}

std::uint8_t ReedSolomon::coefficient(int row, int column) const {
  return codec_->m[row * data_ + column];
}

bool ReedSolomon::set_parity_rows(std::span<const std::uint8_t> rows) {
  if (rows.size() != static_cast<std::size_t>(data_) * static_cast<std::size_t>(parity_)) {
    return false;
  }
  std::memcpy(codec_->m, rows.data(), rows.size());
  return true;
}

DecodeResult ReedSolomon::decode(std::span<const std::span<std::uint8_t>> shards,
                                 std::span<const std::uint8_t> marks, std::size_t shard_size) {
  const auto total = static_cast<std::size_t>(data_ + parity_);
  if (shard_size == 0 || shard_size > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      shards.size() < total || marks.size() < total) {
    return DecodeResult::Invalid;
  }
  int missing = 0;
  for (std::size_t i = 0; i < total; ++i) {
    if (shards[i].size() < shard_size) {
      return DecodeResult::Invalid;
    }
    if (i < static_cast<std::size_t>(data_) && marks[i] != 0) {
      ++missing;
    }
  }
  if (missing == 0) {
    return DecodeResult::Recovered;
  }
  int parity_present = 0;
  for (std::size_t i = static_cast<std::size_t>(data_); i < total; ++i) {
    parity_present += marks[i] == 0 ? 1 : 0;
  }
  if (parity_present < missing) {
    return DecodeResult::TooFew;
  }
  for (std::size_t i = 0; i < total; ++i) {
    pointers_[i] = shards[i].data();
  }
  const int rc = reed_solomon_decode(codec_, pointers_.data(), marks.data(),
                                     static_cast<int>(total), static_cast<int>(shard_size));
  return rc == 0 ? DecodeResult::Recovered : DecodeResult::Invalid;
}

std::optional<ReedSolomon> make_audio_code() {
  auto code = ReedSolomon::make(kAudioDataShards, kAudioParityShards);
  if (code && !code->set_parity_rows(kAudioParityRows)) {
    return std::nullopt;
  }
  return code;
}

} // namespace gs_video::fec
