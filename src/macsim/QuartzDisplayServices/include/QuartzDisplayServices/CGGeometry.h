#pragma once
// The CoreGraphics geometry types, in one place: the display services and QuartzCore both
// speak them, and one unit may read both.

using CGFloat = double;

struct CGPoint {
  CGFloat x = 0;
  CGFloat y = 0;
};
struct CGSize {
  CGFloat width = 0;
  CGFloat height = 0;
};
struct CGRect {
  CGPoint origin;
  CGSize size;
};
