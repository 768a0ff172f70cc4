#pragma once
// Fonts for text measured and drawn in one line. The stand-in has one face for every system
// font, weight and the monospaced one: DejaVu Sans Mono Bold from the desktop's fonts
// (fonts-dejavu-core), opened with SDL2_ttf. SDL2_ttf opens a face at whole point sizes, so
// a size is rounded, and below 6 points it is 6.

#include <QuartzDisplayServices/CGGeometry.h>

#include <memory>
#include <string>

using NSFontWeight = CGFloat;
inline constexpr NSFontWeight NSFontWeightRegular = 0.0;
inline constexpr NSFontWeight NSFontWeightSemibold = 0.3;

class NSFont {
public:
  // Null when the face cannot be opened (or the size is not a positive number).
  static std::shared_ptr<NSFont> systemFontOfSize(CGFloat size, NSFontWeight weight);
  static std::shared_ptr<NSFont> systemFontOfSize(CGFloat size);
  static std::shared_ptr<NSFont> monospacedSystemFontOfSize(CGFloat size, NSFontWeight weight);
  static std::shared_ptr<NSFont> userFontOfSize(CGFloat size);
  // The font of messages and of text fields' contents.
  static std::shared_ptr<NSFont> messageFontOfSize(CGFloat size);

  CGFloat pointSize() const { return m_size; }
  NSFontWeight weight() const { return m_weight; }
  // The face as a text layer's font description takes it.
  std::string fontName() const;
  // The logical size in points of one line of UTF-8 text in this font: advance width by the
  // face's line height; zero for text that is not UTF-8 or when the face cannot be opened.
  CGSize macsim_sizeOfText(const std::string& text) const;

  NSFont(CGFloat size, NSFontWeight weight) : m_size(size), m_weight(weight) {}

private:
  CGFloat m_size;
  NSFontWeight m_weight;
};
