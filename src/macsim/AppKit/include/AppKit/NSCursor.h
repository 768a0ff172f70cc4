#pragma once
// The cursor: hiding and showing it, and the cursor a window shows. As on the Mac hiding
// nests: the cursor shows again once every hide has been matched by an unhide. On the
// stand-in it is SDL's cursor over the GL worker's windows; an image cursor becomes an ARGB
// X cursor made from the image's representation nearest the display's pixel density.

#include <AppKit/NSImage.h>

#include <memory>

using NSPoint = CGPoint;

struct SDL_Cursor;

class NSCursor {
public:
  static void hide();
  static void unhide();
  // Whether the window system is told to hide the cursor now.
  static bool macsim_isHidden();

  static std::shared_ptr<NSCursor> arrowCursor();
  static std::shared_ptr<NSCursor> crosshairCursor();
  // Null when the image has no bitmap the window system takes.
  static std::shared_ptr<NSCursor> initWithImage(const std::shared_ptr<NSImage>& image, NSPoint hotSpot);
  ~NSCursor();
  NSCursor(const NSCursor&) = delete;
  NSCursor& operator=(const NSCursor&) = delete;

  // Makes this the cursor of the application's windows.
  void set();
  NSPoint hotSpot() const { return m_hot_spot; }
  const std::shared_ptr<NSImage>& image() const { return m_image; }

private:
  static std::shared_ptr<NSCursor> system_cursor(int kind);
  NSCursor(SDL_Cursor* cursor, std::shared_ptr<NSImage> image, NSPoint hot_spot)
      : m_cursor(cursor), m_image(std::move(image)), m_hot_spot(hot_spot) {}
  SDL_Cursor* m_cursor;
  std::shared_ptr<NSImage> m_image;
  NSPoint m_hot_spot;
};
