#pragma once
// The start-up steps that every GUI start of the player shares, the program's own entry and the
// legacy one alike. The entries call them in this order, with their own steps in between.

namespace startup {

// Before anything else: broken pipes ignored, thread-local state kept to the end, SDL told
// that main runs, and the application's names and version, from which the settings store's
// place follows.
void startProcess();

// Before the GUI application exists: portable mode, folders, the log, graphics and network
// settings, SDL's timer and hints. False (the log already shut down) when SDL cannot start.
bool prepareGuiPath();

// A display server to show windows on, or a Qt platform the user chose.
bool hasDisplay();

// Right after the GUI application is made: its display name, focus rule and signal handlers,
// and its event loop serving the main queue.
void setUpGuiApplication();

// Ends each return of the GUI path once the application exists: every return resets the
// application first, then the signal thread that quits it ends, and exit waits for the threads
// still ending.
struct GuiPathEnd {
  GuiPathEnd() = default;
  GuiPathEnd(const GuiPathEnd&) = delete;
  GuiPathEnd& operator=(const GuiPathEnd&) = delete;
  ~GuiPathEnd();
};

// The compiled and running SDL versions, to the log.
void logSdlVersions();

// SDL's video driver from Qt's platform, and the desktop file and window class names.
void adoptPlatform();

// The legacy interface's types, before any engine loads a page.
void registerQmlTypes();

// The Qt Quick Controls style and its colours, before the engine is made.
void setUpQuickControls();

// After the event loop, in sanitized builds: keeps the GL driver loaded for the leak check.
void keepGlDriversLoaded();

// How long the end of the GUI path waits for the thread pool's work.
constexpr int k_ThreadPoolShutdownMs = 30000;

} // namespace startup
