#pragma once
// The window's Metal layer, which the presenter draws into: made on the main thread over the
// whole of the window's content; and the content's own layer that holds it, over which the
// coach overlay's layers show.

#include <cstdint>
#include <memory>

class CALayer;
class CAMetalLayer;

namespace kestrove_player::window {

// native_window: the shell window's platform handle. Null when the window takes no layer.
std::shared_ptr<CAMetalLayer> make_video_layer(void* native_window, double scale, std::uint32_t width,
                                               std::uint32_t height);

// The host layer: flipped (origin at the top left), filling the content of width × height
// points and holding the video layer. Null without a video layer.
std::shared_ptr<CALayer> make_host_layer(const std::shared_ptr<CAMetalLayer>& video, double width, double height);

} // namespace kestrove_player::window
