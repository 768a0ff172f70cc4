// The appearance follows the desktop portal's colour scheme, served by a small portal of the
// test's own on a private session bus; and the measurer matches the coach font's painted text.

#include "coachsurface.h"
#include "uitheme.h"

#include <SDL_ttf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* k_Introspection = R"(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  </interface>
</node>)";

// A private bus daemon, stopped with the test.
struct PrivateBus {
  std::string address;
  long pid = 0;
  PrivateBus() {
    FILE* out = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    if (!out) return;
    char line[512] = {};
    if (fgets(line, sizeof line, out)) address = std::string(line, strcspn(line, "\n"));
    if (fgets(line, sizeof line, out)) pid = std::atol(line);
    pclose(out);
  }
  ~PrivateBus() {
    if (pid > 0) kill(static_cast<pid_t>(pid), SIGTERM);
  }
};

// Answers the colour-scheme setting; an older portal knows only Read, which wraps the value
// in one more variant.
struct FakePortal {
  std::atomic<std::uint32_t> scheme{0};
  bool older = false;
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GDBusConnection* bus = nullptr;
  std::thread thread;

  static void call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* args,
                   GDBusMethodInvocation* invocation, gpointer self_) {
    auto* self = static_cast<FakePortal*>(self_);
    const char* ns = nullptr;
    const char* key = nullptr;
    g_variant_get(args, "(&s&s)", &ns, &key);
    const bool known = std::string(ns) == "org.freedesktop.appearance" && std::string(key) == "color-scheme";
    const bool readOne = std::string(method) == "ReadOne";
    if (!known || (readOne && self->older)) {
      g_dbus_method_invocation_return_dbus_error(invocation,
                                                 readOne ? "org.freedesktop.DBus.Error.UnknownMethod"
                                                         : "org.freedesktop.portal.Error.NotFound",
                                                 "no such setting");
      return;
    }
    GVariant* value = g_variant_new_uint32(self->scheme.load());
    if (!readOne) value = g_variant_new_variant(value);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
  }

  FakePortal(const std::string& address, bool olderPortal) : older(olderPortal) {
    g_main_context_push_thread_default(context);
    bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (bus) {
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(k_Introspection, nullptr);
      static const GDBusInterfaceVTable vtable{&FakePortal::call, nullptr, nullptr, {}};
      g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", info->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      g_dbus_node_info_unref(info);
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (reply) g_variant_unref(reply);
    }
    g_main_context_pop_thread_default(context);
    thread = std::thread([this] {
      g_main_context_push_thread_default(context);
      g_main_loop_run(loop);
      g_main_context_pop_thread_default(context);
    });
  }
  ~FakePortal() {
    g_main_loop_quit(loop);
    thread.join();
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }
};

TEST(CoachAppearance, FollowsThePortalsColourScheme) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address.empty());
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
  // No portal on the bus: light.
  EXPECT_TRUE(coachSystemPrefersLight());
  for (const bool older : {false, true}) {
    SCOPED_TRACE(older ? "Read only" : "ReadOne");
    FakePortal portal(bus.address, older);
    ASSERT_NE(portal.bus, nullptr);
    struct Case {
      std::uint32_t scheme;
      bool light;
    };
    for (const Case c : {Case{1, false}, Case{0, true}, Case{2, true}, Case{1, false}, Case{7, true}}) {
      portal.scheme = c.scheme;
      EXPECT_EQ(coachSystemPrefersLight(), c.light) << "scheme " << c.scheme;
    }
    // The bar's colours follow: a dark desktop gets the dark surface.
    portal.scheme = 1;
    const auto dark = Tools::theme(coachSystemPrefersLight()).surface;
    portal.scheme = 2;
    const auto light = Tools::theme(coachSystemPrefersLight()).surface;
    EXPECT_EQ(dark, Tools::theme(false).surface);
    EXPECT_EQ(light, Tools::theme(true).surface);
    EXPECT_NE(dark, light);
  }
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// The fallback painter renders the coach font at whole pixel sizes of 6 and up; the measure
// must give the width of what it paints.
TEST(CoachAppearance, MeasuredWidthIsThePaintedWidthOfTheCoachFont) {
  std::ifstream file(TP_COACH_FONT_FILE, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(file), {}};
  ASSERT_FALSE(bytes.empty());
  ASSERT_EQ(TTF_Init(), 0);
  struct Case {
    const char* text;
    double size;
    bool bold;
  };
  for (const Case c : {Case{"Got it", 13, true}, Case{"Esc", 11.6, false}, Case{"Keys \xE2\x8C\x98", 12, true},
                       Case{"tiny", 4.2, false}, Case{"Draw", 20.4, true}}) {
    SCOPED_TRACE(c.text);
    const int pixels = std::max(6, static_cast<int>(std::lround(c.size)));
    TTF_Font* font = TTF_OpenFontRW(SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size())), 1, pixels);
    ASSERT_NE(font, nullptr);
    SDL_Surface* painted = TTF_RenderUTF8_Blended(font, c.text, SDL_Color{255, 255, 255, 255});
    ASSERT_NE(painted, nullptr);
    EXPECT_DOUBLE_EQ(coachTextWidth(c.text, c.size, c.bold, false), painted->w);
    EXPECT_DOUBLE_EQ(coachTextWidth(c.text, c.size, c.bold, true), painted->w);
    SDL_FreeSurface(painted);
    TTF_CloseFont(font);
  }
  // Bytes that are not UTF-8 measure as nothing; a size that is not a number as 12.
  EXPECT_EQ(coachTextWidth("\xFF\xFE", 12, false, false), 0);
  const double esc = coachTextWidth("Esc", 12, false, false);
  EXPECT_EQ(coachTextWidth("Esc", std::nan(""), false, false), esc);
  // Another user of the font library letting it go leaves the measure working.
  TTF_Quit();
  EXPECT_EQ(coachTextWidth("Esc", 12, false, false), esc);
}

} // namespace
