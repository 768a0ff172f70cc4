#include "streaming/session.h"

// Placeholder until the streaming session is built: no session ever starts, so none is active
// and there is nothing to interrupt.
std::atomic<Session*> Session::s_ActiveSession{nullptr};

Session::Session(QObject* parent) : QObject(parent) {}

void Session::interrupt() {}

void Session::setShouldExit(bool) {}
