#include "coachlayer.h"

#include <CoreGraphics/CGBitmapContext.h>
#include <QuartzCore/CATransaction.h>
#include <SDL.h>

#include "coachraster.h"

#include <exception>

namespace {

bool sameRect(const NSRect& a, const NSRect& b) {
  return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.width == b.size.width &&
         a.size.height == b.size.height;
}

bool nothingToDraw(const Coach::Scene& scene) {
  return scene.strokes.empty() && scene.rings.empty() && scene.pointers.empty() && scene.labels.empty() &&
         scene.edges.empty() && scene.items.empty();
}

} // namespace

CoachLayer::Glyphs CoachLayer::makeGlyphs() {
  Glyphs glyphs;
  const int side = CoachRaster::k_GlyphSide;
  CGColorSpaceRef rgb = CGColorSpaceCreateDeviceRGB();
  for (int n = 0; n < CoachRaster::k_GlyphCount; ++n) {
    auto context = CGBitmapContextCreate(nullptr, side, side, 8, side * 4, rgb,
                                         kCGImageAlphaPremultipliedLast);
    if (!context) continue;
    const auto coverage = CoachRaster::glyph(n);
    auto* pixels = static_cast<std::uint8_t*>(CGBitmapContextGetData(context));
    for (std::size_t i = 0; i < coverage.size() && i < std::size_t(side * side); ++i) {
      for (int c = 0; c < 4; ++c) pixels[i * 4 + c] = coverage[i];
    }
    glyphs[n] = CGBitmapContextCreateImage(context);
  }
  CGColorSpaceRelease(rgb);
  return glyphs;
}

std::unique_ptr<CoachSurface> createCoachLayerSurface(void* nsWindow) {
  if (!nsWindow) return nullptr;
  auto window = static_cast<NSWindow*>(nsWindow)->weak_from_this().lock();
  if (!window || !window->contentView()) return nullptr;
  const auto& content = window->contentView();
  auto view = std::make_shared<TallowfenCoachView>(content->bounds());
  auto root = CALayer::layer();
  root->setGeometryFlipped(true);
  view->setLayer(root);
  view->setWantsLayer(true);
  view->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
  view->setHidden(true);
  content->addSubview(view);
  return std::make_unique<LayerSurface>(std::move(window), std::move(view), CoachLayer::makeGlyphs());
}

LayerSurface::~LayerSurface() { m_view->removeFromSuperview(); }

void LayerSurface::show(const Coach::Scene& scene, const Ui::Rect&, double pixelRatio, double uiScale) {
  const auto content = m_window->contentView();
  if (!content) return;
  // Another view added over the stream would take the marks' place: go back on top.
  const auto& siblings = content->subviews();
  if (m_view->superview() != content || siblings.empty() || siblings.back() != m_view) {
    m_view->removeFromSuperview();
    m_view->setFrame(content->bounds());
    content->addSubview(m_view);
  }
  if (!sameRect(m_view->frame(), content->bounds())) m_view->setFrame(content->bounds());

  CATransaction::begin();
  CATransaction::setDisableActions(true);
  const auto& root = m_view->layer();
  root->setSublayers({});
  const bool empty = nothingToDraw(scene);
  m_view->setHidden(empty);
  if (!empty) {
    const double b = uiScale > 0.0 ? uiScale : 1.0;
    m_scale = pixelRatio > 0.0 ? pixelRatio : 1.0;
    try {
      CoachLayer::buildScene(*root, scene, b, m_scale, m_glyphs);
    } catch (const std::exception& e) {
      // A half-built tree would show stray marks; the next show starts afresh.
      root->setSublayers({});
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Coach layer: paint skipped: %s", e.what());
    }
  }
  CATransaction::commit();
}
