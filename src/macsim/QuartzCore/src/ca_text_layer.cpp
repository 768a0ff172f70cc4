#include <QuartzCore/CALayer.h>

#include "layer_change.h"
#include "text_layout.h"

struct CATextLayer::text_t {
  std::string text;
  std::string font = "DejaVu Sans";
  CGFloat size = 36;
  CGColorRef foreground = CGColorCreateSRGB(1, 1, 1, 1);
  std::string truncation = kCATruncationNone;
  std::string alignment = kCAAlignmentNatural;
};

const std::string kCATruncationNone = "none";
const std::string kCATruncationEnd = "end";
const std::string kCAAlignmentNatural = "natural";
const std::string kCAAlignmentLeft = "left";
const std::string kCAAlignmentRight = "right";
const std::string kCAAlignmentCenter = "center";

namespace {
using guard_t = std::lock_guard<std::recursive_mutex>;
}

CATextLayer::CATextLayer() : m_text{std::make_unique<text_t>()} {}

std::shared_ptr<CATextLayer> CATextLayer::layer() {
  return std::shared_ptr<CATextLayer>{new CATextLayer()};
}

std::string CATextLayer::string() const {
  guard_t g{macsim_lock()};
  return m_text->text;
}

void CATextLayer::setString(std::string text) {
  macsim::quartz::layer_change_t g;
  m_text->text = std::move(text);
}

std::string CATextLayer::font() const {
  guard_t g{macsim_lock()};
  return m_text->font;
}

void CATextLayer::setFont(std::string font) {
  macsim::quartz::layer_change_t g;
  m_text->font = std::move(font);
}

CGFloat CATextLayer::fontSize() const {
  guard_t g{macsim_lock()};
  return m_text->size;
}

void CATextLayer::setFontSize(CGFloat size) {
  macsim::quartz::layer_change_t g;
  m_text->size = size > 0 ? size : 0;
}

CGColorRef CATextLayer::foregroundColor() const {
  guard_t g{macsim_lock()};
  return m_text->foreground;
}

void CATextLayer::setForegroundColor(CGColorRef color) {
  macsim::quartz::layer_change_t g;
  m_text->foreground = std::move(color);
}

std::string CATextLayer::truncationMode() const {
  guard_t g{macsim_lock()};
  return m_text->truncation;
}

void CATextLayer::setTruncationMode(std::string mode) {
  macsim::quartz::layer_change_t g;
  m_text->truncation = std::move(mode);
}

std::string CATextLayer::alignmentMode() const {
  guard_t g{macsim_lock()};
  return m_text->alignment;
}

void CATextLayer::setAlignmentMode(std::string mode) {
  macsim::quartz::layer_change_t g;
  m_text->alignment = std::move(mode);
}

CGSize CATextLayer::preferredFrameSize() const {
  std::string text, font;
  double size = 0;
  {
    guard_t g{macsim_lock()};
    text = m_text->text;
    font = m_text->font;
    size = m_text->size;
  }
  CGSize out;
  macsim::quartz::text_size(text, font, size, out.width, out.height);
  return out;
}
