#pragma once
// How decoded frames reach the screen. The options parser reads the mode's names here; the
// pacer's policy (the process-wide mode and what each mode does per frame) joins with the
// video decoding.

#include <string>

enum PresentMode : int {
  PresentModeLowest = 0,
  PresentModeBalanced = 1,
  PresentModeSmooth = 2,
};

class PresentPolicy {
public:
  // Exactly "lowest", "balanced" or "smooth" (case-sensitive); false leaves `mode` untouched.
  static bool parse(const std::string& name, PresentMode& mode);
  // "lowest" for 0, "balanced" for 1, "smooth" otherwise.
  static const char* name(PresentMode mode);
};
