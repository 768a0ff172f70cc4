#include "text_layout.h"

#include <QuartzCore/macsim_render.h>

#include <algorithm>
#include <cmath>

namespace macsim::quartz {

namespace {

struct surface_deleter_t {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct context_deleter_t {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};

void set_colour(cairo_t* cr, const CGColor& c) {
  cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
}

void rounded_rect(cairo_t* cr, CGRect r, double radius) {
  const double x = r.origin.x, y = r.origin.y, w = r.size.width, h = r.size.height;
  radius = std::clamp(radius, 0.0, std::min(w, h) / 2);
  if (radius <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - radius, y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, x + radius, y + h - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void add_path(cairo_t* cr, const CGPath& path) {
  for (const auto& e : path.elements()) {
    switch (e.kind) {
    case CGPath::element_e::move:
      cairo_move_to(cr, e.point.x, e.point.y);
      break;
    case CGPath::element_e::line:
      cairo_line_to(cr, e.point.x, e.point.y);
      break;
    case CGPath::element_e::close:
      cairo_close_path(cr);
      break;
    case CGPath::element_e::ellipse: {
      const double rx = e.rect.size.width / 2, ry = e.rect.size.height / 2;
      if (rx <= 0 || ry <= 0) {
        break;
      }
      cairo_matrix_t keep;
      cairo_get_matrix(cr, &keep);
      cairo_new_sub_path(cr);
      cairo_translate(cr, e.rect.origin.x + rx, e.rect.origin.y + ry);
      cairo_scale(cr, rx, ry);
      cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
      cairo_close_path(cr);
      cairo_set_matrix(cr, &keep);
      break;
    }
    }
  }
}

cairo_line_cap_t line_cap(const std::string& cap) {
  if (cap == kCALineCapRound) {
    return CAIRO_LINE_CAP_ROUND;
  }
  return cap == kCALineCapSquare ? CAIRO_LINE_CAP_SQUARE : CAIRO_LINE_CAP_BUTT;
}

cairo_line_join_t line_join(const std::string& join) {
  if (join == kCALineJoinRound) {
    return CAIRO_LINE_JOIN_ROUND;
  }
  return join == kCALineJoinBevel ? CAIRO_LINE_JOIN_BEVEL : CAIRO_LINE_JOIN_MITER;
}

void paint_shape(cairo_t* cr, const CAShapeLayer& shape) {
  const auto path = shape.path();
  if (!path || path->isEmpty()) {
    return;
  }
  cairo_new_path(cr);
  add_path(cr, *path);
  if (const auto fill = shape.fillColor()) {
    set_colour(cr, *fill);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_fill_preserve(cr);
  }
  const auto stroke = shape.strokeColor();
  if (stroke && shape.lineWidth() > 0) {
    set_colour(cr, *stroke);
    cairo_set_line_width(cr, shape.lineWidth());
    cairo_set_line_cap(cr, line_cap(shape.lineCap()));
    cairo_set_line_join(cr, line_join(shape.lineJoin()));
    cairo_stroke_preserve(cr);
  }
  cairo_new_path(cr);
}

// Upright from the visual top left of the layer's bounds, whatever the flips above it.
void paint_text(cairo_t* cr, const CATextLayer& text) {
  const auto colour = text.foregroundColor();
  if (!colour) {
    return;
  }
  const CGRect b = text.bounds();
  double xs[2] = {b.origin.x, b.origin.x + b.size.width};
  double ys[2] = {b.origin.y, b.origin.y + b.size.height};
  double left = INFINITY, top = INFINITY;
  for (double x : xs) {
    for (double y : ys) {
      double dx = x, dy = y;
      cairo_user_to_device(cr, &dx, &dy);
      left = std::min(left, dx);
      top = std::min(top, dy);
    }
  }
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  const double scale = std::sqrt(std::abs(m.xx * m.yy - m.xy * m.yx));
  cairo_save(cr);
  cairo_identity_matrix(cr);
  cairo_translate(cr, left, top);
  cairo_scale(cr, scale, scale);
  if (auto layout = text_layout(cr, text.string(), text.font(), text.fontSize())) {
    if (text.truncationMode() == kCATruncationEnd) {
      pango_layout_set_width(layout.get(), static_cast<int>(text.bounds().size.width * PANGO_SCALE));
      pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
    }
    // One line: moved across the bounds by hand, as a layout width would wrap it.
    double x = 0;
    const std::string alignment = text.alignmentMode();
    if (alignment == kCAAlignmentCenter || alignment == kCAAlignmentRight) {
      PangoRectangle logical{};
      pango_layout_get_extents(layout.get(), nullptr, &logical);
      const double room = text.bounds().size.width - static_cast<double>(logical.width) / PANGO_SCALE;
      x = std::max(0.0, alignment == kCAAlignmentCenter ? room / 2 : room);
    }
    set_colour(cr, *colour);
    cairo_move_to(cr, x, 0);
    pango_cairo_show_layout(cr, layout.get());
  }
  cairo_restore(cr);
}

// Stretched over the bounds, its first row at the top of the layer as it shows unturned.
void paint_contents(cairo_t* cr, const CGImage& image, CGRect bounds) {
  const int w = static_cast<int>(image.width()), h = static_cast<int>(image.height());
  if (w < 1 || h < 1 || bounds.size.width <= 0 || bounds.size.height <= 0) {
    return;
  }
  std::unique_ptr<cairo_surface_t, surface_deleter_t> surface{cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h)};
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    return;
  }
  cairo_surface_flush(surface.get());
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  const auto& rgba = image.macsim_rgba();
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    const std::uint8_t* in = rgba.data() + static_cast<std::size_t>(y) * w * 4;
    for (int x = 0; x < w; ++x, in += 4) {
      row[x] = std::uint32_t(in[3]) << 24 | std::uint32_t(in[0]) << 16 | std::uint32_t(in[1]) << 8 | in[2];
    }
  }
  cairo_surface_mark_dirty(surface.get());
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  const bool y_down = m.xx * m.yy - m.xy * m.yx > 0; // the device's rows grow downward
  cairo_save(cr);
  cairo_translate(cr, bounds.origin.x, y_down ? bounds.origin.y : bounds.origin.y + bounds.size.height);
  cairo_scale(cr, bounds.size.width / w, (y_down ? 1 : -1) * bounds.size.height / h);
  cairo_set_source_surface(cr, surface.get(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
  // Edge pixels keep their own colour rather than fading into what lies outside the image.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_rectangle(cr, 0, 0, w, h);
  cairo_fill(cr);
  cairo_restore(cr);
}

void paint_layer(cairo_t* cr, const CALayer& layer) {
  if (layer.isHidden() || layer.opacity() <= 0) {
    return;
  }
  const CGRect bounds = layer.bounds();
  const CGPoint position = layer.position();
  const CGPoint anchor = layer.anchorPoint();
  const CGAffineTransform t = layer.affineTransform();
  cairo_save(cr);
  // Into the layer's own space, turned about its anchor; a flip mirrors it within the bounds.
  cairo_translate(cr, position.x, position.y);
  cairo_matrix_t turn;
  cairo_matrix_init(&turn, t.a, t.b, t.c, t.d, t.tx, t.ty);
  cairo_transform(cr, &turn);
  cairo_translate(cr, -anchor.x * bounds.size.width - bounds.origin.x,
                  -anchor.y * bounds.size.height - bounds.origin.y);
  if (layer.isGeometryFlipped()) {
    cairo_translate(cr, 0, 2 * bounds.origin.y + bounds.size.height);
    cairo_scale(cr, 1, -1);
  }
  const float opacity = layer.opacity();
  if (opacity < 1) {
    cairo_push_group(cr);
  }
  const auto mask = layer.mask();
  if (mask) {
    cairo_push_group(cr);
  }
  if (const auto background = layer.backgroundColor()) {
    rounded_rect(cr, bounds, layer.cornerRadius());
    set_colour(cr, *background);
    cairo_fill(cr);
  }
  if (const auto contents = layer.contents()) {
    paint_contents(cr, *contents, bounds);
  }
  if (const auto* shape = dynamic_cast<const CAShapeLayer*>(&layer)) {
    paint_shape(cr, *shape);
  } else if (const auto* text = dynamic_cast<const CATextLayer*>(&layer)) {
    paint_text(cr, *text);
  }
  if (layer.masksToBounds()) {
    rounded_rect(cr, bounds, layer.cornerRadius());
    cairo_clip(cr);
  }
  auto subs = layer.sublayers();
  std::stable_sort(subs.begin(), subs.end(),
                   [](const auto& a, const auto& b) { return a->zPosition() < b->zPosition(); });
  for (const auto& sub : subs) {
    paint_layer(cr, *sub);
  }
  if (const auto border = layer.borderColor(); border && layer.borderWidth() > 0) {
    const double w = std::min({layer.borderWidth(), bounds.size.width / 2, bounds.size.height / 2});
    if (w > 0) {
      cairo_save(cr);
      rounded_rect(cr, CGRect{{bounds.origin.x + w / 2, bounds.origin.y + w / 2},
                              {bounds.size.width - w, bounds.size.height - w}},
                   std::max(0.0, layer.cornerRadius() - w / 2));
      set_colour(cr, *border);
      cairo_set_line_width(cr, w);
      cairo_stroke(cr);
      cairo_restore(cr);
    }
  }
  if (mask) {
    cairo_pattern_t* content = cairo_pop_group(cr);
    cairo_push_group(cr);
    paint_layer(cr, *mask);
    cairo_pattern_t* alpha = cairo_pop_group(cr);
    cairo_set_source(cr, content);
    cairo_mask(cr, alpha);
    cairo_pattern_destroy(alpha);
    cairo_pattern_destroy(content);
  }
  if (opacity < 1) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, opacity);
  }
  cairo_restore(cr);
}

} // namespace

image_t render(const CALayer& root, int pixel_width, int pixel_height, double scale) {
  image_t out;
  render_into(root, pixel_width, pixel_height, scale, out);
  return out;
}

void render_into(const CALayer& root, int pixel_width, int pixel_height, double scale,
                 image_t& out) {
  out.width = 0;
  out.height = 0;
  out.pixels.clear();
  // cairo holds no image wider or taller than this.
  constexpr int largest = 32767;
  if (pixel_width < 1 || pixel_height < 1 || pixel_width > largest || pixel_height > largest ||
      !(scale > 0)) {
    return;
  }
  // cairo's ARGB32 is the image's own layout, row after row without padding.
  const int stride = pixel_width * 4;
  if (cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, pixel_width) != stride) {
    return;
  }
  out.pixels.assign(static_cast<std::size_t>(pixel_width) * pixel_height, 0);
  std::unique_ptr<cairo_surface_t, surface_deleter_t> surface{cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(out.pixels.data()), CAIRO_FORMAT_ARGB32, pixel_width,
      pixel_height, stride)};
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    out.pixels.clear();
    return;
  }
  {
    std::unique_ptr<cairo_t, context_deleter_t> cr{cairo_create(surface.get())};
    std::lock_guard guard{CALayer::macsim_lock()};
    // The window's space: points, origin at the bottom left.
    cairo_matrix_t base;
    cairo_matrix_init(&base, scale, 0, 0, -scale, 0, pixel_height);
    cairo_set_matrix(cr.get(), &base);
    paint_layer(cr.get(), root);
  }
  cairo_surface_flush(surface.get());
  out.width = pixel_width;
  out.height = pixel_height;
}

} // namespace macsim::quartz
