#pragma once
// The tools view of the window: the bar's state bound to the running stream's tools and coach
// overlay. It keeps what only the player's status lines tell, lays the bar out, hands the
// panels to its surface when they changed and returns what the bar asks of the window.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kp_coach/raster.h"
#include "kp_coach/text.h"
#include "kp_coach/tools.h"
#include "kp_tools/coach_stream.h"
#include "kp_tools/session_tools.h"
#include "kp_tools/tools_selftest.h"

namespace kestrove_player::tools_view {

// Draws the bar's panels over the video until the next show. panels is the whole frame in
// drawing order (an empty list clears the surface); repaint is false when only the panels'
// opacities moved since the last call; width and height are the window's inner size in
// pixels; text paints the labels (none leaves them out); scale is pixels per point.
class ToolsSurface {
public:
  virtual ~ToolsSurface() = default;
  virtual void show(const std::vector<kp_coach::tools::Panel>& panels, bool repaint, std::uint32_t width,
                    std::uint32_t height, kp_coach::raster::TextRenderer* text, double scale) = 0;
};

// Made once per run from the command line and taken by the first tools view.
struct ToolsSetup {
  std::optional<std::filesystem::path> marker; // the first-run card was answered when it exists
  kp_coach::tools::MicFact mic;
  bool stats = false; // the statistics line from the start
};

inline constexpr const char* marker_text = "Kestrove Tools first-run card answered\n";

// The statistics line of a "stats" status event, with the connection path when one is known.
std::string stats_line(const nlohmann::json& event, const std::optional<std::string>& connection);
// The quality panel's "Now" line of a "connected" status event.
std::string now_text(const nlohmann::json& event);

// How two frames' panels differ, as the surface needs to know it.
enum class Change : std::uint8_t { none, opacity, look };
// Same kind, rectangle and items (thumbnails by identity or equal pixels); alpha is left out.
bool same_look(const kp_coach::tools::Panel& a, const kp_coach::tools::Panel& b);
Change compare(const std::vector<kp_coach::tools::Panel>& shown, const std::vector<kp_coach::tools::Panel>& next);

using Clock = std::function<std::chrono::steady_clock::time_point()>;

class ToolsView {
public:
  // tools and coach may be missing (nothing is read from them then).
  ToolsView(std::shared_ptr<session_tools::StreamTools> tools, std::shared_ptr<coach::CoachStream> coach,
            std::unique_ptr<ToolsSurface> surface, ToolsSetup setup,
            Clock clock = [] { return std::chrono::steady_clock::now(); });
  ToolsView(const ToolsView&) = delete;
  ToolsView& operator=(const ToolsView&) = delete;

  // The old surface is cleared; the next update paints everything on the new one. The bar's
  // own state lives on.
  void attach(std::shared_ptr<session_tools::StreamTools> tools, std::shared_ptr<coach::CoachStream> coach,
              std::unique_ptr<ToolsSurface> surface);

  // The content rectangle in points, the inner size in pixels; flags: bits 0 to 7 full screen,
  // bits 8 to 15 dark theme, bits 16 to 23 keyboard and mouse go to the game.
  std::vector<kp_coach::tools::Command> update(double x, double y, double width, double height,
                                               std::uint32_t inner_width, std::uint32_t inner_height,
                                               std::uint32_t flags, double scale);
  void status_event(const nlohmann::json& event);

  // When update wants to run again by itself; none when nothing is pending.
  std::optional<std::chrono::steady_clock::time_point> wake() const { return wake_; }

  kp_coach::tools::ToolsUi& ui() { return ui_; }
  const kp_coach::tools::ToolsUi& ui() const { return ui_; }
  const kp_coach::tools::MicFact& mic() const { return mic_; }
  const std::optional<std::string>& stats() const { return stats_; }
  const std::string& now_line() const { return now_text_; }
  const std::shared_ptr<session_tools::StreamTools>& tools() const { return tools_; }
  const std::shared_ptr<coach::CoachStream>& coach() const { return coach_; }
  ToolsSurface* surface() const { return surface_.get(); }
  // Clears the surface, as the window does before it drops the view.
  void clear_surface();

private:
  std::uint64_t now_ms() const;

  kp_coach::tools::ToolsUi ui_;
  std::string now_text_;
  std::uint32_t height_ = 0, fps_ = 0, kbps_ = 0;
  bool changing_ = false;
  bool dirty_ = false;
  std::vector<kp_coach::tools::Panel> shown_;
  std::optional<kp_coach::text::FontText> font_;
  std::optional<std::filesystem::path> marker_;
  std::optional<std::string> stats_;
  std::optional<selftest::TestTools> test_;
  kp_coach::tools::MicFact mic_;
  std::optional<std::chrono::steady_clock::time_point> wake_;
  std::shared_ptr<session_tools::StreamTools> tools_;
  std::shared_ptr<coach::CoachStream> coach_;
  std::unique_ptr<ToolsSurface> surface_;
  std::optional<std::string> connection_;
  Clock clock_;
};

} // namespace kestrove_player::tools_view
