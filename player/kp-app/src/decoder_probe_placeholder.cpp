// Until the decoding module's probe is linked in, no configuration is verified in hardware,
// so the document claims nothing. KESTROVE_PLAYER_PROBE_STALL_MS holds each probe that long,
// for the tests of the capabilities deadline.
#include "kp_app/decoder_probe.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace kestrove_player::mediacaps {

ProbeOutcome probe_decoder(std::uint32_t) {
  if (const char* stall = std::getenv("KESTROVE_PLAYER_PROBE_STALL_MS"))
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(stall)));
  return ProbeOutcome::unsupported;
}

} // namespace kestrove_player::mediacaps
