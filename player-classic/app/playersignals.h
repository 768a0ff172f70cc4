#pragma once
// SIGINT and SIGTERM: the handler only passes the signal number to the "Signal Handler"
// thread, which asks the launcher (or the running session, or the application) to quit; a
// second signal ends the process at once.

class PlayerLauncher;

// Called once by the entry point right after the GUI application exists. Without the socket
// pair nothing is installed and both signals keep their default action.
void configureSignalHandlers();

// Ends the "Signal Handler" thread and waits for it, once the application is gone; signals
// after this are dropped. Safe without configureSignalHandlers and more than once.
void endSignalHandling();

// The launcher that signals ask to quit; set once by the entry point before the window loads.
void setSignalLauncher(PlayerLauncher* launcher);
