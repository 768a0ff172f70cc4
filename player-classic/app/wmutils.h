#pragma once
// Questions about the window system that start-up, the session, the decoder and the input
// handler ask. Most answers are fixed for this platform; a few come from the environment or
// from SDL.

#include <QString>

class WMUtils {
public:
  static bool isRunningWindowManager();
  static bool isRunningWayland();
  static bool isRunningProprietaryDriverX11();
  static bool supportsDesktopGLWithEGL();
  static QString getDrmCardOverride();
  // False only when HAS_DESKTOP_ENVIRONMENT holds an integer equal to 0.
  static bool isRunningDesktopEnvironment();
  // True only when GL_IS_SLOW holds a non-zero integer.
  static bool isGpuSlow();
  // Whether any display's usable area differs from its bounds; asks SDL (whose video
  // subsystem must be running) once per process.
  static bool hasDisplayUsableBounds();
};
