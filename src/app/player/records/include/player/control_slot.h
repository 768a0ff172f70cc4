#pragma once
// The running player's standard input, shared by the run that fills it and every writer of
// a control line. One lock serialises whole lines, so two lines never interleave.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace player {

inline constexpr std::string_view not_running_text = "Kestrove Player isn't running.";

class ControlSlot {
public:
  ControlSlot() = default;
  ControlSlot(const ControlSlot&) = delete;
  ControlSlot& operator=(const ControlSlot&) = delete;
  ~ControlSlot();

  // Takes ownership of `fd`; a handle already there is closed first.
  void put(int fd);
  // Closes the handle; the slot is empty afterwards.
  void empty();
  bool running() const;

  // Writes `line` and its "\n" whole: none on success, `not_running` when the slot is empty,
  // else the system's error text.
  std::optional<std::string> write_line(std::string_view line,
                                        std::string_view not_running = not_running_text);
  // Takes the handle out, writes "quit\n" (errors ignored) and closes it: the player sees the
  // end of its input.
  void send_quit();

private:
  mutable std::mutex m_mutex;
  int m_fd = -1;
};

} // namespace player
