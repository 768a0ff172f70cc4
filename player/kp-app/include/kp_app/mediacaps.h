#pragma once
// The capabilities command: the static document, the main display and the hardware
// decoders, printed once within a three-second deadline however long a probe takes.

#include <functional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kestrove_player::mediacaps {

struct CodecSupport {
  bool yuv420 = false;
  bool bit10 = false;
};

nlohmann::json display_json(double refresh_hz, std::uint32_t width, std::uint32_t height, bool hdr);
nlohmann::json decoders_json(CodecSupport h264, CodecSupport hevc, CodecSupport av1);
// Nearest whole number; 58..62 is 60, 28..32 is 30, negative is 0.
long whole_refresh(double hz);

void probe_mac(const std::function<void(std::string_view, nlohmann::json)>& report,
               bool main_thread);

// Exit code 0; the deadline thread may end the process itself, also with 0.
int print_capabilities();

} // namespace kestrove_player::mediacaps
