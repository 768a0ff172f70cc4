#pragma once
// Pictures on an X display: the test picture shown as a window's background (the server
// itself repaints it whenever the window is exposed) and a window's pixels read back.

#include "image_psnr.h"

#include <string>

namespace tf::testsupport {

// Makes `test_picture` of the window's size its background and repaints it. False when the
// display or window cannot be used.
bool show_test_picture(const std::string& display, unsigned long window);

// The window's pixels as shown on screen now (0 for the root window, the whole screen).
// Empty when the window is not viewable or the display cannot be opened.
rgb_image_t grab_window(const std::string& display, unsigned long window = 0);

} // namespace tf::testsupport
