#pragma once
// Corrected parameter sets for encoders that leave the colour description out of their
// H.264 SPS or HEVC VPS/SPS: the first IDR access unit of a session is read, its active
// sets get a full video signal description, and both the sets as the encoder wrote them
// and their corrected forms come back as Annex B units, ready to be swapped in the
// stream by plain byte replacement.

#include <cstdint>
#include <span>
#include <string_view>

#include "cbs/nal.h"

namespace cbs {

struct colour_params_t {
  // Reference frame limit the session asked for; 0 keeps the encoder's.
  int refs = 0;
  bool full_range = false;
  std::uint8_t colour_primaries = 2;
  std::uint8_t transfer_characteristics = 2;
  std::uint8_t matrix_coefficients = 2;
};

enum class error_e {
  ok = 0,
  no_units,         // the packet holds no NAL unit at all
  no_parameter_set, // no readable SPS (or VPS) in the packet
};
std::string_view message(error_e e);

// One parameter set: its corrected form, then the set as the encoder wrote it (written
// back by the same writer). An empty buffer means that step failed.
struct set_pair_t {
  bytes_t corrected;
  bytes_t as_encoded;
};

struct h264_rewrite_t {
  error_e error = error_e::ok;
  set_pair_t sps;
};

struct h265_rewrite_t {
  error_e error = error_e::ok;
  set_pair_t vps;
  set_pair_t sps;
};

h264_rewrite_t rewrite_h264(std::span<const std::uint8_t> access_unit, const colour_params_t& p);
h265_rewrite_t rewrite_h265(std::span<const std::uint8_t> access_unit, const colour_params_t& p);

// Whether the access unit's active SPS already carries VUI parameters. False when there
// is no readable SPS (error says why).
bool h264_has_vui(std::span<const std::uint8_t> access_unit, error_e& error);
bool h265_has_vui(std::span<const std::uint8_t> access_unit, error_e& error);

} // namespace cbs
