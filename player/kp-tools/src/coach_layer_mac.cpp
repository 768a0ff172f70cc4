#include "kp_tools/coach_layer_mac.h"

#include <array>
#include <cmath>
#include <numbers>

#include <QuartzCore/CATransaction.h>

#include "kp_coach/glyphs.h"
#include "kp_coach/scene.h"

#include "host_fit.h"

namespace kestrove_player::coach_layer_mac {

namespace {

constexpr std::uint32_t edge_colour = 0x0A0A12;
constexpr double edge_alpha = 0.55;
constexpr std::uint32_t label_ink = 0x0C0C14;
constexpr std::array<CGPoint, 7> arrow{{{0, 0}, {0, 15.5}, {4.4, 11.3}, {7.3, 17.8}, {10.1, 16.6}, {7.3, 10.2},
                                        {13.3, 10.2}}};
// The system font as this machine has it: its bold face stands in for the 600 weight.
constexpr const char* regular_font = "DejaVu Sans";
constexpr const char* semibold_font = "DejaVu Sans Bold";

CGColorRef colour_of(std::uint32_t rgb, double alpha) {
  return CGColorCreateSRGB(double((rgb >> 16) & 0xFF) / 255, double((rgb >> 8) & 0xFF) / 255, double(rgb & 0xFF) / 255,
                           alpha);
}

void set_shape_colours(CAShapeLayer& shape, bool filled, std::uint32_t colour, double alpha) {
  if (filled) {
    shape.setFillColor(colour_of(colour, alpha));
    shape.setStrokeColor(nullptr);
  } else {
    shape.setStrokeColor(colour_of(colour, alpha));
    shape.setFillColor(nullptr);
  }
}

void set_fill(CALayer& layer, std::uint32_t colour) { layer.setBackgroundColor(colour_of(colour, 1)); }

std::shared_ptr<CATextLayer> text_layer(const std::string& text, bool bold, double size, double alpha,
                                        double contents_scale) {
  auto layer = CATextLayer::layer();
  layer->setFont(bold ? semibold_font : regular_font);
  layer->setFontSize(size);
  layer->setString(text);
  layer->setForegroundColor(colour_of(label_ink, alpha));
  layer->setContentsScale(contents_scale);
  const CGSize measured = layer->preferredFrameSize();
  layer->setBounds({{0, 0}, {std::ceil(measured.width), std::ceil(measured.height)}});
  return layer;
}

double chevron_angle(std::uint32_t side) {
  using kp_coach::client::side::bottom;
  using kp_coach::client::side::left;
  using kp_coach::client::side::right;
  constexpr double pi = std::numbers::pi;
  switch (side) {
  case left: return pi;
  case right: return 0;
  case bottom: return pi / 2;
  default: return 3 * pi / 2; // the top edge, and any side this Player does not know
  }
}

CGImageRef make_chevron() {
  const std::size_t n = kp_coach::glyphs::icon_size;
  // White with the chevron's coverage as alpha, premultiplied: every component is the coverage.
  auto rgba = std::make_shared<std::vector<std::uint8_t>>(n * n * 4);
  for (std::size_t i = 0; i < kp_coach::glyphs::CHEVRON.size(); ++i) {
    const std::uint8_t b = kp_coach::glyphs::CHEVRON[i];
    (*rgba)[i * 4] = (*rgba)[i * 4 + 1] = (*rgba)[i * 4 + 2] = (*rgba)[i * 4 + 3] = b;
  }
  CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
  if (space == nullptr) return nullptr;
  const auto provider = std::make_shared<const CGDataProvider>(std::move(rgba), false);
  CGImageRef image = CGImageCreate(n, n, 8, 32, n * 4, space, kCGImageAlphaPremultipliedLast, provider);
  CGColorSpaceRelease(space);
  return image;
}

} // namespace

LayerSurface::LayerSurface(const std::shared_ptr<CALayer>& host) : root_(CALayer::layer()), chevron_(make_chevron()) {
  if (host) root_->setFrame(host->bounds());
  root_->setAutoresizingMask(kCALayerWidthSizable | kCALayerHeightSizable);
  root_->setHidden(true);
  if (host) host->addSublayer(root_);
}

LayerSurface::~LayerSurface() {
  CATransaction::begin();
  CATransaction::setDisableActions(true);
  root_->removeFromSuperlayer();
  CATransaction::commit();
}

void LayerSurface::show(const kp_coach::client::Scene& scene, std::uint32_t, std::uint32_t, double scale,
                        double ui_scale) {
  show(scene, scale, ui_scale);
}

std::shared_ptr<CALayer> LayerSurface::edged_shape(CGPathRef path, bool filled, std::uint32_t colour,
                                                   double contents_scale, double line_width, double edge_width,
                                                   double opacity) const {
  // One group, so that edge and core fade together and the edge never shows through the core.
  auto group = CALayer::layer();
  group->setOpacity(float(opacity));
  group->setAllowsGroupOpacity(true);
  auto edge = CAShapeLayer::layer();
  edge->setPath(path);
  set_shape_colours(*edge, false, edge_colour, edge_alpha);
  edge->setLineWidth(filled ? 2 * edge_width : line_width + 2 * edge_width);
  edge->setLineCap(kCALineCapRound);
  edge->setLineJoin(kCALineJoinRound);
  edge->setContentsScale(contents_scale);
  auto core = CAShapeLayer::layer();
  core->setPath(path);
  set_shape_colours(*core, filled, colour, 1);
  core->setLineWidth(filled ? 0 : line_width);
  core->setLineCap(kCALineCapRound);
  core->setLineJoin(kCALineJoinRound);
  core->setContentsScale(contents_scale);
  group->addSublayer(edge);
  group->addSublayer(core);
  return group;
}

void LayerSurface::show(const kp_coach::client::Scene& scene, double scale, double ui_scale) {
  const double s = scale > 0 ? scale : 1.0;
  const double u = ui_scale > 0 ? ui_scale : 1.0;
  const double e = 1.25 * u;
  CATransaction::begin();
  CATransaction::setDisableActions(true);
  fit_to_host(*root_);
  root_->setSublayers({});
  if (scene.inks.empty() && scene.rings.empty() && scene.pointers.empty() && scene.tags.empty() &&
      scene.edge_markers.empty()) {
    root_->setHidden(true);
    CATransaction::commit();
    return;
  }
  root_->setHidden(false);

  for (const auto& ink : scene.inks) {
    auto path = CGPathCreateMutable();
    for (const auto& part : ink.parts) {
      if (part.empty()) continue;
      CGPathMoveToPoint(path, part[0].x, part[0].y);
      // A lone point: a line onto itself, which the round cap draws as a dot.
      if (part.size() == 1) CGPathAddLineToPoint(path, part[0].x, part[0].y);
      for (std::size_t i = 1; i < part.size(); ++i) CGPathAddLineToPoint(path, part[i].x, part[i].y);
    }
    root_->addSublayer(edged_shape(path, false, ink.colour, s, ink.width, e, ink.alpha));
  }
  for (const auto& ring : scene.rings) {
    const CGRect square{{ring.x - ring.radius, ring.y - ring.radius}, {2 * ring.radius, 2 * ring.radius}};
    root_->addSublayer(edged_shape(CGPathCreateWithEllipseInRect(square), false, ring.colour, s, ring.width, e, ring.alpha));
  }
  for (const auto& pointer : scene.pointers) {
    if (!pointer.visible) continue;
    auto path = CGPathCreateMutable();
    CGPathMoveToPoint(path, pointer.x + arrow[0].x * u, pointer.y + arrow[0].y * u);
    for (std::size_t i = 1; i < arrow.size(); ++i)
      CGPathAddLineToPoint(path, pointer.x + arrow[i].x * u, pointer.y + arrow[i].y * u);
    CGPathCloseSubpath(path);
    root_->addSublayer(edged_shape(path, true, pointer.colour, s, 0, e, pointer.alpha));
  }
  for (const auto& tag : scene.tags) {
    auto name = text_layer(tag.name, true, 11 * u, 1, s);
    const CGSize n = name->bounds().size;
    std::shared_ptr<CATextLayer> detail;
    double width = 6 * u + n.width + 6 * u;
    if (!tag.detail.empty()) {
      detail = text_layer(tag.detail, false, 9 * u, 0.7, s);
      width += 4 * u + detail->bounds().size.width;
    }
    auto pill = CALayer::layer();
    pill->setFrame({{tag.x, tag.y}, {width, 18 * u}});
    pill->setCornerRadius(4 * u);
    set_fill(*pill, tag.colour);
    pill->setOpacity(float(tag.alpha));
    name->setFrame({{6 * u, (18 * u - n.height) / 2}, n});
    pill->addSublayer(name);
    if (detail) {
      const CGSize d = detail->bounds().size;
      detail->setFrame({{10 * u + n.width, (18 * u - d.height) / 2}, d});
      pill->addSublayer(detail);
    }
    root_->addSublayer(pill);
  }
  for (const auto& marker : scene.edge_markers) {
    auto name = text_layer(marker.name, true, 12 * u, 1, s);
    const CGSize n = name->bounds().size;
    const double w = n.width + 26 * u, h = 22 * u;
    double left = marker.x - w / 2, top = marker.y - h / 2;
    switch (marker.side) {
    case kp_coach::client::side::left: left = marker.x, top = marker.y - 11 * u; break;
    case kp_coach::client::side::top: left = marker.x - w / 2, top = marker.y; break;
    case kp_coach::client::side::right: left = marker.x - w, top = marker.y - 11 * u; break;
    case kp_coach::client::side::bottom: left = marker.x - w / 2, top = marker.y - h; break;
    default: break;
    }
    auto pill = CALayer::layer();
    pill->setFrame({{left, top}, {w, h}});
    pill->setCornerRadius(11 * u);
    set_fill(*pill, marker.colour);
    pill->setOpacity(float(marker.alpha));
    name->setFrame({{8 * u, (22 * u - n.height) / 2}, n});
    pill->addSublayer(name);
    auto chevron = CALayer::layer();
    chevron->setFrame({{10 * u + n.width, 5 * u}, {12 * u, 12 * u}});
    set_fill(*chevron, label_ink);
    auto mask = CALayer::layer();
    mask->setFrame({{0, 0}, {12 * u, 12 * u}});
    if (chevron_) mask->setContents(chevron_);
    mask->setContentsGravity(kCAGravityResize);
    chevron->setMask(mask);
    chevron->setAffineTransform(CGAffineTransformMakeRotation(chevron_angle(marker.side)));
    pill->addSublayer(chevron);
    root_->addSublayer(pill);
  }
  CATransaction::commit();
}

} // namespace kestrove_player::coach_layer_mac
