// The tray's item reaches the desktop even when the indicator hears of the tray's owner before
// its own session connection arrives: the test holds back the first connection's answer.

#include "tray_desktop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <dlfcn.h>

namespace {

using namespace std::chrono_literals;

// When set, the next asynchronous request for a bus connection answers this long late.
std::atomic<guint> next_bus_answer_delay_ms{0};

struct held_request_t {
  GBusType type;
  GCancellable* cancellable;
  GAsyncReadyCallback callback;
  gpointer user_data;
};

using bus_get_t = void (*)(GBusType, GCancellable*, GAsyncReadyCallback, gpointer);

bus_get_t real_bus_get() {
  static const auto real = reinterpret_cast<bus_get_t>(dlsym(RTLD_NEXT, "g_bus_get"));
  return real;
}

} // namespace

// Takes the place of GIO's own for the whole test program; only a case that sets the delay
// changes anything.
extern "C" void g_bus_get(GBusType type, GCancellable* cancellable, GAsyncReadyCallback callback,
                          gpointer user_data) {
  const guint delay = next_bus_answer_delay_ms.exchange(0);
  if (delay == 0) {
    real_bus_get()(type, cancellable, callback, user_data);
    return;
  }
  auto* held = new held_request_t{type, cancellable, callback, user_data};
  if (cancellable != nullptr) {
    g_object_ref(cancellable);
  }
  g_timeout_add(delay, [](gpointer data) -> gboolean {
    auto* request = static_cast<held_request_t*>(data);
    real_bus_get()(request->type, request->cancellable, request->callback, request->user_data);
    if (request->cancellable != nullptr) {
      g_object_unref(request->cancellable);
    }
    delete request;
    return G_SOURCE_REMOVE;
  }, held);
}

namespace {

TEST_F(TrayOnTheDesktop, TheItemReachesATrayThatAnswersBeforeTheSessionConnection) {
  next_bus_answer_delay_ms = 300;
  ASSERT_NE(build_tray(), nullptr);
  EXPECT_EQ(next_bus_answer_delay_ms, 0u) << "the indicator asked for no connection";
  ASSERT_TRUE(shelltest::pump_until([&] { return !m_watcher->item_sender.empty(); }, 30s));
  EXPECT_EQ(m_watcher->property("Title"), "Kestrove");
}

} // namespace
