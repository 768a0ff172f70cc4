#pragma once
// The host overlay's drawing of a coach scene into one panel's layer tree: strokes, ping
// rings, pointers with their name tags and the toast, in a layer named "marks" that each
// scene replaces; and the labels (name tags, toast, the draw-mode pill) built alike.
// Called on the main thread; the caller wraps all panels of one scene in one transaction
// with actions disabled.

#include "platform/coach_scene.h"

#include <QuartzCore/CALayer.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platf {

// Participant colours by colour index & 7, 0xRRGGBB (sRGB); index 0 is the host's.
inline constexpr std::array<std::uint32_t, 8> coach_colours{
  0xB7B5FF, 0x7CC4FF, 0x5FD4C4, 0xF2C66D, 0xF39AD1, 0xB5E07A, 0xF4A57E, 0xC3C8DE};

// The palette colour of an index with an alpha.
CGColorRef coach_colour(std::uint8_t index, double alpha);
// The outline around marks, and the text of labels (opaque).
CGColorRef coach_outline_colour(double alpha);
CGColorRef coach_label_text_colour();

// One panel as the scene drawing sees it.
struct panel_view_t {
  CGRect bounds;             // the screen in desktop points, top-left origin
  bool main_display = false; // the toast shows only here
  bool drawing = false;      // the panel is in draw mode
  double scale = 1.0;        // backing scale factor: the contents scale of every mark
};

// What to do with the panel's window after a scene: order it out, leave it as it is, or
// bring it to the front.
enum class panel_action_e { hide, keep, front };

// Whether a scene is drawn at all: only while capture leaves the overlay out, and only
// when it holds a mark or a toast.
bool scene_draws(const coach_scene_t& scene, bool capture_excluded);

// Replaces the "marks" layers of root (the view's backing layer, top-left origin: it is
// geometry-flipped, or its parent space is) with the scene's marks on this screen.
panel_action_e show_scene(CALayer& root, const coach_scene_t& scene, const panel_view_t& view,
                          bool draw);

// A name as a name tag shows it: empty when it is not UTF-8, cut to its first 16
// user-perceived characters followed by "…" when longer.
std::string tag_text(std::string_view name);

// A label: a rounded layer 26 points high around one line of semibold 13-point text, in
// the host's colour unless a background is given; its frame starts at (0, 0).
std::shared_ptr<CALayer> pill(const std::string& text, double scale,
                              CGColorRef background = nullptr);
// Moves a label so that its top edge is at top and it is centred on centre_x.
void centre_label(CALayer& label, double centre_x, double top);

} // namespace platf
