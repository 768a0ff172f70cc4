#pragma once
// The general pasteboard: the desktop's clipboard selection.

#include <optional>
#include <string>

inline constexpr const char* NSPasteboardTypeString = "public.utf8-plain-text";

class NSPasteboard {
public:
  static NSPasteboard& generalPasteboard();

  void clearContents();
  bool setString(const std::string& text, const char* type = NSPasteboardTypeString);
  // Empty when the clipboard holds no text.
  std::optional<std::string> stringForType(const char* type = NSPasteboardTypeString);

private:
  NSPasteboard() = default;
};
