// The shell with real web views under Xvfb: the invoke bridge, URL schemes, the app's own
// pages and their per-window hook, windows, navigation filters and the secure app origin.

#include "shell_fixture.h"

#include "webshell/json.h"
#include "webshell/runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace shelltest;
using webshell::App;
using webshell::Invoke;
using webshell::InvokeResponder;

const char* plain_page = "<!doctype html><title>t</title><body>page</body>";

webshell::WindowOptions window(const std::string& label, const std::string& path) {
  webshell::WindowOptions options;
  options.label = label;
  options.url = webshell::app_url(path);
  options.title = "Shell " + label;
  options.width = 640;
  options.height = 480;
  return options;
}

// A command handler that shows what it received.
void echo(const App&, Invoke call, InvokeResponder responder) {
  using webshell::json::quote;
  if (call.command == "fail") {
    responder.reject("It failed.");
  } else if (call.command == "later") {
    webshell::runtime::spawn([responder] {
      std::this_thread::sleep_for(50ms);
      responder.resolve("42");
    });
  } else if (call.command == "drop") {
    // no answer
  } else if (call.command == "raw") {
    std::string bytes(call.body.rbegin(), call.body.rend());
    bytes += webshell::header(call.headers, "x-clip-id").value_or("?");
    responder.resolve_raw(bytes);
  } else {
    responder.resolve("{\"label\":" + quote(call.label) + ",\"command\":" + quote(call.command) +
                      ",\"args\":" + call.args_json + "}");
  }
}

TEST(Bridge, CallsReachTheHandlerAndTheAnswersReachThePage) {
  ShellFixture shell;
  ASSERT_TRUE(shell.ok());
  shell.pages["/index.html"] = plain_page;
  shell.refused = {"denied"};
  webshell::Builder builder;
  builder.invoke_handler(echo);
  shell.build(builder);
  auto main = shell.open(window("main", "index.html"));
  ASSERT_TRUE(main);

  const auto result = eval(*main, R"JS(
    const ipc = window.__TALLOWFEN_IPC__;
    const out = {};
    const shown = r => [r.label, r.command, JSON.stringify(r.args)];
    out.echo = shown(await ipc.invoke('echo', {fooBar: 1, text: 'é ✓'}));
    out.none = shown(await ipc.invoke('echo'));
    try { await ipc.invoke('fail'); } catch (e) { out.fail = e; }
    out.later = await ipc.invoke('later');
    try { await ipc.invoke('drop'); } catch (e) { out.drop = e; }
    const bytes = await ipc.invoke('raw', new Uint8Array([1, 2, 3, 250]), {headers: {'x-clip-id': 'abc'}});
    out.raw = Array.from(new Uint8Array(bytes));
    try { await ipc.invoke('denied', {}); } catch (e) { out.denied = e; }
    try { await ipc.invoke('plugin:nothing|here'); } catch (e) { out.plugin = e; }
    out.webkit = typeof window.webkit;
    out.frozen = Object.isFrozen(ipc);
    return out;)JS");
  ASSERT_TRUE(result.json) << result.error.value_or("");
  const std::string& json = *result.json;
  EXPECT_NE(json.find(R"("echo":["main","echo","{\"fooBar\":1,\"text\":\"é ✓\"}"])"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("none":["main","echo","{}"])"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("fail":"It failed.")"), std::string::npos);
  EXPECT_NE(json.find(R"("later":42)"), std::string::npos);
  EXPECT_NE(json.find(R"("drop":"The app did not answer.")"), std::string::npos);
  EXPECT_NE(json.find(R"("raw":[250,3,2,1,97,98,99])"), std::string::npos);
  EXPECT_NE(json.find(R"("denied":"Command denied not allowed by ACL")"), std::string::npos);
  EXPECT_NE(json.find(R"("plugin":"Command plugin:nothing|here not found")"), std::string::npos);
  EXPECT_NE(json.find(R"("webkit":"undefined")"), std::string::npos);
  EXPECT_NE(json.find(R"("frozen":true)"), std::string::npos);
}

TEST(Bridge, OnlyTheTopFrameOfAnAppPageCanCall) {
  ShellFixture shell;
  ASSERT_TRUE(shell.ok());
  shell.pages["/frames.html"] =
      "<!doctype html><title>f</title><iframe id=own src='tfapp://localhost/inner.html'></iframe>"
      "<iframe id=other src='tftest://localhost/inner.html'></iframe>";
  shell.pages["/inner.html"] = plain_page;
  webshell::Builder builder;
  builder.invoke_handler(echo);
  builder.register_asynchronous_uri_scheme_protocol(
      "tftest", [](const App&, const std::string&, webshell::Request request,
                   webshell::SchemeResponder responder) {
        webshell::Response response;
        response.headers = {{"Content-Type", "text/html"}};
        // The outside page reports what its frame can see to the page above it.
        response.body = request.url.find("inner") != std::string::npos
                            ? "<!doctype html><script>parent.postMessage('other:' + "
                              "typeof window.__TALLOWFEN_IPC__ + ',' + typeof window.webkit, "
                              "'*');</script>"
                            : std::string{plain_page};
        responder.respond(std::move(response));
      });
  shell.build(builder);
  auto main = shell.open(window("main", "frames.html"));
  ASSERT_TRUE(main);

  const auto frames = eval(*main, R"JS(
    const heard = await new Promise(resolve => {
      window.addEventListener('message', e => resolve(e.data));
      document.getElementById('other').src = 'tftest://localhost/inner.html?again';
    });
    const own = document.getElementById('own').contentWindow;
    return [typeof own.__TALLOWFEN_IPC__, typeof own.webkit, heard,
            typeof window.__TALLOWFEN_IPC__];)JS");
  ASSERT_TRUE(frames.json) << frames.error.value_or("");
  EXPECT_EQ(*frames.json, R"(["undefined","undefined","other:undefined,undefined","object"])");

  // A page of another origin at the top of the window: its calls are refused.
  main->navigate("tftest://localhost/top.html");
  pump_until([&] { return main->url() == "tftest://localhost/top.html"; });
  pump_for(300ms);
  const auto remote = eval(*main, R"JS(
    try { await window.__TALLOWFEN_IPC__.invoke('echo'); return 'allowed'; } catch (e) { return e; })JS");
  ASSERT_TRUE(remote.json) << remote.error.value_or("");
  EXPECT_EQ(*remote.json, R"("Command echo not allowed by ACL")");
}

TEST(Schemes, AnAnswerMayComeLaterFromAnotherThread) {
  ShellFixture shell;
  ASSERT_TRUE(shell.ok());
  std::string seen_label;
  webshell::Builder builder;
  builder.register_asynchronous_uri_scheme_protocol(
      "tftest", [&seen_label](const App&, const std::string& label, webshell::Request request,
                              webshell::SchemeResponder responder) {
        if (request.url.find("/echo") == std::string::npos) {
          responder.respond({200, {{"Content-Type", "text/html"}}, plain_page});
          return;
        }
        seen_label = label;
        std::thread([request = std::move(request), responder] {
          std::this_thread::sleep_for(100ms);
          webshell::Response response;
          response.status = 201;
          response.headers = {{"Content-Type", "text/plain"}, {"X-Echo", "yes"}};
          response.body = request.method + "|" +
                          webshell::header(request.headers, "x-test").value_or("-") + "|" +
                          request.body;
          responder.respond(std::move(response));
        }).detach();
      });
  shell.build(builder);
  webshell::WindowOptions options = window("fetcher", "");
  options.url = "tftest://localhost/page.html";
  auto page = shell.open(options);
  ASSERT_TRUE(page);
  const auto result = eval(*page, R"JS(
    const r = await fetch('tftest://localhost/echo', {method: 'POST', headers: {'X-Test': 'hdr'}, body: 'the body'});
    return [r.status, r.headers.get('x-echo'), await r.text()];)JS");
  ASSERT_TRUE(result.json) << result.error.value_or("");
  EXPECT_EQ(*result.json, R"([201,"yes","POST|hdr|the body"])");
  EXPECT_EQ(seen_label, "fetcher");
}

TEST(AppPages, EachWindowsHookSeesItsAnswersOnly) {
  ShellFixture shell;
  ASSERT_TRUE(shell.ok());
  shell.pages["/inline.html"] =
      "<!doctype html><title>i</title><script>window.inlineRan = true;</script>";
  webshell::Builder builder;
  shell.build(builder);
  std::vector<std::string> hooked_urls;
  auto plain = shell.open(window("plain", "inline.html"));
  auto options = window("hooked", "inline.html?x=1#f");
  options.on_web_resource = [&hooked_urls](const webshell::Request& request,
                                           webshell::Response& response) {
    hooked_urls.push_back(request.url);
    auto policy = webshell::header(response.headers, "Content-Security-Policy").value_or("");
    const auto at = policy.find("script-src 'self'");
    if (at != std::string::npos) {
      policy.replace(at, 17, "script-src 'self' 'unsafe-inline'");
    }
    webshell::set_header(response.headers, "Content-Security-Policy", policy);
  };
  auto hooked = shell.open(options);
  ASSERT_TRUE(plain && hooked);
  EXPECT_EQ(eval(*plain, "return window.inlineRan === true;").json, "false");
  EXPECT_EQ(eval(*hooked, "return window.inlineRan === true;").json, "true");
  ASSERT_EQ(hooked_urls.size(), 1u);
  EXPECT_EQ(hooked_urls[0].substr(0, 33), "tfapp://localhost/inline.html?x=1");

  // A page the table does not have: 404, and the hook runs for it too.
  const auto missing = eval(*hooked, "const r = await fetch('/none.html'); return r.status;");
  EXPECT_EQ(missing.json, "404");
  EXPECT_EQ(hooked_urls.size(), 2u);
}

TEST(ShellWindows, WindowsAreKnownByLabelWithTheirSizeTitleAndIcon) {
  ShellFixture shell;
  ASSERT_TRUE(shell.ok());
  shell.pages["/index.html"] = plain_page;
  std::vector<std::string> events;
  webshell::Builder builder;
  builder.on_window_event([&events](const App&, const std::string& label,
                                    const webshell::WindowEvent& event) {
    static const char* names[] = {"resized", "moved", "close_requested", "destroyed", "focused",
                                  "unfocused"};
    events.push_back(label + ":" + names[static_cast<int>(event.kind)]);
  });
  const App app = shell.build(builder);
  auto options = window("main", "index.html");
  options.title = "Sized window";
  options.min_width = 400;
  options.min_height = 300;
  auto main = shell.open(options);
  ASSERT_TRUE(main);

  EXPECT_FALSE(app.build_window(window("main", "index.html")));
  EXPECT_FALSE(app.build_window(window("bad label", "index.html")));
  ASSERT_TRUE(app.get_window("main"));
  EXPECT_EQ(app.windows().size(), 1u);

  std::string id;
  pump_until([&] {
    id = shell.x().xdotool({"search", "--name", "^Sized window$"}).output;
    return !id.empty();
  });
  ASSERT_FALSE(id.empty());
  id = id.substr(0, id.find('\n'));
  pump_until([&] { return main->inner_size() == std::make_pair(640, 480); }, 5s);
  const auto geometry = shell.x().xdotool({"getwindowgeometry", id}).output;
  EXPECT_NE(geometry.find("Geometry: 640x480"), std::string::npos) << geometry;
  // Width, height and the first pixel (ARGB) of the window's icon.
  const auto icon =
      shell.x().run({"xprop", "-id", id, "-f", "_NET_WM_ICON", "32c", " = $0, $1, $2\n", "_NET_WM_ICON"}).output;
  EXPECT_EQ(icon, "_NET_WM_ICON(CARDINAL) = 32, 32, 4280287232\n");

  main->set_fullscreen(true);
  EXPECT_TRUE(pump_until([&] { return main->is_fullscreen() == true; }, 5s));
  main->set_fullscreen(false);
  EXPECT_TRUE(pump_until([&] { return main->is_fullscreen() == false; }, 5s));
  EXPECT_TRUE(main->is_visible().value_or(false));
  main->hide();
  EXPECT_FALSE(main->is_visible().value_or(true));

  main->close();
  EXPECT_TRUE(pump_until([&] { return !app.get_window("main"); }, 5s));
  EXPECT_FALSE(main->alive());
  EXPECT_EQ(main->is_visible(), std::nullopt);
  EXPECT_NE(std::find(events.begin(), events.end(), "main:close_requested"), events.end());
  EXPECT_EQ(events.back(), "main:destroyed");
  EXPECT_NE(std::find(events.begin(), events.end(), "main:resized"), events.end());
}

TEST(ShellWindows, TransparentWindowsGetAnAlphaVisual) {
  ShellFixture shell;
  ASSERT_TRUE(shell.ok());
  shell.pages["/index.html"] = plain_page;
  webshell::Builder builder;
  shell.build(builder);
  auto options = window("pill", "index.html");
  options.title = "Clear window";
  options.transparent = true;
  options.decorations = false;
  ASSERT_TRUE(shell.open(options));
  auto opaque = window("main", "index.html");
  opaque.title = "Solid window";
  ASSERT_TRUE(shell.open(opaque));
  auto depth = [&](const std::string& title) {
    std::string id;
    pump_until([&] {
      id = shell.x().xdotool({"search", "--name", "^" + title + "$"}).output;
      return !id.empty();
    });
    const auto info = shell.x().run({"xwininfo", "-id", id.substr(0, id.find('\n'))}).output;
    const auto at = info.find("Depth: ");
    return at == std::string::npos ? std::string{} : info.substr(at + 7, 2);
  };
  EXPECT_EQ(depth("Clear window"), "32");
  EXPECT_EQ(depth("Solid window"), "24");
}

TEST(Navigation, FiltersRefuseAndNewWindowsNeverOpen) {
  ShellFixture shell;
  ASSERT_TRUE(shell.ok());
  shell.pages["/index.html"] = plain_page;
  shell.pages["/second.html"] = plain_page;
  webshell::Builder builder;
  const App app = shell.build(builder);
  std::vector<std::string> asked;
  std::vector<std::string> new_windows;
  std::vector<std::string> loads;
  auto options = window("main", "index.html");
  options.on_navigation = [&asked](const std::string& url) {
    asked.push_back(url);
    return url.find("blocked") == std::string::npos;
  };
  options.on_new_window = [&new_windows](const std::string& url) { new_windows.push_back(url); };
  options.on_page_load = [&loads](const webshell::Window& w, webshell::PageLoadEvent event,
                                  const std::string& url) {
    loads.push_back(w.label() + (event == webshell::PageLoadEvent::started ? " started " : " finished ") + url);
  };
  auto main = shell.open(options);
  ASSERT_TRUE(main);

  eval(*main, "location.href = 'tfapp://localhost/blocked.html'; return 1;");
  pump_until([&] { return asked.size() >= 2; }, 5s);
  pump_for(300ms);
  EXPECT_EQ(main->url(), "tfapp://localhost/index.html");

  eval(*main, "window.open('https://example.invalid/away', '_blank'); return 1;");
  EXPECT_TRUE(pump_until([&] { return !new_windows.empty(); }, 5s));
  EXPECT_EQ(new_windows.front(), "https://example.invalid/away");
  EXPECT_EQ(app.windows().size(), 1u);

  loads.clear();
  eval(*main, "location.href = 'tfapp://localhost/second.html'; return 1;");
  EXPECT_TRUE(pump_until([&] { return loads.size() >= 2; }, 5s));
  ASSERT_GE(loads.size(), 2u);
  EXPECT_EQ(loads[0], "main started tfapp://localhost/second.html");
  EXPECT_EQ(loads[1], "main finished tfapp://localhost/second.html");
}

TEST(Origin, TheAppOriginIsSecure) {
  ShellFixture shell;
  ASSERT_TRUE(shell.ok());
  shell.pages["/index.html"] = plain_page;
  webshell::Builder builder;
  shell.build(builder);
  auto main = shell.open(window("main", "index.html"));
  ASSERT_TRUE(main);
  const auto result = eval(*main, R"JS(
    const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode('abc'));
    const hex = Array.from(new Uint8Array(digest)).map(b => b.toString(16).padStart(2, '0')).join('');
    return [location.origin, isSecureContext, hex.slice(0, 16), typeof navigator.clipboard.writeText];)JS");
  ASSERT_TRUE(result.json) << result.error.value_or("");
  EXPECT_EQ(*result.json, R"(["tfapp://localhost",true,"ba7816bf8f01cfea","function"])");
}

} // namespace

namespace {

// Whatever the child wrote to standard error.
std::string read_errors(const std::filesystem::path& file) {
  std::ifstream err(file);
  std::ostringstream text;
  text << err.rdbuf();
  return text.str();
}

// Runs the event loop in a child process (it ends the process) and returns its exit status;
// `events` gets what the set-up and the run-event handler saw.
int run_child(ShellFixture& shell, bool fail_setup, std::vector<std::string>& events,
              std::string& errors) {
  const auto record = shell.home() / "events.txt";
  const auto stderr_file = shell.home() / "stderr.txt";
  const pid_t child = ::fork();
  if (child < 0) {
    ADD_FAILURE() << "fork failed";
    return -1;
  }
  if (child == 0) {
    const int fd = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 2);
    auto note = [record](const std::string& line) {
      std::ofstream(record, std::ios::app) << line << "\n";
    };
    webshell::Builder builder;
    builder.setup([note, fail_setup](const App& app) -> std::string {
      note(std::string{"setup windows="} + std::to_string(app.windows().size()));
      return fail_setup ? "no data folder" : "";
    });
    auto built = builder.build(shell.context());
    int refusals = 0;
    webshell::run(*built.value, [note, refusals](const App& app, webshell::RunEvent& event) mutable {
      static const char* kinds[] = {"ready", "exit_requested", "exit", "reopen"};
      note(std::string{kinds[static_cast<int>(event.kind)]} +
           (event.code ? " " + std::to_string(*event.code) : ""));
      if (event.kind == webshell::RunEventKind::ready) {
        app.exit(5);
      } else if (event.kind == webshell::RunEventKind::exit_requested && refusals++ == 0) {
        event.prevent_exit();
        app.exit(3);
      }
    });
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  std::ifstream in(record);
  for (std::string line; std::getline(in, line);) {
    events.push_back(line);
  }
  errors = read_errors(stderr_file);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RunLoop, SetUpRunsBeforeReadyAndAnExitCodeEndsTheProcess) {
  ShellFixture shell;
  ASSERT_TRUE(shell.ok());
  std::vector<std::string> events;
  std::string errors;
  EXPECT_EQ(run_child(shell, false, events, errors), 3);
  EXPECT_EQ(events, (std::vector<std::string>{"setup windows=0", "ready", "exit_requested 5",
                                              "exit_requested 3", "exit 3"}));
}

TEST(RunLoop, AFailedSetUpEndsTheStartWithItsError) {
  ShellFixture shell;
  ASSERT_TRUE(shell.ok());
  std::vector<std::string> events;
  std::string errors;
  EXPECT_EQ(run_child(shell, true, events, errors), 1);
  EXPECT_EQ(events, std::vector<std::string>{"setup windows=0"});
  EXPECT_NE(errors.find("Failed to setup app: no data folder\n"), std::string::npos) << errors;
}

// A task of the runtime may hold the app past the end of everything else. When it lets go on its
// own thread while the process exits (after the exit has run the shell's static destructors),
// the windows are not destroyed there.
TEST(RunLoop, AnAppLetGoOnAWorkerWhileTheProcessExitsLeavesItsWindowsAlone) {
  ShellFixture shell;
  ASSERT_TRUE(shell.ok());
  shell.pages["/index.html"] = plain_page;
  const auto stderr_file = shell.home() / "stderr.txt";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 2);
    struct handover_t {
      std::mutex mutex;
      std::condition_variable changed;
      bool go = false;
      bool done = false;
    };
    // Outlives the exit's destructors on purpose.
    static handover_t* handover = new handover_t;
    // Registered before the first window, so it runs after the shell's statics are gone.
    std::atexit([] {
      std::unique_lock lock{handover->mutex};
      handover->go = true;
      handover->changed.notify_all();
      handover->changed.wait_for(lock, 20s, [] { return handover->done; });
    });
    {
      webshell::Builder builder;
      auto built = builder.build(shell.context());
      const App app = *built.value;
      const auto main = app.build_window(window("main", "index.html"));
      pump_until([&] { return false; }, 300ms);
      (void)webshell::runtime::spawn_blocking([held = app]() mutable {
        std::unique_lock lock{handover->mutex};
        handover->changed.wait(lock, [] { return handover->go; });
        lock.unlock();
        held = App{nullptr};
        lock.lock();
        handover->done = true;
        handover->changed.notify_all();
      });
    }
    std::exit(0);
  }
  int status = -1;
  for (int waited = 0; waited < 600 && ::waitpid(child, &status, WNOHANG) == 0; ++waited) {
    std::this_thread::sleep_for(100ms);
  }
  if (::waitpid(child, &status, WNOHANG) == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  const auto errors = read_errors(stderr_file);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << errors;
  EXPECT_EQ(errors.find("ERROR: AddressSanitizer"), std::string::npos) << errors;
}

} // namespace
