#pragma once
// The live-status pill. This first form has no pill window; its placement and drawing state
// come with the pill.

namespace indicator {

class Indicator {
public:
  bool has_window() const { return false; }
};

} // namespace indicator
