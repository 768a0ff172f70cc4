#pragma once
// Stand-in for CoreGraphics data providers over files: the whole file is read at creation.
// Paths of the Mac's system fonts resolve to this desktop's matching font.

#include <cstdint>
#include <memory>
#include <vector>

using CGDataBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

class CGDataProvider {
public:
  CGDataProvider(CGDataBytes bytes, bool system_font) : m_bytes(std::move(bytes)), m_system_font(system_font) {}
  const CGDataBytes& bytes() const { return m_bytes; }
  // Read from the system font's path: its weights resolve to this desktop's faces.
  bool system_font() const { return m_system_font; }

private:
  CGDataBytes m_bytes;
  bool m_system_font = false;
};

using CGDataProviderRef = std::shared_ptr<const CGDataProvider>;

// Null when the file cannot be read.
CGDataProviderRef CGDataProviderCreateWithFilename(const char* path);
CGDataBytes CGDataProviderCopyData(const CGDataProviderRef& provider);
