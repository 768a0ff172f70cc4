#include <QuartzCore/CALayer.h>

#include "layer_change.h"

const std::string kCALineCapButt = "butt";
const std::string kCALineCapRound = "round";
const std::string kCALineCapSquare = "square";
const std::string kCALineJoinMiter = "miter";
const std::string kCALineJoinRound = "round";
const std::string kCALineJoinBevel = "bevel";

struct CAShapeLayer::shape_t {
  CGPathRef path;
  CGColorRef fill = CGColorCreateSRGB(0, 0, 0, 1);
  CGColorRef stroke;
  CGFloat line_width = 1;
  std::string cap = kCALineCapButt;
  std::string join = kCALineJoinMiter;
};

namespace {
using guard_t = std::lock_guard<std::recursive_mutex>;
}

CAShapeLayer::CAShapeLayer() : m_shape{std::make_unique<shape_t>()} {}

std::shared_ptr<CAShapeLayer> CAShapeLayer::layer() {
  return std::shared_ptr<CAShapeLayer>{new CAShapeLayer()};
}

CGPathRef CAShapeLayer::path() const {
  guard_t g{macsim_lock()};
  return m_shape->path;
}

void CAShapeLayer::setPath(CGPathRef path) {
  macsim::quartz::layer_change_t g;
  m_shape->path = std::move(path);
}

CGColorRef CAShapeLayer::fillColor() const {
  guard_t g{macsim_lock()};
  return m_shape->fill;
}

void CAShapeLayer::setFillColor(CGColorRef color) {
  macsim::quartz::layer_change_t g;
  m_shape->fill = std::move(color);
}

CGColorRef CAShapeLayer::strokeColor() const {
  guard_t g{macsim_lock()};
  return m_shape->stroke;
}

void CAShapeLayer::setStrokeColor(CGColorRef color) {
  macsim::quartz::layer_change_t g;
  m_shape->stroke = std::move(color);
}

CGFloat CAShapeLayer::lineWidth() const {
  guard_t g{macsim_lock()};
  return m_shape->line_width;
}

void CAShapeLayer::setLineWidth(CGFloat width) {
  macsim::quartz::layer_change_t g;
  m_shape->line_width = width > 0 ? width : 0;
}

std::string CAShapeLayer::lineCap() const {
  guard_t g{macsim_lock()};
  return m_shape->cap;
}

void CAShapeLayer::setLineCap(std::string cap) {
  macsim::quartz::layer_change_t g;
  m_shape->cap = std::move(cap);
}

std::string CAShapeLayer::lineJoin() const {
  guard_t g{macsim_lock()};
  return m_shape->join;
}

void CAShapeLayer::setLineJoin(std::string join) {
  macsim::quartz::layer_change_t g;
  m_shape->join = std::move(join);
}
