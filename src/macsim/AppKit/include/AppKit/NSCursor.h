#pragma once
// Hiding and showing the cursor. As on the Mac the calls nest: the cursor shows again once
// every hide has been matched by an unhide. On the stand-in it is SDL's cursor over the GL
// worker's windows.

class NSCursor {
public:
  static void hide();
  static void unhide();
  // Whether the window system is told to hide the cursor now.
  static bool macsim_isHidden();
};
