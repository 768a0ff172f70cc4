#pragma once
// The general pasteboard's plain text. On the stand-in it is the X server's CLIPBOARD
// selection, read and written through SDL on the Metal stand-in's GL worker (which owns SDL
// video and answers other clients' requests for what this program put there).

#include <optional>
#include <string>
#include <string_view>

inline constexpr std::string_view NSPasteboardTypeString = "public.utf8-plain-text";

class NSPasteboard {
public:
  static NSPasteboard& generalPasteboard();
  // UTF-8; none when the pasteboard holds no text of that type (or no window system runs).
  std::optional<std::string> stringForType(std::string_view type);
  bool setString(const std::string& text, std::string_view type);

private:
  NSPasteboard() = default;
};
