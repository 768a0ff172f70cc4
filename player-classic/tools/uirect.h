#pragma once
// A rectangle of the in-stream tools' drawing, in the units the pointer uses.

namespace Ui {

struct Rect {
  double x = 0.0;
  double y = 0.0;
  double w = 0.0;
  double h = 0.0;
  bool operator==(const Rect&) const = default;
};

} // namespace Ui
