#pragma once
// Colours as AppKit hands them to views: an sRGB colour with alpha, and the CoreGraphics colour
// a layer paints it with.

#include <CoreGraphics/CGColor.h>

#include <memory>

class NSColor {
public:
  // Components from 0 to 1 (clamped), not premultiplied.
  static std::shared_ptr<NSColor> colorWithSRGBRed(CGFloat red, CGFloat green, CGFloat blue,
                                                   CGFloat alpha) {
    return std::shared_ptr<NSColor>(new NSColor(CGColorCreateSRGB(red, green, blue, alpha)));
  }

  const CGColorRef& CGColor() const { return m_color; }

private:
  explicit NSColor(CGColorRef color) : m_color(std::move(color)) {}
  CGColorRef m_color;
};
