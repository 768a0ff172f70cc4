#pragma once
// AV1 temporal units for the platform decoder: OBU walking, bringing every OBU into the
// low-overhead form with size fields, the sequence header fields the decoder needs and the
// av1C codec configuration record built from them.

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace kp_decode::av1 {

using Bytes = std::vector<std::uint8_t>;

enum class ObuError { Truncated, ForbiddenBit, SizeTooLarge };

struct Obu {
  std::span<const std::uint8_t> whole; // header, extension, size field and payload
  std::span<const std::uint8_t> payload;
  std::uint8_t obu_type = 0;
  std::size_t consumed = 0;
};

struct SequenceHeader {
  std::uint32_t seq_profile = 0;
  std::uint32_t seq_level_idx_0 = 0;
  std::uint32_t seq_tier_0 = 0;
  std::uint32_t max_frame_width = 0;
  std::uint32_t max_frame_height = 0;
  bool high_bitdepth = false;
  bool twelve_bit = false;
  bool mono_chrome = false;
  bool subsampling_x = false;
  bool subsampling_y = false;
  std::uint32_t chroma_sample_position = 0;
  bool color_description_present_flag = false;
  std::uint32_t color_primaries = 2;
  std::uint32_t transfer_characteristics = 2;
  std::uint32_t matrix_coefficients = 2;
  bool color_range = false;
};

// MSB-first bit reader; reads past the end set the overrun flag and give zeros.
class BitReader {
public:
  explicit BitReader(std::span<const std::uint8_t> data) : data_{data} {}
  std::uint32_t f(int bits);
  bool flag() { return f(1) != 0; }
  std::uint32_t uvlc();
  bool overrun() const { return overrun_; }

private:
  std::span<const std::uint8_t> data_;
  std::size_t bit_ = 0;
  bool overrun_ = false;
};

std::variant<Obu, ObuError> parse_obu(std::span<const std::uint8_t> data);

// Malformed: any OBU of the unit failed to parse.
struct Malformed {};
// The input itself (no copy made) when every OBU already has a size field and a known type.
using Sanitized = std::variant<std::span<const std::uint8_t>, Bytes, Malformed>;
Sanitized sanitize_temporal_unit(std::span<const std::uint8_t> data);

// Nullopt when the payload ends before film_grain_params_present.
std::optional<SequenceHeader> parse_sequence_header(std::span<const std::uint8_t> payload);

// The av1C record: four bytes from the header, then the whole sequence header OBU.
Bytes build_av1c(const SequenceHeader& header, std::span<const std::uint8_t> sequence_header_obu);

} // namespace kp_decode::av1
