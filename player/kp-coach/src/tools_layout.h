#pragma once
// The tools layout's working context for one frame: the items of the panel being built, the
// hit areas in drawing order and the frame's deadline, with the small drawing helpers every
// panel uses. Private to the layout's files.

#include "kp_coach/tools.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kp_coach::tools::layout {

struct build_t {
  Layout& layout;
  std::vector<Hit>& hits;
  std::uint64_t now;
  std::uint64_t wake_at = 0;
  bool animating = false;
  std::vector<Item> items; // the panel being built

  const Theme& theme() const { return *layout.theme; }
  const View& view() const { return layout.view; }

  double tw(const std::string& text, double size) const { return layout.measure->text_width(text, false, size); }
  double bw(const std::string& text, double size) const { return layout.measure->text_width(text, true, size); }
  double capsw(const std::vector<std::string>& keys, double size) const;

  // The earliest future deadline wins; moments already past are no deadline.
  void wake(std::uint64_t t) {
    if (t > now && (wake_at == 0 || t < wake_at)) wake_at = t;
  }

  void shadow(double x, double y, double w, double h, double radius, double alpha) {
    items.emplace_back(item::Shadow{x, y, w, h, radius, alpha});
  }
  void fill(double x, double y, double w, double h, std::size_t role, double radius, double times = 1) {
    items.emplace_back(item::Fill{x, y, w, h, theme()[role].alpha * times, theme()[role].rgb, radius});
  }
  void fill_rgb(double x, double y, double w, double h, double alpha, std::uint32_t rgb, double radius) {
    items.emplace_back(item::Fill{x, y, w, h, alpha, rgb, radius});
  }
  void stroke(double x, double y, double w, double h, std::size_t role, double radius, double width,
              double times = 1) {
    items.emplace_back(item::Stroke{x, y, w, h, theme()[role].alpha * times, theme()[role].rgb, radius, width});
  }
  void glyph(double x, double y, double w, double h, std::size_t role, std::uint8_t glyph, bool alt = false,
             std::uint32_t turns = 0) {
    items.emplace_back(item::Glyph{x, y, w, h, theme()[role].alpha, theme()[role].rgb, turns, glyph, alt});
  }
  void text(const std::string& s, double x, double y, double size, std::size_t role, bool bold) {
    items.emplace_back(item::Text{s, x, y, size, theme()[role].alpha, theme()[role].rgb, bold});
  }
  // A card's shadow, fill and outline.
  void card(double x, double y, double w, double h, double radius, double shadow_alpha, std::size_t surface,
            std::size_t edge) {
    shadow(x, y, w, h, radius, shadow_alpha);
    fill(x, y, w, h, surface, radius);
    stroke(x, y, w, h, edge, radius, 1);
  }
  void hit(Target target, double x, double y, double w, double h) { hits.push_back(Hit{target, x, y, w, h}); }
  // Ends the panel: its rectangle is the content's box grown by 26 on every side.
  void panel(std::uint8_t kind, double x, double y, double w, double h, double alpha = 1);
};

// Steps of the layout, in the order frame calls them.
void stats_line(build_t& b, const ToolsUi& ui);
void keys_hint(build_t& b, const ToolsUi& ui);
double closed_bar(build_t& b, ToolsUi& ui);
double open_bar(build_t& b, const ToolsUi& ui);
void more_panel(build_t& b, const ToolsUi& ui, double anchor);
void tooltip(build_t& b, const ToolsUi& ui);
double quality_picker(build_t& b, const ToolsUi& ui, double anchor);
double kept_pill(build_t& b, const ToolsUi& ui, double anchor);
void clip_card(build_t& b, const ToolsUi& ui);
void keys_help(build_t& b, const ToolsUi& ui);

// How long a clip card in this phase stays before it closes by itself; 0 never.
std::uint64_t clip_timeout(ClipPhase::Kind phase);
// The trimmed length as minutes and two-digit seconds, rounded to the nearest second.
std::string clip_length_text(std::uint32_t start_ms, std::uint32_t end_ms);

} // namespace kp_coach::tools::layout
