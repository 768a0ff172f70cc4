#include "Cocoa/NSPasteboard.h"

#include <gtk/gtk.h>

NSPasteboard& NSPasteboard::generalPasteboard() {
  static NSPasteboard instance;
  return instance;
}

void NSPasteboard::clearContents() {
  gtk_clipboard_clear(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
}

bool NSPasteboard::setString(const std::string& text, const char*) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  // Hand the text to a clipboard manager, when one runs, so it outlives this process.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  return true;
}

std::optional<std::string> NSPasteboard::stringForType(const char*) {
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  if (text == nullptr) {
    return std::nullopt;
  }
  std::string result{text};
  g_free(text);
  return result;
}
