#pragma once
// Stand-in for CoreGraphics affine transforms: x' = a x + c y + tx, y' = b x + d y + ty.

#include <QuartzDisplayServices/CGGeometry.h>

struct CGAffineTransform {
  CGFloat a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  bool operator==(const CGAffineTransform&) const = default;
};

inline constexpr CGAffineTransform CGAffineTransformIdentity{};

// Turns by angle radians (from the x axis towards the y axis).
CGAffineTransform CGAffineTransformMakeRotation(CGFloat angle);
bool CGAffineTransformIsIdentity(CGAffineTransform t);
