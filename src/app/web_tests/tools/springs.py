#!/usr/bin/python3
"""Prints the four spring easings of the design tokens as CSS linear() curves with their
settle times (the tokens block of shell.css holds the output)."""
import math

SPRINGS = {  # name: stiffness, damping, mass, the time the curve runs (ms)
    "glide": (400, 24, 0.7, 485),
    "tap": (520, 28, 0.6, 347),
    "pop": (540, 19, 0.5, 443),
    "sheet": (420, 38, 0.8, 510),
}


def position(k, c, m, t):
    w0 = math.sqrt(k / m)
    zeta = c / (2 * math.sqrt(k * m))
    if zeta < 1:
        wd = w0 * math.sqrt(1 - zeta * zeta)
        return 1 - math.exp(-zeta * w0 * t) * (math.cos(wd * t) + zeta * w0 / wd * math.sin(wd * t))
    r1 = -w0 * (zeta - math.sqrt(zeta * zeta - 1))
    r2 = -w0 * (zeta + math.sqrt(zeta * zeta - 1))
    a = r2 / (r2 - r1)
    return 1 - (a * math.exp(r1 * t) + (1 - a) * math.exp(r2 * t))



for name, (k, c, m, ms) in SPRINGS.items():
    end = ms / 1000
    points = [position(k, c, m, end * i / 32) for i in range(33)]
    points[-1] = 1
    peak = max(points)
    curve = ", ".join(f"{p:.4f}".rstrip("0").rstrip(".") if p else "0" for p in points)
    print(f"  /* {name}: {k}/{c}/{m}, settles in {end * 1000:.0f} ms, "
          f"{max(0, peak - 1) * 100:.1f} % over */")
    print(f"  --spring-{name}: linear({curve});")
    print(f"  --dur-spring-{name}: {end * 1000:.0f}ms;")
