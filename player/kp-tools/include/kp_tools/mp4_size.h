#pragma once
// The picture size of an MP4 file, read from its track headers: the editor is told the clip's
// size without decoding anything.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

namespace kestrove_player::session_tools {

// Width and height of the first track whose header gives both (audio tracks give zero); none
// when there is no such track or a box on the way is malformed. Reads box headers and one
// track header only, never the media data.
std::optional<std::pair<std::uint32_t, std::uint32_t>> mp4_size(std::span<const std::uint8_t> bytes);

} // namespace kestrove_player::session_tools
