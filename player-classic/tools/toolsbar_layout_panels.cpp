#include "toolsbar_layout.h"

namespace Tools {

// Not drawn yet: each keeps its place in the pass and appends nothing.
void layoutMorePanel(BarLayout&) {}
void layoutQualityPanel(BarLayout&) {}
void layoutKeptPill(BarLayout&) {}
void layoutKeysSheet(BarLayout&) {}

} // namespace Tools
