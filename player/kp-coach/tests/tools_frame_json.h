#pragma once
// A laid-out tools frame written as readable JSON, one panel, item or hit per line, so that a
// changed layout shows up as a small diff of the committed file.

#include "kp_coach/tools_frame.h"

#include <cstdio>
#include <string>

namespace tools_test {

inline std::string num(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

inline std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

inline std::string colour(std::uint32_t rgb) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\"%06X\"", rgb & 0xFFFFFFu);
  return buf;
}

inline std::string box(double x, double y, double w, double h) {
  return "\"box\": [" + num(x) + ", " + num(y) + ", " + num(w) + ", " + num(h) + "]";
}

inline std::string item_json(const kp_coach::tools::Item& item) {
  namespace it = kp_coach::tools::item;
  if (const auto* s = std::get_if<it::Shadow>(&item))
    return "{\"shadow\": {" + box(s->x, s->y, s->w, s->h) + ", \"radius\": " + num(s->radius) +
           ", \"alpha\": " + num(s->alpha) + "}}";
  if (const auto* f = std::get_if<it::Fill>(&item))
    return "{\"fill\": {" + box(f->x, f->y, f->w, f->h) + ", \"alpha\": " + num(f->alpha) +
           ", \"colour\": " + colour(f->colour) + ", \"radius\": " + num(f->radius) + "}}";
  if (const auto* s = std::get_if<it::Stroke>(&item))
    return "{\"stroke\": {" + box(s->x, s->y, s->w, s->h) + ", \"alpha\": " + num(s->alpha) +
           ", \"colour\": " + colour(s->colour) + ", \"radius\": " + num(s->radius) + ", \"width\": " +
           num(s->width) + "}}";
  if (const auto* g = std::get_if<it::Glyph>(&item))
    return "{\"glyph\": {" + box(g->x, g->y, g->w, g->h) + ", \"alpha\": " + num(g->alpha) +
           ", \"colour\": " + colour(g->colour) + ", \"turns\": " + std::to_string(g->turns) +
           ", \"glyph\": " + std::to_string(g->glyph) + ", \"alt\": " + (g->alt ? "true" : "false") + "}}";
  if (const auto* t = std::get_if<it::Text>(&item))
    return "{\"text\": {\"text\": " + quoted(t->text) + ", \"at\": [" + num(t->x) + ", " + num(t->y) +
           "], \"size\": " + num(t->size) + ", \"alpha\": " + num(t->alpha) + ", \"colour\": " +
           colour(t->colour) + ", \"bold\": " + (t->bold ? "true" : "false") + "}}";
  const auto& th = std::get<it::Thumb>(item);
  const std::string size = th.thumb ? std::to_string(th.thumb->width) + "x" + std::to_string(th.thumb->height) : "none";
  return "{\"thumb\": {\"image\": \"" + size + "\", " + box(th.x, th.y, th.w, th.h) + ", \"radius\": " +
         num(th.radius) + "}}";
}

inline std::string frame_json(const kp_coach::tools::Frame& frame) {
  std::string out = "{\n  \"panels\": [";
  for (std::size_t p = 0; p < frame.panels.size(); ++p) {
    const auto& panel = frame.panels[p];
    out += std::string(p ? "," : "") + "\n    {\"kind\": " + std::to_string(panel.kind) + ", " +
           box(panel.x, panel.y, panel.w, panel.h) + ", \"alpha\": " + num(panel.alpha) + ", \"items\": [";
    for (std::size_t i = 0; i < panel.items.size(); ++i)
      out += std::string(i ? "," : "") + "\n      " + item_json(panel.items[i]);
    out += "\n    ]}";
  }
  out += "\n  ],\n  \"hits\": [";
  for (std::size_t h = 0; h < frame.hits.size(); ++h) {
    const auto& hit = frame.hits[h];
    out += std::string(h ? "," : "") + "\n    {\"target\": [" + std::to_string(hit.target.tag) + ", " +
           std::to_string(hit.target.sub) + ", " + std::to_string(hit.target.index) + "], " +
           box(hit.x, hit.y, hit.w, hit.h) + "}";
  }
  out += "\n  ],\n  \"wake_at\": " + std::to_string(frame.wake_at) +
         ",\n  \"animating\": " + (frame.animating ? "true" : "false") + "\n}\n";
  return out;
}

} // namespace tools_test
