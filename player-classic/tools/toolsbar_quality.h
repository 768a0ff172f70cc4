#pragma once
// The quality choices the bar offers, row by row: what the panel shows and what picking one
// asks the host for.

#include <array>

namespace Tools {

struct QualityChoice {
  int value; // 0 Auto, -1 Source, else pixels high, frames a second or kilobits a second
  const char* label;
};

struct QualityRow {
  const char* title;
  std::array<QualityChoice, 5> choices;
  int count;
};

// Resolution, frame rate and bandwidth, in that order; made once, on first use.
const std::array<QualityRow, 3>& qualityRows();

} // namespace Tools
