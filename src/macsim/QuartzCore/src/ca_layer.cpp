#include <QuartzCore/CALayer.h>

#include <algorithm>
#include <atomic>

#include "layer_change.h"

struct CALayer::state_t {
  std::string name;
  CGRect bounds;
  CGPoint position;
  CGPoint anchor{0.5, 0.5};
  std::vector<std::shared_ptr<CALayer>> sublayers;
  std::weak_ptr<CALayer> superlayer;
  float opacity = 1.0f;
  CGFloat z = 0;
  bool hidden = false;
  CGColorRef background;
  CGFloat corner_radius = 0;
  CGColorRef border;
  CGFloat border_width = 0;
  CGFloat contents_scale = 1;
  bool flipped = false;
  bool masks = false;
  unsigned autoresizing = kCALayerNotSizable;
  bool group_opacity = true;
  CGImageRef contents;
  std::string gravity = kCAGravityResize;
  std::shared_ptr<CALayer> mask;
  CGAffineTransform transform;
  bool opaque = false;
  bool rasterize = false;
  CGFloat rasterization_scale = 1;
};

const std::string kCAGravityResize = "resize";
const std::string kCAGravityCenter = "center";

namespace {
using guard_t = std::lock_guard<std::recursive_mutex>;

double non_negative(double v) {
  return v > 0 ? v : 0; // NaN too becomes 0
}
} // namespace

std::recursive_mutex& CALayer::macsim_lock() {
  static std::recursive_mutex lock;
  return lock;
}

namespace {
std::atomic<std::uint64_t> g_changes{0};
} // namespace

std::uint64_t CALayer::macsim_changes() {
  return g_changes.load();
}

void CALayer::macsim_noteChange() {
  g_changes.fetch_add(1);
}

CALayer::CALayer() : m_state{std::make_unique<state_t>()} {}

CALayer::~CALayer() {
  // The sublayers outlive their superlayer only through other owners.
  guard_t g{macsim_lock()};
  for (auto& sub : m_state->sublayers) {
    sub->m_state->superlayer.reset();
  }
}

std::shared_ptr<CALayer> CALayer::layer() {
  return std::shared_ptr<CALayer>{new CALayer()};
}

std::string CALayer::name() const {
  guard_t g{macsim_lock()};
  return m_state->name;
}

void CALayer::setName(std::string name) {
  macsim::quartz::layer_change_t g;
  m_state->name = std::move(name);
}

CGRect CALayer::bounds() const {
  guard_t g{macsim_lock()};
  return m_state->bounds;
}

void CALayer::setBounds(CGRect bounds) {
  bounds.size.width = non_negative(bounds.size.width);
  bounds.size.height = non_negative(bounds.size.height);
  macsim::quartz::layer_change_t g;
  const CGSize old = m_state->bounds.size;
  m_state->bounds = bounds;
  autoresize_sublayers(old);
}

// The sizable sublayers grow and shrink with this layer, as the Mac's default layout does
// (margins are not kept: the stand-in's users only ask for sizable width and height).
void CALayer::autoresize_sublayers(CGSize old) {
  const CGSize now = m_state->bounds.size;
  if (now.width == old.width && now.height == old.height) {
    return;
  }
  for (auto& sub : m_state->sublayers) {
    const unsigned mask = sub->m_state->autoresizing;
    if ((mask & (kCALayerWidthSizable | kCALayerHeightSizable)) == 0) {
      continue;
    }
    CGRect f = sub->frame();
    if (mask & kCALayerWidthSizable) {
      f.size.width = non_negative(f.size.width + now.width - old.width);
    }
    if (mask & kCALayerHeightSizable) {
      f.size.height = non_negative(f.size.height + now.height - old.height);
    }
    sub->setFrame(f);
  }
}

CGPoint CALayer::position() const {
  guard_t g{macsim_lock()};
  return m_state->position;
}

void CALayer::setPosition(CGPoint position) {
  macsim::quartz::layer_change_t g;
  m_state->position = position;
}

CGPoint CALayer::anchorPoint() const {
  guard_t g{macsim_lock()};
  return m_state->anchor;
}

void CALayer::setAnchorPoint(CGPoint anchor) {
  macsim::quartz::layer_change_t g;
  m_state->anchor = anchor;
}

CGRect CALayer::frame() const {
  guard_t g{macsim_lock()};
  const auto& s = *m_state;
  return CGRect{{s.position.x - s.anchor.x * s.bounds.size.width,
                 s.position.y - s.anchor.y * s.bounds.size.height},
                s.bounds.size};
}

void CALayer::setFrame(CGRect frame) {
  macsim::quartz::layer_change_t g;
  auto& s = *m_state;
  const CGSize old = s.bounds.size;
  s.bounds.size = {non_negative(frame.size.width), non_negative(frame.size.height)};
  s.position = {frame.origin.x + s.anchor.x * s.bounds.size.width,
                frame.origin.y + s.anchor.y * s.bounds.size.height};
  autoresize_sublayers(old);
}

std::vector<std::shared_ptr<CALayer>> CALayer::sublayers() const {
  guard_t g{macsim_lock()};
  return m_state->sublayers;
}

void CALayer::addSublayer(const std::shared_ptr<CALayer>& layer) {
  if (!layer) {
    return;
  }
  macsim::quartz::layer_change_t g;
  // A layer cannot hold itself or one of its own superlayers.
  for (auto up = shared_from_this(); up; up = up->m_state->superlayer.lock()) {
    if (up == layer) {
      return;
    }
  }
  layer->removeFromSuperlayer();
  layer->m_state->superlayer = weak_from_this();
  m_state->sublayers.push_back(layer);
}

void CALayer::setSublayers(const std::vector<std::shared_ptr<CALayer>>& layers) {
  macsim::quartz::layer_change_t g;
  const auto keep = m_state->sublayers;
  for (auto& sub : keep) {
    sub->removeFromSuperlayer();
  }
  for (auto& sub : layers) {
    addSublayer(sub);
  }
}

void CALayer::removeFromSuperlayer() {
  macsim::quartz::layer_change_t g;
  // Held while the superlayer lets go of this layer.
  const auto keep = shared_from_this();
  if (auto parent = m_state->superlayer.lock()) {
    auto& subs = parent->m_state->sublayers;
    subs.erase(std::remove(subs.begin(), subs.end(), keep), subs.end());
  }
  m_state->superlayer.reset();
}

std::shared_ptr<CALayer> CALayer::superlayer() const {
  guard_t g{macsim_lock()};
  return m_state->superlayer.lock();
}

float CALayer::opacity() const {
  guard_t g{macsim_lock()};
  return m_state->opacity;
}

void CALayer::setOpacity(float opacity) {
  macsim::quartz::layer_change_t g;
  m_state->opacity = opacity > 0 ? std::min(opacity, 1.0f) : 0.0f;
}

CGFloat CALayer::zPosition() const {
  guard_t g{macsim_lock()};
  return m_state->z;
}

void CALayer::setZPosition(CGFloat z) {
  macsim::quartz::layer_change_t g;
  m_state->z = z;
}

bool CALayer::isHidden() const {
  guard_t g{macsim_lock()};
  return m_state->hidden;
}

void CALayer::setHidden(bool hidden) {
  macsim::quartz::layer_change_t g;
  m_state->hidden = hidden;
}

CGColorRef CALayer::backgroundColor() const {
  guard_t g{macsim_lock()};
  return m_state->background;
}

void CALayer::setBackgroundColor(CGColorRef color) {
  macsim::quartz::layer_change_t g;
  m_state->background = std::move(color);
}

CGFloat CALayer::cornerRadius() const {
  guard_t g{macsim_lock()};
  return m_state->corner_radius;
}

void CALayer::setCornerRadius(CGFloat radius) {
  macsim::quartz::layer_change_t g;
  m_state->corner_radius = non_negative(radius);
}

CGColorRef CALayer::borderColor() const {
  guard_t g{macsim_lock()};
  return m_state->border;
}

void CALayer::setBorderColor(CGColorRef color) {
  macsim::quartz::layer_change_t g;
  m_state->border = std::move(color);
}

CGFloat CALayer::borderWidth() const {
  guard_t g{macsim_lock()};
  return m_state->border_width;
}

void CALayer::setBorderWidth(CGFloat width) {
  macsim::quartz::layer_change_t g;
  m_state->border_width = non_negative(width);
}

CGFloat CALayer::contentsScale() const {
  guard_t g{macsim_lock()};
  return m_state->contents_scale;
}

void CALayer::setContentsScale(CGFloat scale) {
  if (!(scale > 0)) {
    return;
  }
  macsim::quartz::layer_change_t g;
  m_state->contents_scale = scale;
}

bool CALayer::isGeometryFlipped() const {
  guard_t g{macsim_lock()};
  return m_state->flipped;
}

void CALayer::setGeometryFlipped(bool flipped) {
  macsim::quartz::layer_change_t g;
  m_state->flipped = flipped;
}

bool CALayer::masksToBounds() const {
  guard_t g{macsim_lock()};
  return m_state->masks;
}

void CALayer::setMasksToBounds(bool masks) {
  macsim::quartz::layer_change_t g;
  m_state->masks = masks;
}

bool CALayer::isOpaque() const {
  guard_t g{macsim_lock()};
  return m_state->opaque;
}

void CALayer::setOpaque(bool opaque) {
  macsim::quartz::layer_change_t g;
  m_state->opaque = opaque;
}

bool CALayer::shouldRasterize() const {
  guard_t g{macsim_lock()};
  return m_state->rasterize;
}

void CALayer::setShouldRasterize(bool rasterize) {
  macsim::quartz::layer_change_t g;
  m_state->rasterize = rasterize;
}

CGFloat CALayer::rasterizationScale() const {
  guard_t g{macsim_lock()};
  return m_state->rasterization_scale;
}

void CALayer::setRasterizationScale(CGFloat scale) {
  if (!(scale > 0)) {
    return;
  }
  macsim::quartz::layer_change_t g;
  m_state->rasterization_scale = scale;
}

CGSize CALayer::preferredFrameSize() const {
  return bounds().size;
}

unsigned CALayer::autoresizingMask() const {
  guard_t g{macsim_lock()};
  return m_state->autoresizing;
}

void CALayer::setAutoresizingMask(unsigned mask) {
  macsim::quartz::layer_change_t g;
  m_state->autoresizing = mask;
}

bool CALayer::allowsGroupOpacity() const {
  guard_t g{macsim_lock()};
  return m_state->group_opacity;
}

void CALayer::setAllowsGroupOpacity(bool allows) {
  macsim::quartz::layer_change_t g;
  m_state->group_opacity = allows;
}

CGImageRef CALayer::contents() const {
  guard_t g{macsim_lock()};
  return m_state->contents;
}

void CALayer::setContents(CGImageRef image) {
  macsim::quartz::layer_change_t g;
  m_state->contents = std::move(image);
}

std::string CALayer::contentsGravity() const {
  guard_t g{macsim_lock()};
  return m_state->gravity;
}

void CALayer::setContentsGravity(std::string gravity) {
  macsim::quartz::layer_change_t g;
  m_state->gravity = std::move(gravity);
}

std::shared_ptr<CALayer> CALayer::mask() const {
  guard_t g{macsim_lock()};
  return m_state->mask;
}

void CALayer::setMask(std::shared_ptr<CALayer> mask) {
  macsim::quartz::layer_change_t g;
  if (mask.get() == this) {
    return;
  }
  m_state->mask = std::move(mask);
}

CGAffineTransform CALayer::affineTransform() const {
  guard_t g{macsim_lock()};
  return m_state->transform;
}

void CALayer::setAffineTransform(CGAffineTransform transform) {
  macsim::quartz::layer_change_t g;
  m_state->transform = transform;
}
