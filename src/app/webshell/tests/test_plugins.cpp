// The shell's plugins against the real desktop pieces: key grabs on the X server, the
// clipboard read and written by xclip, the autostart entry read by GIO, the scheme handler
// as GIO resolves it, the opener through a desktop handler, the message box.

#include "shell_fixture.h"

#include "webshell/plugins.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace shelltest;
using webshell::App;
using webshell::Shortcut;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(Shortcuts, TextsParseToModifiersAndOneKey) {
  struct Case {
    const char* text;
    bool ok;
    unsigned modifiers;
    const char* key;
  };
  const Case cases[] = {
      {"Control+F1", true, Shortcut::control, "F1"},
      {"ctrl+f3", true, Shortcut::control, "F3"},
      {"CmdOrCtrl+Shift+K", true, Shortcut::control | Shortcut::shift, "K"},
      {"Alt+Space", true, Shortcut::alt, "Space"},
      {"Super+Option+5", true, Shortcut::super | Shortcut::alt, "5"},
      {"F24", true, 0, "F24"},
      {"Shift+PageDown", true, Shortcut::shift, "PageDown"},
      {"F25", false, 0, ""},
      {"F0", false, 0, ""},
      {"Control+", false, 0, ""},
      {"F1+Control", false, 0, ""},
      {"Control+Hyper+A", false, 0, ""},
      {"", false, 0, ""},
  };
  for (const auto& c : cases) {
    const auto parsed = Shortcut::parse(c.text);
    ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
    if (parsed) {
      EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
      EXPECT_EQ(parsed->key, c.key) << c.text;
    }
  }
  EXPECT_EQ(Shortcut::parse("shift+ctrl+f1")->text(), "Control+Shift+F1");
  EXPECT_EQ(*Shortcut::parse("Ctrl+F1"), *Shortcut::parse("Control+F1"));
}

TEST(GlobalShortcut, PressesAndReleasesOfRegisteredKeysReachTheHandler) {
  ShellFixture shell;
  ASSERT_TRUE(shell.ok());
  std::vector<std::string> seen;
  webshell::Builder builder;
  builder.plugin(webshell::global_shortcut(
      [&seen](const App&, const Shortcut& shortcut, webshell::ShortcutState state) {
        seen.push_back(shortcut.text() +
                       (state == webshell::ShortcutState::pressed ? " down" : " up"));
      }));
  const App app = shell.build(builder);
  auto shortcuts = app.plugin<webshell::GlobalShortcut>();
  ASSERT_TRUE(shortcuts);
  const auto f1 = *Shortcut::parse("Control+F1");
  const auto f3 = *Shortcut::parse("Control+F3");
  EXPECT_FALSE(shortcuts->is_registered(f1));
  ASSERT_EQ(shortcuts->register_shortcut(f1), "");
  EXPECT_NE(shortcuts->register_shortcut(f1), "");
  EXPECT_TRUE(shortcuts->is_registered(f1));

  // xdotool sends through XTEST, as a keyboard would.
  auto press = [&](const char* keys) {
    std::thread([&shell, keys] { shell.x().xdotool({"key", keys}); }).join();
  };
  press("ctrl+F3");
  press("ctrl+F1");
  EXPECT_TRUE(pump_until([&] { return seen.size() >= 2; }, 5s));
  EXPECT_EQ(seen, (std::vector<std::string>{"Control+F1 down", "Control+F1 up"}));

  // With Num Lock on the grab still holds.
  shell.x().xdotool({"key", "Num_Lock"});
  press("ctrl+F1");
  EXPECT_TRUE(pump_until([&] { return seen.size() >= 4; }, 5s));
  shell.x().xdotool({"key", "Num_Lock"});

  EXPECT_EQ(shortcuts->unregister(f1), "");
  EXPECT_NE(shortcuts->unregister(f3), "");
  press("ctrl+F1");
  pump_for(500ms);
  EXPECT_EQ(seen.size(), 4u);
}

TEST(Clipboard, TextGoesToAndComesFromTheDesktopClipboard) {
  ShellFixture shell;
  ASSERT_TRUE(shell.ok());
  webshell::Builder builder;
  builder.plugin(webshell::clipboard());
  const App app = shell.build(builder);
  auto clipboard = app.plugin<webshell::Clipboard>();
  ASSERT_TRUE(clipboard);

  ASSERT_EQ(clipboard->write_text("#123 456 from the app"), "");
  EXPECT_EQ(shell.clipboard_text(), "#123 456 from the app");

  // xclip claims the selection from a child it forks, so the claim may land a moment later.
  shell.x().run({"sh", "-c",
                 "printf 'from outside' | xclip -selection clipboard -loops 1 >/dev/null 2>&1"});
  std::string outside;
  pump_until([&] {
    outside = clipboard->read_text().value_or("");
    return outside == "from outside";
  }, 10s);
  EXPECT_EQ(outside, "from outside");
}

TEST(Autostart, TheLoginItemStartsThisProgramInTheBackground) {
  ShellFixture shell;
  ASSERT_TRUE(shell.ok());
  webshell::Builder builder;
  builder.plugin(webshell::autostart({"--background"}));
  const App app = shell.build(builder);
  auto autostart = app.plugin<webshell::Autostart>();
  ASSERT_TRUE(autostart);
  const auto entry = shell.home() / "config" / "autostart" / "Shelltest.desktop";

  EXPECT_EQ(autostart->is_enabled().value, false);
  ASSERT_EQ(autostart->enable(), "");
  EXPECT_EQ(autostart->is_enabled().value, true);
  // The desktop reads the entry as this program with the one argument.
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(g_app_info_get_name(G_APP_INFO(info)), "Shelltest");
  EXPECT_EQ(std::string{g_app_info_get_commandline(G_APP_INFO(info))},
            webshell::executable_path() + " --background");
  g_object_unref(info);

  ASSERT_EQ(autostart->disable(), "");
  EXPECT_EQ(autostart->is_enabled().value, false);
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(autostart->disable(), "");
}

TEST(DeepLink, TheAppHandlesItsSchemeAndLaterLaunchesBringLinks) {
  ShellFixture shell;
  ASSERT_TRUE(shell.ok());
  webshell::Builder builder;
  builder.plugin(webshell::deep_link());
  const App app = shell.build(builder);
  auto links = app.plugin<webshell::DeepLink>();
  ASSERT_TRUE(links);
  EXPECT_EQ(links->schemes(), (std::vector<std::string>{"tfshelltest"}));
  EXPECT_TRUE(links->get_current().empty()); // this test was started without a link

  const std::string entry = read_file(links->desktop_entry_path());
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/tfshelltest;\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find(" %u\n"), std::string::npos);
  // The desktop (GIO, as xdg-open and file managers use it) resolves the scheme to us.
  GAppInfo* handler = g_app_info_get_default_for_uri_scheme("tfshelltest");
  ASSERT_NE(handler, nullptr);
  EXPECT_STREQ(g_app_info_get_id(handler), "com.tallowfen.shelltest-handler.desktop");
  g_object_unref(handler);

  std::vector<std::string> events;
  app.listen(webshell::deep_link_event, [&events](const std::string& payload) {
    events.push_back(payload);
  });
  links->on_second_launch(app, {"/opt/prog", "tfshelltest://a?b=1", "--background",
                                "https://example.invalid/", "tfshelltest:plain"});
  links->on_second_launch(app, {"/opt/prog", "--background"});
  EXPECT_EQ(events, (std::vector<std::string>{R"(["tfshelltest://a?b=1","tfshelltest:plain"])"}));
}

// A desktop handler that writes what it is asked to open into a file.
void install_recording_handler(const ShellFixture& shell, const std::string& type,
                               const std::filesystem::path& record) {
  const auto apps = shell.home() / "data" / "applications";
  write_file(apps / "recorder.desktop",
             "[Desktop Entry]\nType=Application\nName=Recorder\nExec=sh -c 'printf %s \"$1\" > " +
                 record.string() + "' sh %u\nMimeType=" + type + ";\n");
  std::ofstream(shell.home() / "config" / "mimeapps.list", std::ios::app)
      << "[Default Applications]\n" << type << "=recorder.desktop\n";
}

TEST(Opener, UrlsOpenWithTheDefaultHandlerAndPageLinksOnlyWhenAllowed) {
  ShellFixture shell;
  ASSERT_TRUE(shell.ok());
  const auto record = shell.home() / "opened.txt";
  std::filesystem::create_directories(shell.home() / "config");
  install_recording_handler(shell, "x-scheme-handler/https", record);
  shell.pages["/index.html"] =
      "<!doctype html><title>o</title><a id=out href='https://example.invalid/blank' "
      "target=_blank>out</a><a id=same href='https://example.invalid/same'>same</a>";
  webshell::Builder builder;
  builder.plugin(webshell::opener());
  const App app = shell.build(builder);
  auto opener = app.plugin<webshell::Opener>();
  ASSERT_TRUE(opener);

  ASSERT_EQ(opener->open_url("https://example.invalid/direct"), "");
  EXPECT_TRUE(pump_until([&] { return read_file(record) == "https://example.invalid/direct"; }, 10s));

  webshell::WindowOptions options;
  options.label = "main";
  options.url = webshell::app_url("index.html");
  std::vector<std::string> new_windows;
  options.on_new_window = [&new_windows](const std::string& url) { new_windows.push_back(url); };
  auto main = shell.open(options);
  ASSERT_TRUE(main);

  // The page script hands a "_blank" link to the opener instead of the window.
  std::filesystem::remove(record);
  eval(*main, "document.getElementById('out').click(); return 1;");
  EXPECT_TRUE(pump_until([&] { return read_file(record) == "https://example.invalid/blank"; }, 10s));
  EXPECT_TRUE(new_windows.empty());
  EXPECT_EQ(main->url(), "tfapp://localhost/index.html");

  // A window the permission table does not let call the opener: nothing opens.
  std::filesystem::remove(record);
  shell.refused = {"plugin:opener|open_url"};
  eval(*main, "document.getElementById('out').click(); return 1;");
  pump_for(1s);
  EXPECT_FALSE(std::filesystem::exists(record));
  EXPECT_TRUE(new_windows.empty());
}

TEST(Dialog, ConfirmFromThePageShowsANativeBox) {
  ShellFixture shell;
  ASSERT_TRUE(shell.ok());
  shell.pages["/index.html"] = "<!doctype html><title>d</title>";
  webshell::Builder builder;
  builder.plugin(webshell::dialog());
  const App app = shell.build(builder);
  webshell::WindowOptions options;
  options.label = "main";
  options.url = webshell::app_url("index.html");
  auto main = shell.open(options);
  ASSERT_TRUE(main);

  // The box runs its own loop inside the test's pump, so the person at the keyboard is
  // another thread: it finds the box titled with the product's name and presses the key
  // until the page has its answer.
  auto answer = [&](const char* key) {
    auto result = std::make_shared<std::optional<std::string>>();
    main->eval_with_result("return await window.confirm('Leave now?');",
                           [result](std::optional<std::string> json,
                                    std::optional<std::string> error) {
                             *result = json ? *json : "error: " + error.value_or("(none given)");
                           });
    std::atomic<bool> answered{false};
    std::atomic<bool> seen{false};
    std::thread person([&] {
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      while (!answered && std::chrono::steady_clock::now() < deadline) {
        auto id = shell.x().xdotool({"search", "--onlyvisible", "--name", "^Shelltest$"}).output;
        if (!id.empty()) {
          seen = true;
          id = id.substr(0, id.find('\n'));
          shell.x().xdotool({"windowactivate", "--sync", id});
          shell.x().xdotool({"key", key});
        }
        std::this_thread::sleep_for(300ms);
      }
    });
    pump_until([&] { return result->has_value(); }, 20s);
    answered = true;
    person.join();
    EXPECT_TRUE(seen);
    return result->value_or("none");
  };
  EXPECT_EQ(answer("Return"), "true");
  EXPECT_EQ(answer("Escape"), "false");
}

} // namespace
