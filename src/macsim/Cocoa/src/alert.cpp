#include "Cocoa/NSAlert.h"

#include <gtk/gtk.h>

NSModalResponse NSAlert::runModal() {
  std::vector<std::string> buttons = m_buttons.empty() ? std::vector<std::string>{"OK"} : m_buttons;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_NONE, "%s", messageText.c_str());
  if (!informativeText.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                             informativeText.c_str());
  }
  // GTK lays out buttons left to right; the first one is the default.
  for (std::size_t i = buttons.size(); i-- > 0;) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), static_cast<gint>(i));
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
  gtk_window_set_title(GTK_WINDOW(dialog), messageText.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  const gint answer = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  const auto index = answer >= 0 && static_cast<std::size_t>(answer) < buttons.size()
                         ? static_cast<std::size_t>(answer)
                         : buttons.size() - 1;
  return NSAlertFirstButtonReturn + static_cast<NSModalResponse>(index);
}
