#pragma once
// The tools view of the window: the bar's state bound to the running stream's tools and coach
// overlay. It draws nothing yet; what the bar hands back goes to the window as commands.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kp_coach/tools.h"
#include "kp_tools/coach_stream.h"
#include "kp_tools/session_tools.h"
#include "kp_tools/tools_layer_mac.h"

namespace kestrove_player::tools_view {

// Made once per run at start and taken by the first tools view.
struct ToolsSetup {
  struct MicOffered {
    bool muted = false;
  };
  std::optional<std::filesystem::path> marker; // the first-run card was answered when it exists
  std::variant<MicOffered, std::string> microphone = std::string(); // offered, or why not
  bool overlay = false;                                         // show the performance overlay
};

class ToolsView {
public:
  ToolsView(std::shared_ptr<session_tools::StreamTools> tools, std::shared_ptr<coach::CoachStream> coach,
            std::shared_ptr<tools_layer_mac::ToolsLayer> surface, ToolsSetup setup);

  void attach(std::shared_ptr<session_tools::StreamTools> tools, std::shared_ptr<coach::CoachStream> coach,
              std::shared_ptr<tools_layer_mac::ToolsLayer> surface);

  // Viewport in logical points, inner size in pixels; flags: bit 0 full screen, bits 8 to 15
  // the theme, bits 16 to 23 the pointer captured by the stream.
  std::vector<kp_coach::tools::Command> update(double x, double y, double width, double height,
                                               std::uint32_t inner_width, std::uint32_t inner_height,
                                               std::uint32_t flags, double scale);
  void status_event(const nlohmann::json& event);
  std::optional<std::chrono::steady_clock::time_point> deadline() const { return std::nullopt; }

  kp_coach::tools::ToolsUi& ui() { return ui_; }
  const ToolsSetup& setup() const { return setup_; }
  const std::shared_ptr<session_tools::StreamTools>& tools() const { return tools_; }
  const std::shared_ptr<coach::CoachStream>& coach() const { return coach_; }
  const std::shared_ptr<tools_layer_mac::ToolsLayer>& surface() const { return surface_; }

private:
  std::shared_ptr<session_tools::StreamTools> tools_;
  std::shared_ptr<coach::CoachStream> coach_;
  std::shared_ptr<tools_layer_mac::ToolsLayer> surface_;
  ToolsSetup setup_;
  kp_coach::tools::ToolsUi ui_;
};

} // namespace kestrove_player::tools_view
