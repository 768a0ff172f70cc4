#include "coach_service/macos/coach_overlay_layers.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>

namespace platf {

namespace {

// The system font's semibold face as the layer stand-in names it.
const std::string label_font = "DejaVu Sans Semi-Bold";
constexpr double label_font_size = 13;
constexpr double label_height = 26;
constexpr std::size_t tag_characters = 16;

CGColorRef rgb(std::uint32_t rgb, double alpha) {
  return CGColorCreateSRGB(((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                           (rgb & 0xFF) / 255.0, alpha);
}

CGRect grown(CGRect r, double by) {
  return CGRect{{r.origin.x - by, r.origin.y - by},
                {r.size.width + 2 * by, r.size.height + 2 * by}};
}

bool contains(CGRect r, double x, double y) {
  return x >= r.origin.x && x <= r.origin.x + r.size.width && y >= r.origin.y &&
         y <= r.origin.y + r.size.height;
}

bool meets(CGRect a, CGRect b) {
  return a.origin.x <= b.origin.x + b.size.width && b.origin.x <= a.origin.x + a.size.width &&
         a.origin.y <= b.origin.y + b.size.height && b.origin.y <= a.origin.y + a.size.height;
}

struct widths_t {
  double colour;
  double outline;
};

widths_t stroke_widths(std::uint8_t style) {
  switch (style & 3) {
  case 0:
    return {3, 5.5};
  case 2:
    return {9, 11.5};
  default:
    return {5, 7.5};
  }
}

std::shared_ptr<CAShapeLayer> line_layer(const CGPathRef& path, CGColorRef colour, double width,
                                         double scale) {
  auto layer = CAShapeLayer::layer();
  layer->setContentsScale(scale);
  layer->setPath(path);
  layer->setFillColor(nullptr);
  layer->setStrokeColor(std::move(colour));
  layer->setLineWidth(width);
  layer->setLineCap(kCALineCapRound);
  layer->setLineJoin(kCALineJoinRound);
  return layer;
}

// The screen's origin is taken off every desktop point.
struct origin_t {
  double x;
  double y;
};

bool add_stroke(CALayer& marks, const coach_scene_t::stroke_t& stroke, origin_t o,
                CGRect view_bounds, double scale) {
  if (stroke.points.empty()) {
    return false;
  }
  auto path = CGPathCreateMutable();
  const auto& first = stroke.points.front();
  path->moveToPoint(first.x - o.x, first.y - o.y);
  for (std::size_t i = 1; i < stroke.points.size(); ++i) {
    path->addLineToPoint(stroke.points[i].x - o.x, stroke.points[i].y - o.y);
  }
  if (stroke.points.size() == 1) {
    // A round-capped line this short shows as a dot of the stroke's width.
    path->addLineToPoint(first.x - o.x + 0.01, first.y - o.y);
  }
  const bool on_screen = meets(grown(path->boundingBox(), 10), view_bounds);
  const auto widths = stroke_widths(stroke.style);
  marks.addSublayer(
    line_layer(path, coach_outline_colour(0.55 * stroke.alpha), widths.outline, scale));
  marks.addSublayer(
    line_layer(path, coach_colour(stroke.colour, stroke.alpha), widths.colour, scale));
  return on_screen;
}

bool add_ping(CALayer& marks, const coach_scene_t::ping_t& ping, origin_t o, CGRect view_bounds,
              double scale) {
  const double x = ping.pos.x - o.x, y = ping.pos.y - o.y;
  const bool on_screen = contains(grown(view_bounds, 40), x, y);
  for (int i = 0; i < 3; ++i) {
    const double a = std::clamp(static_cast<double>(ping.age) * 1.5 - 0.25 * i, 0.0, 1.0);
    if (!(a > 0 && a < 1)) {
      continue;
    }
    const double r = 6 + 30 * a;
    auto path = CGPathCreateMutable();
    path->addEllipseInRect(CGRect{{x - r, y - r}, {2 * r, 2 * r}});
    auto ring = CAShapeLayer::layer();
    ring->setContentsScale(scale);
    ring->setPath(path);
    ring->setFillColor(nullptr);
    ring->setStrokeColor(coach_colour(ping.colour, 1 - a));
    ring->setLineWidth(3);
    marks.addSublayer(ring);
  }
  return on_screen;
}

bool add_pointer(CALayer& marks, const coach_scene_t::pointer_t& pointer, origin_t o,
                 CGRect view_bounds, double scale) {
  const double x = pointer.pos.x - o.x, y = pointer.pos.y - o.y;
  if (!contains(grown(view_bounds, 2), x, y)) {
    return false;
  }
  static constexpr double arrow[][2] = {{0, 0},     {0, 18},    {4.5, 13.5}, {7.5, 20},
                                        {10, 19},   {7, 12.5},  {13, 12.5}};
  auto path = CGPathCreateMutable();
  path->moveToPoint(x + arrow[0][0], y + arrow[0][1]);
  for (std::size_t i = 1; i < std::size(arrow); ++i) {
    path->addLineToPoint(x + arrow[i][0], y + arrow[i][1]);
  }
  path->closeSubpath();
  auto shape = CAShapeLayer::layer();
  shape->setContentsScale(scale);
  shape->setPath(path);
  shape->setFillColor(coach_colour(pointer.colour, pointer.alpha));
  shape->setStrokeColor(coach_outline_colour(0.55 * pointer.alpha));
  shape->setLineWidth(1.25);
  marks.addSublayer(shape);
  if (pointer.idle_alpha > 0) {
    auto tag = pill(tag_text(pointer.name), scale, coach_colour(pointer.colour, pointer.alpha));
    auto frame = tag->frame();
    frame.origin = {x + 12, y + 20};
    tag->setFrame(frame);
    tag->setOpacity(pointer.alpha * pointer.idle_alpha);
    marks.addSublayer(tag);
  }
  return true;
}

} // namespace

CGColorRef coach_colour(std::uint8_t index, double alpha) {
  return rgb(coach_colours[index & 7], alpha);
}

CGColorRef coach_outline_colour(double alpha) {
  return CGColorCreateSRGB(10 / 255.0, 10 / 255.0, 18 / 255.0, alpha);
}

CGColorRef coach_label_text_colour() {
  return CGColorCreateSRGB(12 / 255.0, 12 / 255.0, 20 / 255.0, 1);
}

bool scene_draws(const coach_scene_t& scene, bool capture_excluded) {
  if (!capture_excluded) {
    return false;
  }
  return !scene.pointers.empty() || !scene.pings.empty() || !scene.strokes.empty() ||
         scene.toast.has_value();
}

panel_action_e show_scene(CALayer& root, const coach_scene_t& scene, const panel_view_t& view,
                          bool draw) {
  for (const auto& sub : root.sublayers()) {
    if (sub->name() == "marks") {
      sub->removeFromSuperlayer();
    }
  }
  if (!draw) {
    return view.drawing ? panel_action_e::keep : panel_action_e::hide;
  }
  auto marks = CALayer::layer();
  marks->setName("marks");
  marks->setFrame(root.bounds());
  marks->setGeometryFlipped(false);
  marks->setContentsScale(view.scale);
  const origin_t o{view.bounds.origin.x, view.bounds.origin.y};
  const CGRect view_bounds{{0, 0}, view.bounds.size};
  bool on_screen = false;
  for (const auto& stroke : scene.strokes) {
    on_screen = add_stroke(*marks, stroke, o, view_bounds, view.scale) || on_screen;
  }
  for (const auto& ping : scene.pings) {
    on_screen = add_ping(*marks, ping, o, view_bounds, view.scale) || on_screen;
  }
  for (const auto& pointer : scene.pointers) {
    on_screen = add_pointer(*marks, pointer, o, view_bounds, view.scale) || on_screen;
  }
  if (scene.toast && view.main_display) {
    auto toast = pill(*scene.toast, view.scale);
    centre_label(*toast, root.bounds().size.width / 2, 48);
    marks->addSublayer(toast);
    root.addSublayer(marks);
    return panel_action_e::front;
  }
  root.addSublayer(marks);
  return on_screen || view.drawing ? panel_action_e::front : panel_action_e::hide;
}

std::string tag_text(std::string_view name) {
  // Only well-formed UTF-8 is shown.
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(name.size(), INT32_MAX));
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(name.data(), i, length, c);
    if (c < 0) {
      return {};
    }
  }
  UErrorCode status = U_ZERO_ERROR;
  UText* text = utext_openUTF8(nullptr, name.data(), length, &status);
  std::unique_ptr<icu::BreakIterator> characters{
    icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status)};
  if (U_FAILURE(status) || !characters) {
    utext_close(text);
    return std::string{name};
  }
  characters->setText(text, status);
  std::int32_t cut = -1;
  std::size_t count = 0;
  for (std::int32_t at = characters->next(); at != icu::BreakIterator::DONE;
       at = characters->next()) {
    if (++count == tag_characters) {
      cut = at;
    } else if (count > tag_characters) {
      break;
    }
  }
  utext_close(text);
  if (count <= tag_characters || cut < 0) {
    return std::string{name};
  }
  return std::string{name.substr(0, static_cast<std::size_t>(cut))} + "\u2026";
}

std::shared_ptr<CALayer> pill(const std::string& text, double scale, CGColorRef background) {
  auto label = CATextLayer::layer();
  label->setContentsScale(scale);
  label->setString(text);
  label->setFont(label_font);
  label->setFontSize(label_font_size);
  label->setForegroundColor(coach_label_text_colour());
  const CGSize size = label->preferredFrameSize();
  const double text_w = std::ceil(size.width), text_h = std::ceil(size.height);
  label->setFrame(CGRect{{10, (label_height - text_h) / 2}, {text_w + 1, text_h}});

  auto box = CALayer::layer();
  box->setContentsScale(scale);
  box->setFrame(CGRect{{0, 0}, {text_w + 20, label_height}});
  box->setCornerRadius(label_height / 2);
  box->setBackgroundColor(background ? std::move(background) : coach_colour(0, 1));
  box->addSublayer(label);
  return box;
}

void centre_label(CALayer& label, double centre_x, double top) {
  auto frame = label.frame();
  frame.origin = {centre_x - frame.size.width / 2, top};
  label.setFrame(frame);
}

} // namespace platf
