// The glyph table: 49 pictures of 60 x 60 coverage, drawn once from vector shapes on first use.
// Glyphs 31 to 48 are the filled forms that a tile shows while it is on.
#include "coachraster.h"

#include "coachraster_pen.h"

#include <cmath>
#include <vector>

namespace CoachRaster {

namespace {

using namespace Pen;

using Bytes = std::array<std::uint8_t, k_GlyphSide * k_GlyphSide>;

// The line weight of outlined glyphs.
constexpr double k_Line = 4.5;

// The four corners of a bar of the given half width laid along a to b.
std::vector<Point> along(Point a, Point b, double half) {
  const double length = std::hypot(b.x - a.x, b.y - a.y);
  const double nx = -(b.y - a.y) / length * half;
  const double ny = (b.x - a.x) / length * half;
  return {{a.x + nx, a.y + ny}, {b.x + nx, b.y + ny}, {b.x - nx, b.y - ny}, {a.x - nx, a.y - ny}};
}

Point lerp(Point a, Point b, double t) {
  return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
}

// The pointer arrow, scaled, with its tip at the given place.
Shape arrow(double tipX, double tipY, double scale) {
  std::vector<Point> points;
  for (const Coach::PointF& p : k_PointerArrow) {
    points.push_back({tipX + p.x * scale, tipY + p.y * scale});
  }
  return polygon(std::move(points));
}

// The shapes behind each picture, with the outlined and the filled form side by side.
struct Art {
  static Shape pointTrail() { return arc(36, 24, 28, 110, 160, k_Line); }
  static Shape pointArrow() { return arrow(24, 6, 2.1); }

  static Shape pencil() {
    const Point tip{12, 45};
    const Point end{47, 10};
    const std::vector<Point> side = along(lerp(tip, end, 0.3), end, 7);
    return polygon({tip, side[3], side[2], side[1], side[0]});
  }
  static Shape pencilBand() {
    const std::vector<Point> band = along({12, 45}, {47, 10}, 7);
    return line(lerp(band[0], band[1], 0.8), lerp(band[3], band[2], 0.8), 3.5);
  }
  static Shape ground() { return line({8, 54}, {52, 54}, k_Line); }

  static Shape eraser() { return polygon(along({12, 40}, {42, 10}, 9)); }
  static Shape eraserBand() {
    const std::vector<Point> block = along({12, 40}, {42, 10}, 9);
    return line(lerp(block[0], block[1], 0.38), lerp(block[3], block[2], 0.38), 3.5);
  }
  static Shape eraserGround() { return line({28, 54}, {52, 54}, k_Line); }

  static Shape film() { return box(8, 10, 44, 40, 5); }
  static Shape filmRails() {
    return unite({line({19, 10}, {19, 50}, 3.5), line({41, 10}, {41, 50}, 3.5)});
  }
  static Shape filmHoles() {
    return unite({box(11.5, 15, 4, 5, 1), box(11.5, 27.5, 4, 5, 1), box(11.5, 40, 4, 5, 1),
                  box(44.5, 15, 4, 5, 1), box(44.5, 27.5, 4, 5, 1), box(44.5, 40, 4, 5, 1)});
  }

  static Shape mic() { return box(22, 6, 16, 30, 8); }
  static Shape micStand() {
    return unite({arc(30, 28, 15, 0, 180, k_Line), line({30, 43}, {30, 53}, k_Line),
                  line({21, 53}, {39, 53}, k_Line)});
  }
  static Shape strike() { return line({10, 8}, {52, 50}, k_Line); }

  static Shape screen() { return box(5, 11, 50, 38, 5); }
  static Shape minus() { return line({21, 30}, {39, 30}, 5); }
  static Shape plus() { return unite({minus(), line({30, 21}, {30, 39}, 5)}); }

  static Shape gauge() { return arc(30, 40, 22, 180, 360, 5); }
  static Shape gaugeArea() {
    const Shape round = disc(30, 40, 24.5);
    return [round](double x, double y) { return std::max(round(x, y), y - 42.5); };
  }
  static Shape needle() { return unite({line({30, 40}, {43, 25}, k_Line), disc(30, 40, 5)}); }

  static Shape keyboard() { return box(4, 15, 52, 30, 5); }
  static Shape keys() {
    return unite({box(11, 21, 5, 5, 1), box(19.5, 21, 5, 5, 1), box(28, 21, 5, 5, 1),
                  box(36.5, 21, 5, 5, 1), box(45, 21, 4, 5, 1), box(11, 29, 5, 5, 1),
                  box(19.5, 29, 5, 5, 1), box(28, 29, 5, 5, 1), box(36.5, 29, 5, 5, 1),
                  box(45, 29, 4, 5, 1), line({19, 39}, {41, 39}, 3.5)});
  }

  static Shape door() {
    return polyline({{30, 17}, {30, 8}, {8, 8}, {8, 52}, {30, 52}, {30, 43}}, k_Line);
  }
  static Shape doorArea() { return box(5.75, 5.75, 26.5, 48.5, 2); }
  static Shape exitArrow() {
    return unite(
        {line({20, 30}, {53, 30}, k_Line), polyline({{43, 20}, {53, 30}, {43, 40}}, k_Line)});
  }

  static Shape pad() { return unite({box(6, 14, 48, 24, 12), disc(17, 37, 10), disc(43, 37, 10)}); }
  static Shape padControls() {
    return unite({line({12, 26}, {23, 26}, 3.5), line({17.5, 20.5}, {17.5, 31.5}, 3.5),
                  disc(39, 23.5, 2.8), disc(45, 29, 2.8)});
  }

  static Shape mouse() { return box(17, 6, 26, 48, 13); }
  static Shape mouseSplit() { return line({30, 6}, {30, 22}, 3.5); }

  static Shape dots() { return unite({disc(14, 30, 5), disc(30, 30, 5), disc(46, 30, 5)}); }

  static Shape speaker() {
    return polygon({{8, 23}, {18, 23}, {31, 11}, {31, 49}, {18, 37}, {8, 37}});
  }
  static Shape waves() {
    return unite({arc(31, 30, 10, -45, 45, k_Line), arc(31, 30, 20, -50, 50, k_Line)});
  }
  static Shape hush() {
    return unite({line({39, 23}, {52, 37}, k_Line), line({52, 23}, {39, 37}, k_Line)});
  }

  static Shape plainArrow() { return arrow(14, 8, 2.5); }
};

Bytes draw(int number) {
  Canvas c;
  const double edge = k_Line / 2;
  switch (number) {
  case 0: // point tool
    c.add(outline(Art::pointArrow(), k_Line)).add(Art::pointTrail());
    break;
  case 1: // draw tool
    c.add(outline(Art::pencil(), 4)).add(Art::pencilBand()).add(Art::ground());
    break;
  case 2: // clear
    c.add(outline(Art::eraser(), 4)).add(Art::eraserBand()).add(Art::eraserGround());
    break;
  case 3:
    c.add(line({15, 15}, {45, 45}, 5)).add(line({45, 15}, {15, 45}, 5));
    break;
  case 4:
    c.add(polyline({{23, 12}, {41, 30}, {23, 48}}, 6));
    break;
  case 5:
    c.add(polyline({{12, 23}, {30, 41}, {48, 23}}, 6));
    break;
  case 6: // clip
    c.add(outline(Art::film(), 4)).add(Art::filmRails()).add(Art::filmHoles());
    break;
  case 7: // rewind
    c.add(polyline({{31, 14}, {15, 30}, {31, 46}}, 5.5))
        .add(polyline({{47, 14}, {31, 30}, {47, 46}}, 5.5));
    break;
  case 8: // record
    c.add(outline(disc(30, 30, 22), k_Line)).add(disc(30, 30, 10));
    break;
  case 9:
    c.add(outline(Art::mic(), k_Line)).add(Art::micStand());
    break;
  case 10:
    c.add(outline(Art::mic(), k_Line))
        .add(Art::micStand())
        .cut(Art::strike(), 3)
        .add(Art::strike());
    break;
  case 11: // fit view
    c.add(outline(Art::screen(), k_Line)).add(Art::minus());
    break;
  case 12: // fill view
    c.add(outline(Art::screen(), k_Line)).add(Art::plus());
    break;
  case 13: // full screen: corners pointing out
    c.add(polyline({{8, 22}, {8, 8}, {22, 8}}, 5)).add(polyline({{38, 8}, {52, 8}, {52, 22}}, 5));
    c.add(polyline({{52, 38}, {52, 52}, {38, 52}}, 5))
        .add(polyline({{22, 52}, {8, 52}, {8, 38}}, 5));
    break;
  case 14: // full screen on: corners pointing in
    c.add(polyline({{8, 22}, {22, 22}, {22, 8}}, 5))
        .add(polyline({{38, 8}, {38, 22}, {52, 22}}, 5));
    c.add(polyline({{52, 38}, {38, 38}, {38, 52}}, 5))
        .add(polyline({{22, 52}, {22, 38}, {8, 38}}, 5));
    break;
  case 15: // statistics
    c.add(box(9, 34, 10, 18, 2.5)).add(box(25, 22, 10, 30, 2.5)).add(box(41, 10, 10, 42, 2.5));
    break;
  case 16: // quality
    c.add(Art::gauge()).add(Art::needle());
    break;
  case 17:
    c.add(outline(Art::keyboard(), 4)).add(Art::keys());
    break;
  case 18: // leave
    c.add(Art::door()).add(Art::exitArrow());
    break;
  case 19:
    c.add(polyline({{12, 31}, {25, 44}, {48, 18}}, 6));
    break;
  case 20: // chain link
    c.add(outline(line({14, 46}, {27, 33}, 17), k_Line))
        .add(outline(line({33, 27}, {46, 14}, 17), k_Line));
    break;
  case 21: // game controller
    c.add(outline(Art::pad(), k_Line)).add(Art::padControls());
    break;
  case 22: // computer mouse
    c.add(outline(Art::mouse(), k_Line)).add(Art::mouseSplit());
    break;
  case 23: // more
    c.add(Art::dots());
    break;
  case 24: // sound
    c.add(outline(Art::speaker(), 4)).add(Art::waves());
    break;
  case 25: // no sound
    c.add(outline(Art::speaker(), 4)).add(Art::hush());
    break;
  case 26:
    c.add(outline(Art::plainArrow(), k_Line));
    break;
  case 27: // control key
    c.add(polyline({{16, 38}, {30, 22}, {44, 38}}, 5));
    break;
  case 28: // option key
    c.add(polyline({{8, 20}, {22, 20}, {38, 42}, {52, 42}}, k_Line))
        .add(line({36, 20}, {52, 20}, k_Line));
    break;
  case 29: // shift key
    c.add(
        outline(polygon({{30, 8}, {53, 31}, {41, 31}, {41, 51}, {19, 51}, {19, 31}, {7, 31}}), 4));
    break;
  case 30: // backspace key
    c.add(outline(polygon({{6, 30}, {20, 13}, {54, 13}, {54, 47}, {20, 47}}), 4));
    c.add(line({30, 22}, {44, 38}, 4)).add(line({44, 22}, {30, 38}, 4));
    break;
  case 31:
    c.add(grown(Art::pointArrow(), edge)).add(Art::pointTrail());
    break;
  case 32:
    c.add(grown(Art::pencil(), 2)).cut(Art::pencilBand()).add(Art::ground());
    break;
  case 33:
    c.add(grown(Art::eraser(), 2)).cut(Art::eraserBand()).add(Art::eraserGround());
    break;
  case 34:
    c.add(grown(Art::film(), 2)).cut(Art::filmHoles()).cut(Art::filmRails(), -0.5);
    break;
  case 35:
    c.add(grown(polygon({{31, 14}, {13, 30}, {31, 46}}), 1.5))
        .add(grown(polygon({{49, 14}, {31, 30}, {49, 46}}), 1.5));
    break;
  case 36:
    c.add(grown(Art::mic(), edge)).add(Art::micStand());
    break;
  case 37:
    c.add(grown(Art::mic(), edge)).add(Art::micStand()).cut(Art::strike(), 3).add(Art::strike());
    break;
  case 38:
    c.add(grown(Art::screen(), edge)).cut(Art::minus());
    break;
  case 39:
    c.add(grown(Art::screen(), edge)).cut(Art::plus());
    break;
  case 40:
    c.add(Art::gaugeArea()).cut(Art::needle(), 1.5);
    break;
  case 41:
    c.add(grown(Art::keyboard(), 2)).cut(Art::keys());
    break;
  case 42:
    c.add(Art::doorArea()).cut(Art::exitArrow(), 3).add(Art::exitArrow());
    break;
  case 43:
    c.add(grown(Art::pad(), edge)).cut(Art::padControls());
    break;
  case 44:
    c.add(grown(Art::mouse(), edge)).cut(Art::mouseSplit()).cut(line({15, 22}, {45, 22}, 2.5));
    break;
  case 45:
    c.add(box(4, 16, 52, 28, 14)).cut(Art::dots(), -0.5);
    break;
  case 46:
    c.add(grown(Art::speaker(), 2)).add(Art::waves());
    break;
  case 47:
    c.add(grown(Art::speaker(), 2)).add(Art::hush());
    break;
  case 48:
    c.add(grown(Art::plainArrow(), edge));
    break;
  default:
    break;
  }
  return c.bytes();
}

struct Table {
  std::array<Bytes, k_GlyphCount> glyphs;
  Table() {
    for (int i = 0; i < k_GlyphCount; ++i) {
      glyphs[static_cast<std::size_t>(i)] = draw(i);
    }
  }
};

} // namespace

std::span<const std::uint8_t> glyph(int number) {
  if (number < 0 || number >= k_GlyphCount) {
    return {};
  }
  // Drawn once, on the first call from any thread.
  static const Table table;
  return table.glyphs[static_cast<std::size_t>(number)];
}

} // namespace CoachRaster
