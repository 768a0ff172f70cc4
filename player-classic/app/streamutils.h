#pragma once
// Helpers for the stream window and its video: the window flags the platform needs, a hidden
// test window for probing decoders, aspect-preserving placement of the video, conversion to
// normalised device coordinates, the refresh rate of a window's display, the native desktop
// mode of a display, and the logging mode of a running stream.

#include <SDL.h>

class StreamUtils {
public:
  // Added to the flags of every stream window and test window.
  static Uint32 getPlatformWindowFlags();
  // A hidden 1280 by 720 window, or null; the caller destroys it.
  static SDL_Window* createTestWindow();
  // Shrinks and centres the destination to the source's aspect ratio.
  static void scaleSourceToDestinationSurface(SDL_Rect* src, SDL_Rect* dst);
  static void screenSpaceToNormalizedDeviceCoords(SDL_FRect* rect, int viewportWidth, int viewportHeight);
  static void screenSpaceToNormalizedDeviceCoords(SDL_Rect* src, SDL_FRect* dst, int viewportWidth,
                                                  int viewportHeight);
  // The refresh rate of the window's display in Hz; 60 when it cannot be had.
  static int getDisplayRefreshRate(SDL_Window* window);
  static bool hasFastAes();
  // The display's native mode and the area of it that shows everything; false (outputs left
  // alone) when there is no such display.
  static bool getNativeDesktopMode(int displayIndex, SDL_DisplayMode* mode, SDL_Rect* safeArea);

  // While at least one stream runs, log lines are queued to the log writer thread.
  static void enterAsyncLoggingMode();
  static void exitAsyncLoggingMode();

  // SDL keeps per-thread storage (its error text) for every thread that calls it and frees it
  // by itself only for threads SDL started. A thread of Qt or of the protocol library that
  // calls SDL calls this first, so that the storage goes when the thread ends.
  static void releaseSdlStorageAtThreadEnd();
};
