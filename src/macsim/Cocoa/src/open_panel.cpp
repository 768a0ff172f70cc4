#include "Cocoa/NSOpenPanel.h"

#include <gtk/gtk.h>

NSModalResponse NSOpenPanel::runModal() {
  m_url.reset();
  const auto action = canChooseDirectories && !canChooseFiles
                          ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                          : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(message.c_str(), nullptr, action, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, prompt.c_str(),
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  if (!directoryURL.empty()) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), directoryURL.c_str());
  }
  if (parentWindow != nullptr) {
    gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(parentWindow));
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  }
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  NSModalResponse response = NSModalResponseCancel;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (char* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      m_url = chosen;
      g_free(chosen);
      response = NSModalResponseOK;
    }
  }
  gtk_widget_destroy(dialog);
  return response;
}
