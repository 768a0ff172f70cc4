#pragma once
// How decoded frames reach the screen: the process-wide present mode, set once by the launcher
// from the player options and read by the pacer on every frame, and what each mode asks of
// the pacer's queue.

#include <string>

enum PresentMode : int {
  PresentModeLowest = 0,   // no V-sync, always the newest frame
  PresentModeBalanced = 1, // V-sync, newest frame
  PresentModeSmooth = 2,   // V-sync and frame pacing, a short queue kept
};

class PresentPolicy {
public:
  static PresentMode mode();
  static void setMode(PresentMode mode);

  // Exactly "lowest", "balanced" or "smooth" (case-sensitive); false leaves `mode` untouched.
  static bool parse(const std::string& name, PresentMode& mode);
  // "lowest" for 0, "balanced" for 1, "smooth" otherwise.
  static const char* name(PresentMode mode);

  static bool vsync(PresentMode mode) { return mode != PresentModeLowest; }
  static bool framePacing(PresentMode mode) { return mode == PresentModeSmooth; }
  static bool newestFrameWins(PresentMode mode) { return mode != PresentModeSmooth; }
  // Frames the pacer keeps queued after each render.
  static int renderQueueTarget(PresentMode mode, bool queueHint, bool lenient);
};
