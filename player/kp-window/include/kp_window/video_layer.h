#pragma once
// The window's Metal layer, which the presenter draws into: made on the main thread over the
// whole of the window's content.

#include <cstdint>
#include <memory>

class CAMetalLayer;

namespace kestrove_player::window {

// native_window: the shell window's platform handle. Null when the window takes no layer.
std::shared_ptr<CAMetalLayer> make_video_layer(void* native_window, double scale, std::uint32_t width,
                                               std::uint32_t height);

} // namespace kestrove_player::window
