#pragma once
// The surface the tools bar is drawn on, over the video. The bar has no panels to draw yet,
// so the surface only records that it shows nothing.

#include <memory>

namespace kestrove_player::tools_layer_mac {

class ToolsLayer {
public:
  static std::shared_ptr<ToolsLayer> create() { return std::shared_ptr<ToolsLayer>(new ToolsLayer()); }
  // Showing no panels clears it.
  void show_nothing() { shown_ = false; }
  bool showing() const { return shown_; }

private:
  ToolsLayer() = default;
  bool shown_ = false;
};

} // namespace kestrove_player::tools_layer_mac
