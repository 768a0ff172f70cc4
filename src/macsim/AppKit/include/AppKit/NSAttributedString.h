#pragma once
// One line of text with its font and colour, and its size as it will be drawn.

#include <AppKit/NSFont.h>
#include <CoreGraphics/CGColor.h>

#include <memory>
#include <string>

struct NSTextAttributes {
  std::shared_ptr<NSFont> font;   // null: no font (the text then has no size)
  CGColorRef foregroundColor;     // null: the drawer's own
};

class NSAttributedString {
public:
  NSAttributedString(std::string text, NSTextAttributes attributes)
      : m_text(std::move(text)), m_attributes(std::move(attributes)) {}
  const std::string& string() const { return m_text; }
  const NSTextAttributes& attributes() const { return m_attributes; }
  // Zero without a font.
  CGSize size() const {
    return m_attributes.font ? m_attributes.font->macsim_sizeOfText(m_text) : CGSize{0, 0};
  }

private:
  std::string m_text;
  NSTextAttributes m_attributes;
};
