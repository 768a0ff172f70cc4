#pragma once
// The system's file and folder picker (a GTK file chooser).

#include "Cocoa/NSAlert.h"

#include <optional>
#include <string>

class NSOpenPanel {
public:
  static NSOpenPanel openPanel() { return {}; }

  bool canChooseDirectories = false;
  bool canChooseFiles = true;
  std::string message;
  std::string directoryURL; // a folder path to start in; empty for the default
  std::string prompt = "Open";
  void* parentWindow = nullptr; // a GtkWindow the picker stays above, modal for it; none: free

  // NSModalResponseOK with URL() set, or NSModalResponseCancel.
  NSModalResponse runModal();
  const std::optional<std::string>& URL() const { return m_url; }

private:
  std::optional<std::string> m_url;
};
