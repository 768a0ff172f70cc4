#pragma once
// Which video formats decode here: one embedded key frame per format through a fresh
// decoder, with hardware required first and then without.

#include <cstdint>
#include <span>

#include "kp_types/media.h"

namespace kp_decode::probe {

enum class ProbeVerdict : std::uint8_t { Hardware = 0, Software = 1, Unsupported = 2 };

// Blocking: up to two decoder session set-ups.
ProbeVerdict probe(kp_types::media::VideoFormat format);
bool try_decode(kp_types::media::VideoFormat format, std::span<const std::uint8_t> sample,
                bool require_hardware);

// The embedded key frame of a format; empty for H.264 at 10 bits.
std::span<const std::uint8_t> sample_for(kp_types::media::VideoFormat format);

} // namespace kp_decode::probe
