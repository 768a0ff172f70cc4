#pragma once
// AV1 open bitstream units: walking a temporal unit and reading the sequence header up to
// its colour configuration, which is what tells a decoder the stream's colour description.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace cbs::av1 {

enum obu_type_e : int {
  obu_sequence_header = 1,
  obu_temporal_delimiter = 2,
  obu_frame_header = 3,
  obu_tile_group = 4,
  obu_metadata = 5,
  obu_frame = 6,
  obu_padding = 15,
};

struct obu_t {
  int type = 0;
  std::span<const std::uint8_t> payload;
};

// The units of a low-overhead stream (every unit carries its size). Nullopt when a header
// or size runs past the data.
std::optional<std::vector<obu_t>> split_obus(std::span<const std::uint8_t> data);

struct color_config_t {
  int bit_depth = 8;
  bool mono_chrome = false;
  bool color_description_present_flag = false;
  std::uint8_t color_primaries = 2;
  std::uint8_t transfer_characteristics = 2;
  std::uint8_t matrix_coefficients = 2;
  bool color_range = false;
  bool subsampling_x = true;
  bool subsampling_y = true;
};

struct sequence_header_t {
  std::uint8_t seq_profile = 0;
  bool still_picture = false;
  bool reduced_still_picture_header = false;
  std::uint8_t seq_level_idx_0 = 0;
  std::uint32_t max_frame_width_minus_1 = 0;
  std::uint32_t max_frame_height_minus_1 = 0;
  color_config_t color_config;
};

std::optional<sequence_header_t> parse_sequence_header(std::span<const std::uint8_t> payload);

// The first sequence header of a temporal unit.
std::optional<sequence_header_t> find_sequence_header(std::span<const std::uint8_t> data);

} // namespace cbs::av1
