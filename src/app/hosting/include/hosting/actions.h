#pragma once
// What the host does to sharing and guests from places where no page answers: the tray,
// the global shortcuts, notifications and the pill. Each blocks on its engine requests and
// reports its outcome with a notification: run them as tasks.

namespace webshell {
class App;
}

namespace host {

void stop_sharing(const webshell::App& app);
void toggle_hosting(const webshell::App& app);
void copy_share_link(const webshell::App& app);
// Takes a clip of the last 30 s (`clip`) or clears the rewind memory.
void rewind_action(const webshell::App& app, bool clip);
// Accepts everyone waiting (`accept`) or removes every guest.
void shortcut_guests(const webshell::App& app, bool accept);

} // namespace host
