#pragma once
// The player's X display going away mid-stream. Xlib's default handler calls exit() on
// whichever thread met the broken connection, and exit() runs the static destructors while
// the decoder, the pacer and the signal thread keep running on them: the process then spins
// and no longer answers SIGTERM. Instead the player writes its error line once and ends at
// once with that exit code, from any thread, without running exit handlers.

class PlayerLauncher;
struct SDL_Window;

namespace DisplayLoss {

// Installs the process-wide Xlib I/O error handler. Called once by the entry point right
// after the GUI application exists: the X platform plugin installs a handler of its own
// while the application is made, and this one must replace it.
void install();

// The launcher whose final line the handler takes over; null when there is none (any more).
void setLauncher(PlayerLauncher* launcher);

// Gives the X connection of an SDL window the same ending on the connection itself, which
// holds even when a library later replaces the process-wide handler. Nothing for windows of
// other video drivers.
void watchWindow(SDL_Window* window);

} // namespace DisplayLoss
