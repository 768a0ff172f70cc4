#pragma once
// Recovery of lost data packets of a FEC block: the shared Reed-Solomon codec (GF(2^8) with
// polynomial 0x11D and the host's Cauchy parity rows), decoding in place on the packet
// buffers. The audio path swaps in its own fixed parity rows after creation.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

struct _reed_solomon;

namespace gs_video::fec {

enum class DecodeResult : int {
  Invalid = 0,   // bad call: shard size 0, too few shards or marks, a buffer too short
  TooFew = 1,    // more data shards missing than parity shards present
  Recovered = 2, // every missing data shard filled (also when none was missing)
};

class ReedSolomon {
public:
  // None unless 1 <= data, 1 <= parity and data + parity <= 255.
  static std::optional<ReedSolomon> make(int data_shards, int parity_shards);

  ReedSolomon(ReedSolomon&&) noexcept;
  ReedSolomon& operator=(ReedSolomon&&) noexcept;
  ~ReedSolomon();

  int data_shards() const { return data_; }
  int parity_shards() const { return parity_; }

  // Row i's coefficient for data shard j; the host computes parity i as the sum over j.
  std::uint8_t coefficient(int row, int column) const;
  // Replaces the parity rows (parity × data bytes, row by row); false on a size mismatch.
  bool set_parity_rows(std::span<const std::uint8_t> rows);

  // shards: data 0..k-1 then parity k..k+m-1; marks[i] != 0: shard i is missing and its
  // buffer is to be filled. Parity shards are never rebuilt. On TooFew nothing is written.
  DecodeResult decode(std::span<const std::span<std::uint8_t>> shards,
                      std::span<const std::uint8_t> marks, std::size_t shard_size);

private:
  ReedSolomon(_reed_solomon* codec, int data, int parity);

  _reed_solomon* codec_ = nullptr;
  int data_ = 0;
  int parity_ = 0;
  std::vector<std::uint8_t*> pointers_; // reused per decode
};

// The audio stream's four data and two parity shards with the host's fixed rows.
inline constexpr int kAudioDataShards = 4;
inline constexpr int kAudioParityShards = 2;
inline constexpr std::array<std::uint8_t, 8> kAudioParityRows{0x77, 0x40, 0x38, 0x0E,
                                                              0xC7, 0xA7, 0x0D, 0x6C};
std::optional<ReedSolomon> make_audio_code();

} // namespace gs_video::fec
