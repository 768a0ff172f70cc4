#include "displayloss.h"

#include "playerlauncher.h"
#include "playerstatus.h"

#include <QString>

#include <SDL.h>
#include <SDL_syswm.h>

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace DisplayLoss {

namespace {

std::atomic<PlayerLauncher*> s_Launcher{nullptr};
std::atomic<bool> s_Ending{false};

[[noreturn]] void endForLostDisplay(Display* display)
{
  if (s_Ending.exchange(true)) {
    // Another thread met the broken connection first and is ending the process; this one
    // must not return into Xlib, which would then call exit() after all.
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }

  const char* name = display != nullptr ? DisplayString(display) : nullptr;
  const QString message = QStringLiteral("The connection to the X display %1 was lost")
                              .arg(QString::fromLocal8Bit(name != nullptr && *name != '\0' ? name : "(unknown)"));
  std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());

  // No status names a lost display; it is an unexpected end of the player, so the error
  // kind and exit code are internal (1).
  int code = PlayerStatus::ExitInternal;
  if (PlayerLauncher* launcher = s_Launcher.load()) {
    code = launcher->finishBeforeAbruptExit(PlayerStatus::ExitInternal, message);
  } else {
    PlayerStatus::emitError(PlayerStatus::ExitInternal, message);
  }

  // The other threads still run on everything that exit() would destroy: end here, with
  // only the standard streams flushed.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

int onIoError(Display* display)
{
  endForLostDisplay(display);
}

#if TP_HAVE_X_IO_ERROR_EXIT_HANDLER
void onIoErrorExit(Display* display, void*)
{
  endForLostDisplay(display);
}
#endif

} // namespace

void install()
{
  XSetIOErrorHandler(onIoError);
}

void setLauncher(PlayerLauncher* launcher)
{
  s_Launcher.store(launcher);
}

void watchWindow(SDL_Window* window)
{
#if TP_HAVE_X_IO_ERROR_EXIT_HANDLER
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11 ||
      info.info.x11.display == nullptr) {
    return;
  }
  XSetIOErrorExitHandler(info.info.x11.display, onIoErrorExit, nullptr);
#else
  (void)window;
#endif
}

} // namespace DisplayLoss
