#pragma once
// An image as the status item shows it: PNG bytes, decoded once to check them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class NSImage {
public:
  // None when the bytes are not an image.
  static std::optional<NSImage> imageWithData(std::string data);
  // RGBA pixels, rows from top to bottom; none when the sizes do not match.
  static std::optional<NSImage> imageWithRGBA(int width, int height,
                                              const std::vector<std::uint8_t>& rgba);

  int width() const { return m_width; }
  int height() const { return m_height; }
  const std::string& PNGRepresentation() const { return m_png; }

private:
  int m_width = 0;
  int m_height = 0;
  std::string m_png;
};
