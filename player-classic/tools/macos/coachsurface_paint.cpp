#include "coachlayer.h"

#include "coachraster.h"

#include <CoreGraphics/CGAffineTransform.h>

#include <algorithm>
#include <numbers>

namespace {

using CoachLayer::srgb;

constexpr std::uint32_t k_HaloRgb = 0x0A0A12;
constexpr double k_HaloAlpha = 0.55;
constexpr int k_ChevronGlyph = 4;

// A layer of the frame showing the glyph in the colour (the glyph's coverage masks it).
std::shared_ptr<CALayer> glyphLayer(CGRect frame, const CGColorRef& colour, const CGImageRef& glyph) {
  auto layer = CALayer::layer();
  layer->setFrame(frame);
  layer->setBackgroundColor(colour);
  auto mask = CALayer::layer();
  mask->setFrame(CGRect{{0, 0}, frame.size});
  mask->setContents(glyph);
  mask->setContentsGravity(kCAGravityResize);
  layer->setMask(mask);
  return layer;
}

struct Builder {
  CALayer& root;
  double b;
  double scale;
  const CoachLayer::Glyphs& glyphs;

  void shape(const CGPathRef& path, bool filled, std::uint32_t rgb, double width, double alpha) {
    auto pair = CoachLayer::makeShape(path, filled, rgb, width, 1.25 * b, alpha, scale);
    pair->setFrame(root.bounds());
    for (const auto& sub : pair->sublayers()) sub->setFrame(root.bounds());
    root.addSublayer(pair);
  }

  void strokes(const Coach::Scene& scene) {
    for (const auto& stroke : scene.strokes) {
      auto path = CGPathCreateMutable();
      for (const auto& line : stroke.lines) {
        if (line.empty()) continue;
        path->moveToPoint(line.front().x, line.front().y);
        if (line.size() == 1) path->addLineToPoint(line.front().x, line.front().y);
        for (std::size_t i = 1; i < line.size(); ++i) path->addLineToPoint(line[i].x, line[i].y);
      }
      shape(path, false, stroke.rgb, stroke.width, stroke.alpha);
    }
  }

  void rings(const Coach::Scene& scene) {
    for (const auto& ring : scene.rings) {
      const CGRect box{{ring.centre.x - ring.radius, ring.centre.y - ring.radius}, {2 * ring.radius, 2 * ring.radius}};
      shape(CGPathCreateWithEllipseInRect(box), false, ring.rgb, ring.width, ring.alpha);
    }
  }

  void pointers(const Coach::Scene& scene) {
    for (const auto& pointer : scene.pointers) {
      if (!pointer.arrow) continue;
      auto path = CGPathCreateMutable();
      bool first = true;
      for (const auto& v : CoachRaster::k_PointerArrow) {
        const double x = pointer.at.x + b * v.x, y = pointer.at.y + b * v.y;
        if (first) path->moveToPoint(x, y);
        else path->addLineToPoint(x, y);
        first = false;
      }
      path->closeSubpath();
      shape(path, true, pointer.rgb, 0.0, pointer.alpha);
    }
  }

  void labels(const Coach::Scene& scene) {
    for (const auto& label : scene.labels) {
      auto one = CoachLayer::makeText(label.text, true, CoachRaster::k_TagInk, false, 11 * b, 1.0, scale);
      const bool badge = !label.badge.empty();
      CoachLayer::Text two;
      if (badge) two = CoachLayer::makeText(label.badge, false, CoachRaster::k_TagInk, false, 9 * b, 0.7, scale);
      const double width = 6 * b + one.width + (badge ? 4 * b + two.width : 0.0) + 6 * b;
      auto pill = CALayer::layer();
      pill->setFrame(CGRect{{label.at.x, label.at.y}, {width, 18 * b}});
      pill->setCornerRadius(4 * b);
      pill->setBackgroundColor(srgb(label.rgb, 1.0));
      pill->setOpacity(static_cast<float>(label.alpha));
      one.layer->setFrame(CGRect{{6 * b, (18 * b - one.height) / 2}, {one.width, one.height}});
      pill->addSublayer(one.layer);
      if (badge) {
        two.layer->setFrame(CGRect{{6 * b + one.width + 4 * b, (18 * b - two.height) / 2}, {two.width, two.height}});
        pill->addSublayer(two.layer);
      }
      root.addSublayer(pill);
    }
  }

  void edges(const Coach::Scene& scene) {
    for (const auto& edge : scene.edges) {
      auto text = CoachLayer::makeText(edge.name, true, CoachRaster::k_TagInk, false, 12 * b, 1.0, scale);
      const double w = 8 * b + text.width + 2 * b + 12 * b + 4 * b, h = 22 * b;
      double x = edge.at.x, y = edge.at.y, turn = 0.0;
      switch (edge.side) {
      case 0: y -= 11 * b; turn = std::numbers::pi; break;
      case 1: x -= w / 2; turn = 1.5 * std::numbers::pi; break;
      case 2: x -= w; y -= 11 * b; turn = 0.0; break;
      default: x -= w / 2; y -= 22 * b; turn = 0.5 * std::numbers::pi; break;
      }
      auto pill = CALayer::layer();
      pill->setFrame(CGRect{{x, y}, {w, h}});
      pill->setCornerRadius(11 * b);
      pill->setBackgroundColor(srgb(edge.rgb, 1.0));
      pill->setOpacity(static_cast<float>(edge.alpha));
      text.layer->setFrame(CGRect{{8 * b, (h - text.height) / 2}, {text.width, text.height}});
      pill->addSublayer(text.layer);
      auto chevron = glyphLayer(CGRect{{8 * b + text.width + 2 * b, 5 * b}, {12 * b, 12 * b}},
                                srgb(CoachRaster::k_TagInk, 1.0), glyphs[k_ChevronGlyph]);
      chevron->setAffineTransform(CGAffineTransformMakeRotation(turn));
      pill->addSublayer(chevron);
      root.addSublayer(pill);
    }
  }

  void items(const Coach::Scene& scene) {
    for (const auto& item : scene.items) {
      const CGRect frame{{item.x, item.y}, {item.w, item.h}};
      switch (item.kind) {
      case Ui::Item::Kind::Text: {
        auto text = CoachLayer::makeText(item.text, item.bold != 0, item.color.rgb, item.mono != 0, item.textSize,
                                         item.color.alpha, scale);
        double x = item.x;
        if (item.align == Ui::Item::AlignCentre) x = item.x + (item.w - text.width) / 2;
        else if (item.align == Ui::Item::AlignRight) x = item.x + item.w - text.width;
        text.layer->setFrame(CGRect{{x, item.y + (item.h - text.height) / 2},
                                    {std::min(item.w + 1, text.width), text.height}});
        text.layer->setTruncationMode(kCATruncationEnd);
        root.addSublayer(text.layer);
        break;
      }
      case Ui::Item::Kind::Icon: {
        if (item.icon < 0 || item.icon >= CoachRaster::k_GlyphCount) break;
        auto icon = glyphLayer(frame, srgb(item.color.rgb, item.color.alpha), glyphs[std::size_t(item.icon)]);
        if (const int turns = item.iconStyle & 3; turns != 0) {
          icon->setAffineTransform(CGAffineTransformMakeRotation(turns * std::numbers::pi / 2));
        }
        root.addSublayer(icon);
        break;
      }
      case Ui::Item::Kind::Rectangle: {
        auto rect = CALayer::layer();
        rect->setFrame(frame);
        rect->setCornerRadius(item.radius);
        if (item.color.alpha > 0) rect->setBackgroundColor(srgb(item.color.rgb, item.color.alpha));
        if (item.stroke.alpha > 0 && item.strokeWidth > 0) {
          rect->setBorderColor(srgb(item.stroke.rgb, item.stroke.alpha));
          rect->setBorderWidth(item.strokeWidth);
        }
        root.addSublayer(rect);
        break;
      }
      default:
        break;
      }
    }
  }
};

} // namespace

std::shared_ptr<CALayer> CoachLayer::makeShape(const CGPathRef& path, bool filled, std::uint32_t rgb, double lineWidth,
                                               double outline, double alpha, double contentsScale) {
  auto group = CALayer::layer();
  group->setOpacity(static_cast<float>(alpha));
  group->setAllowsGroupOpacity(true);
  auto halo = CAShapeLayer::layer();
  halo->setPath(path);
  halo->setFillColor(nullptr);
  halo->setStrokeColor(srgb(k_HaloRgb, k_HaloAlpha));
  halo->setLineWidth(filled ? 2 * outline : lineWidth + 2 * outline);
  auto body = CAShapeLayer::layer();
  body->setPath(path);
  body->setFillColor(filled ? srgb(rgb, 1.0) : nullptr);
  body->setStrokeColor(filled ? nullptr : srgb(rgb, 1.0));
  body->setLineWidth(lineWidth);
  for (const auto& layer : {halo, body}) {
    layer->setLineCap(kCALineCapRound);
    layer->setLineJoin(kCALineJoinRound);
    layer->setContentsScale(contentsScale);
    group->addSublayer(layer);
  }
  return group;
}

void CoachLayer::buildScene(CALayer& root, const Coach::Scene& scene, double b, double scale, const Glyphs& glyphs) {
  Builder builder{root, b, scale, glyphs};
  builder.strokes(scene);
  builder.rings(scene);
  builder.pointers(scene);
  builder.labels(scene);
  builder.edges(scene);
  builder.items(scene);
}
