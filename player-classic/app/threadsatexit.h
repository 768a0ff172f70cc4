#pragma once
// The leak check at the end of a sanitized run stops every thread to read its stack, and a
// thread that is just ending then can bring the checker down, which ends the process with a
// failure whatever its exit code. Qt's threads are detached (waiting for one returns before it
// has ended), and some end only in the exit handlers: the accessibility bridge's D-Bus thread
// with the libraries' global objects, SDL's timer thread in SDL_Quit.

// Called first thing on the GUI path, before it starts a thread or installs an exit handler:
// installs the handler that runs after every one installed later. Only in sanitized builds;
// elsewhere nothing inspects the threads at exit.
void installThreadEndWait();

// Called once the GUI path has ended the threads it owns, as it returns: from then on the
// handler waits, bounded, until the thread calling exit is the process's only one (GLib's
// worker and D-Bus threads, which live as long as the process, aside). An exit
// before that (--help ends the process with the application still running) does not wait.
void armThreadEndWait();
