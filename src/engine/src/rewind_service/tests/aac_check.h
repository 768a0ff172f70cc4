#pragma once
// What a listener hears of recorded AAC: libavcodec's decode of the packets and the frequency
// of a tone in it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace test {

struct aac_decoded_t {
  std::vector<float> left; // the first channel, 48 kHz
  std::string error;       // empty when every packet decoded
};

aac_decoded_t decode_aac(const std::vector<std::uint8_t>& config,
                         const std::vector<std::vector<std::uint8_t>>& packets);

// From rising zero crossings after the first `skip` samples; 0 when there are too few.
double tone_frequency(const std::vector<float>& samples, std::size_t skip, int rate = 48000);

} // namespace test
