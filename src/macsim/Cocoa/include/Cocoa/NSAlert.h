#pragma once
// A modal message box (a GTK message dialog). Buttons answer in the order they were added.

#include <string>
#include <vector>

using NSModalResponse = long;
inline constexpr NSModalResponse NSAlertFirstButtonReturn = 1000;
inline constexpr NSModalResponse NSAlertSecondButtonReturn = 1001;
inline constexpr NSModalResponse NSModalResponseCancel = 0;
inline constexpr NSModalResponse NSModalResponseOK = 1;

class NSAlert {
public:
  std::string messageText;
  std::string informativeText;

  void addButtonWithTitle(std::string title) { m_buttons.push_back(std::move(title)); }
  // NSAlertFirstButtonReturn + index of the button chosen; closing the box answers the last
  // button (the cancel choice). Without buttons the box has one "OK".
  NSModalResponse runModal();

private:
  std::vector<std::string> m_buttons;
};
