#include "playersignals.h"

#include "playerlauncher.h"
#include "streaming/session.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <SDL.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// [0] written by the handler, [1] read by the signal thread.
int s_SignalFds[2] = {-1, -1};
std::atomic<PlayerLauncher*> s_Launcher{nullptr};
SDL_Thread* s_SignalThread = nullptr;

void handleSignal(int signalNumber)
{
  // Only a send happens in signal context; a full socket drops the signal rather than block, and
  // one shut by endSignalHandling drops it too.
  const int saved = errno;
  [[maybe_unused]] const ssize_t sent =
      send(s_SignalFds[0], &signalNumber, sizeof(signalNumber), MSG_DONTWAIT | MSG_NOSIGNAL);
  errno = saved;
}

bool readSignal(int& signalNumber)
{
  return recv(s_SignalFds[1], &signalNumber, sizeof(signalNumber), MSG_WAITALL) ==
         static_cast<ssize_t>(sizeof(signalNumber));
}

[[noreturn]] void exitImmediately()
{
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Exiting immediately on second signal");
  // No exit handlers and no flushing: whatever hangs the orderly quit must not hang this.
  _exit(1);
}

int signalHandlerThread(void*)
{
  bool quitAlreadyRequested = false;
  Session* lastInterrupted = nullptr;
  int signalNumber = 0;

  while (readSignal(signalNumber)) {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Received signal: %d", signalNumber);

    if (PlayerLauncher* launcher = s_Launcher.load()) {
      if (quitAlreadyRequested) {
        exitImmediately();
      }
      launcher->requestQuit();
      if (!readSignal(signalNumber)) {
        break;
      }
      SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Received signal: %d", signalNumber);
      exitImmediately();
    }

    if (Session* session = Session::s_ActiveSession.load()) {
      if (session == lastInterrupted || quitAlreadyRequested) {
        exitImmediately();
      }
      quitAlreadyRequested = signalNumber == SIGTERM;
      if (signalNumber == SIGTERM) {
        session->setShouldExit(false);
      }
      session->interrupt();
      lastInterrupted = session;
      continue;
    }

    if (quitAlreadyRequested) {
      exitImmediately();
    }
    if (QCoreApplication* app = QCoreApplication::instance()) {
      QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
    }
    quitAlreadyRequested = true;
  }
  return 0;
}

} // namespace

void setSignalLauncher(PlayerLauncher* launcher)
{
  s_Launcher.store(launcher);
}

void configureSignalHandlers()
{
  if (s_SignalThread != nullptr) {
    return;
  }
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, s_SignalFds) != 0) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "socketpair() failed: %d", errno);
    return;
  }

  s_SignalThread = SDL_CreateThread(signalHandlerThread, "Signal Handler", nullptr);

  struct sigaction action = {};
  action.sa_handler = handleSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void endSignalHandling()
{
  if (s_SignalThread == nullptr) {
    return;
  }
  // The reader sees the end of the stream and returns. The sockets stay open: the handler may
  // still run, and its send must not reach a descriptor reused by then.
  shutdown(s_SignalFds[0], SHUT_WR);
  SDL_WaitThread(s_SignalThread, nullptr);
  s_SignalThread = nullptr;
}
