#pragma once
// One line of a text layer laid out with pango on a cairo context, in points: metrics are
// unhinted so that the size is the same at every scale.

#include <cairo.h>
#include <pango/pangocairo.h>

#include <memory>
#include <string>

namespace macsim::quartz {

struct layout_deleter_t {
  void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};
using layout_ptr_t = std::unique_ptr<PangoLayout, layout_deleter_t>;

// Null when the text is not UTF-8.
layout_ptr_t text_layout(cairo_t* cr, const std::string& text, const std::string& font,
                         double size);
// The logical size in points of the text (zero for text that is not UTF-8).
void text_size(const std::string& text, const std::string& font, double size, double& width,
               double& height);

} // namespace macsim::quartz
