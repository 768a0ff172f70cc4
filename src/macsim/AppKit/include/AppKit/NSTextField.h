#pragma once
// Text fields used as labels: one line of text in a font and colour, placed across the field's
// width by its alignment and drawn from its top. The stand-in's field is backed by a text layer
// (CATextLayer) from the start, so that it joins a layer-backed superview's layer tree, where a
// window shell or a video layer paints it. Bezels, backgrounds, editing and selection are
// remembered only: the stand-in draws every field as a bare label.

#include <AppKit/NSColor.h>
#include <AppKit/NSFont.h>
#include <AppKit/NSView.h>
#include <QuartzCore/CALayer.h>

#include <memory>
#include <string>

enum NSTextAlignment : int {
  NSTextAlignmentLeft = 0,
  NSTextAlignmentRight = 1,
  NSTextAlignmentCenter = 2,
  NSTextAlignmentJustified = 3,
  NSTextAlignmentNatural = 4,
};

class NSTextField : public NSView {
public:
  explicit NSTextField(NSRect frame) : NSView(frame), m_text(CATextLayer::layer()) {
    m_text->setFontSize(m_font ? m_font->pointSize() : 13);
    m_text->setForegroundColor(CGColorCreateSRGB(0, 0, 0, 1));
    setLayer(m_text);
  }

  const std::string& stringValue() const { return m_string; }
  void setStringValue(std::string text) {
    m_string = std::move(text);
    m_text->setString(m_string);
  }
  const std::shared_ptr<NSFont>& font() const { return m_font; }
  // A null font keeps the one before.
  void setFont(std::shared_ptr<NSFont> font) {
    if (!font) return;
    m_font = std::move(font);
    m_text->setFont(m_font->fontName());
    m_text->setFontSize(m_font->pointSize());
  }
  const std::shared_ptr<NSColor>& textColor() const { return m_color; }
  void setTextColor(std::shared_ptr<NSColor> color) {
    m_color = std::move(color);
    m_text->setForegroundColor(m_color ? m_color->CGColor() : CGColorCreateSRGB(0, 0, 0, 1));
  }
  NSTextAlignment alignment() const { return m_alignment; }
  void setAlignment(NSTextAlignment alignment) {
    m_alignment = alignment;
    m_text->setAlignmentMode(alignment == NSTextAlignmentCenter  ? kCAAlignmentCenter
                             : alignment == NSTextAlignmentRight ? kCAAlignmentRight
                             : alignment == NSTextAlignmentLeft  ? kCAAlignmentLeft
                                                                 : kCAAlignmentNatural);
  }

  bool isBezeled() const { return m_bezeled; }
  void setBezeled(bool bezeled) { m_bezeled = bezeled; }
  bool drawsBackground() const { return m_draws_background; }
  void setDrawsBackground(bool draws) { m_draws_background = draws; }
  bool isEditable() const { return m_editable; }
  void setEditable(bool editable) { m_editable = editable; }
  bool isSelectable() const { return m_selectable; }
  void setSelectable(bool selectable) { m_selectable = selectable; }

  // The layer the field's text is drawn in.
  const std::shared_ptr<CATextLayer>& macsim_textLayer() const { return m_text; }

private:
  std::shared_ptr<CATextLayer> m_text;
  std::string m_string;
  std::shared_ptr<NSFont> m_font;
  std::shared_ptr<NSColor> m_color;
  NSTextAlignment m_alignment = NSTextAlignmentNatural;
  bool m_bezeled = true;
  bool m_draws_background = true;
  bool m_editable = true;
  bool m_selectable = true;
};
