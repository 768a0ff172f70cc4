#include "text_layout.h"

namespace macsim::quartz {

namespace {
struct font_deleter_t {
  void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
};
struct options_deleter_t {
  void operator()(cairo_font_options_t* o) const { cairo_font_options_destroy(o); }
};
} // namespace

layout_ptr_t text_layout(cairo_t* cr, const std::string& text, const std::string& font,
                         double size) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return nullptr;
  }
  layout_ptr_t layout{pango_cairo_create_layout(cr)};
  std::unique_ptr<cairo_font_options_t, options_deleter_t> options{cairo_font_options_create()};
  cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_antialias(options.get(), CAIRO_ANTIALIAS_GRAY);
  PangoContext* context = pango_layout_get_context(layout.get());
  pango_cairo_context_set_font_options(context, options.get());
  pango_context_changed(context);
  std::unique_ptr<PangoFontDescription, font_deleter_t> description{
    pango_font_description_from_string(font.c_str())};
  pango_font_description_set_absolute_size(description.get(),
                                           (size > 0 ? size : 0) * PANGO_SCALE);
  pango_layout_set_font_description(layout.get(), description.get());
  pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
  pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
  return layout;
}

void text_size(const std::string& text, const std::string& font, double size, double& width,
               double& height) {
  width = 0;
  height = 0;
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface{
    cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1), &cairo_surface_destroy};
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr{cairo_create(surface.get()),
                                                        &cairo_destroy};
  if (auto layout = text_layout(cr.get(), text, font, size)) {
    PangoRectangle logical{};
    pango_layout_get_extents(layout.get(), nullptr, &logical);
    width = static_cast<double>(logical.width) / PANGO_SCALE;
    height = static_cast<double>(logical.height) / PANGO_SCALE;
  }
}

} // namespace macsim::quartz

// Fontconfig, pango and cairo keep process-lifetime caches (a program's own list takes
#include <library_leaks/library_leaks.h>

// precedence).
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
  return tf::library_leak_suppressions;
}
