#include "Cocoa/NSImage.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

std::optional<NSImage> NSImage::imageWithData(std::string data) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  const bool written =
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(data.data()), data.size(), &error) &&
      gdk_pixbuf_loader_close(loader, &error);
  std::optional<NSImage> image;
  GdkPixbuf* pixbuf = written ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf != nullptr) {
    image.emplace();
    image->m_width = gdk_pixbuf_get_width(pixbuf);
    image->m_height = gdk_pixbuf_get_height(pixbuf);
    image->m_png = std::move(data);
  }
  if (error != nullptr) {
    g_error_free(error);
  }
  if (!written) {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return image;
}

std::optional<NSImage> NSImage::imageWithRGBA(int width, int height,
                                              const std::vector<std::uint8_t>& rgba) {
  if (width <= 0 || height <= 0 ||
      rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
    return std::nullopt;
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, width,
                                               height, width * 4, nullptr, nullptr);
  gchar* buffer = nullptr;
  gsize size = 0;
  const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    return std::nullopt;
  }
  NSImage image;
  image.m_width = width;
  image.m_height = height;
  image.m_png.assign(buffer, size);
  g_free(buffer);
  return image;
}
