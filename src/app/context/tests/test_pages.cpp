// The generated context in real web views: the permission table decides calls window by
// window, the app's page and a page with scripts run under their policies without a
// violation, and a Squad window's hook opens frames to one origin only.

#include "context/assets.h"
#include "context/context.h"

#include "shell_fixture.h"

#include <gtest/gtest.h>

namespace context {
extern const AssetTable test_assets;
}

namespace {

using namespace shelltest;

// Put into every page before its own scripts: a list of the page's policy violations.
const char* violation_recorder =
    "window.__violations = [];"
    "document.addEventListener('securitypolicyviolation', e => "
    "window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));";

webshell::WindowOptions page_window(const std::string& label, const std::string& path) {
  webshell::WindowOptions options;
  options.label = label;
  options.url = webshell::app_url(path);
  options.title = label;
  options.width = 480;
  options.height = 320;
  options.initialization_scripts = {violation_recorder};
  return options;
}

TEST(PermissionTable, WindowLabelsTimesCommandsThroughARealWebView) {
  ShellFixture shell;
  ASSERT_TRUE(shell.ok());
  webshell::Builder builder;
  std::vector<std::string> reached;
  // The page makes calls of its own as it starts; only the probe's calls are counted.
  builder.invoke_handler([&reached](const webshell::App&, webshell::Invoke call,
                                    webshell::InvokeResponder responder) {
    if (call.args_json.find("\"probe\"") != std::string::npos) {
      reached.push_back(call.label + " " + call.command);
    }
    responder.resolve("\"ran\"");
  });
  auto built = builder.build(context::make_context());
  ASSERT_TRUE(built) << built.error;

  const std::vector<std::string> commands = {
      "shell_state",  "engine_call", "take_pending_link", "squad_open",
      "squad_call",   "clips_call",  "indicator_state",   "indicator_clear_marks",
      "window_show",  "Shell_state", "plugin:opener|open_url"};
  struct Row {
    const char* label;
    const char* path;
    std::vector<bool> allowed; // in the order of `commands`
  };
  const Row rows[] = {
      {"main", "index.html", {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}},
      {"indicator", "index.html?indicator=1", {0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0}},
      {"squad-k2_x", "index.html?squad=k2_x", {0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0}},
      {"squad-", "index.html", {0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0}},
      {"panel", "index.html", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"join-3", "index.html", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  std::string script = "const out = [];\n";
  for (const auto& command : commands) {
    script += "try { out.push(await window.__TALLOWFEN_IPC__.invoke('" + command +
              "', {probe: 1})); } catch (e) { out.push(e); }\n";
  }
  script += "return out;";

  for (const auto& row : rows) {
    auto options = page_window(row.label, row.path);
    auto loaded = std::make_shared<bool>(false);
    options.on_page_load = [loaded](const webshell::Window&, webshell::PageLoadEvent event,
                                    const std::string&) {
      *loaded = *loaded || event == webshell::PageLoadEvent::finished;
    };
    auto window = built.value->build_window(options);
    ASSERT_TRUE(window) << window.error;
    ASSERT_TRUE(pump_until([&] { return *loaded; }));
    reached.clear();
    const auto result = eval(*window.value, script);
    ASSERT_TRUE(result.json) << result.error.value_or("");
    std::string expected = "[";
    std::vector<std::string> expected_reached;
    for (std::size_t i = 0; i < commands.size(); ++i) {
      expected += i ? "," : "";
      if (row.allowed[i]) {
        expected += "\"ran\"";
        expected_reached.push_back(std::string{row.label} + " " + commands[i]);
      } else {
        expected += "\"Command " + commands[i] + " not allowed by ACL\"";
      }
    }
    expected += "]";
    EXPECT_EQ(*result.json, expected) << row.label;
    // Refused calls never reach the app's handler.
    EXPECT_EQ(reached, expected_reached) << row.label;
    window.value->close();
  }
}

TEST(AppPageViews, TheAppsPageLoadsUnderItsPolicyWithoutAViolation) {
  ShellFixture shell;
  ASSERT_TRUE(shell.ok());
  webshell::Builder builder;
  auto built = builder.build(context::make_context());
  ASSERT_TRUE(built);
  auto loaded = std::make_shared<bool>(false);
  auto options = page_window("main", "index.html");
  options.on_page_load = [loaded](const webshell::Window&, webshell::PageLoadEvent event,
                                  const std::string&) {
    *loaded = *loaded || event == webshell::PageLoadEvent::finished;
  };
  auto main = built.value->build_window(options);
  ASSERT_TRUE(main);
  ASSERT_TRUE(pump_until([&] { return *loaded; }));
  const auto clean = eval(*main.value, "return [document.title, window.__violations];");
  EXPECT_EQ(clean.json, R"(["Kestrove",[]])");
  // The policy is in force: a script the page did not ship is refused.
  const auto injected = eval(*main.value, R"JS(
    const s = document.createElement('script');
    s.textContent = 'window.injected = 1;';
    document.head.appendChild(s);
    await new Promise(r => setTimeout(r, 100));
    return [typeof window.injected, window.__violations.map(v => v.split(' ')[0])];)JS");
  EXPECT_EQ(injected.json, R"(["undefined",["script-src-elem"]])");
}

webshell::Context fixture_context() {
  webshell::Context result = context::make_context();
  result.assets = [](std::string_view path) -> std::optional<webshell::Asset> {
    auto served = context::serve(context::test_assets, context::configured_policy(), path);
    if (!served) {
      return std::nullopt;
    }
    return webshell::Asset{served->content_type, served->body, served->csp};
  };
  return result;
}

TEST(AppPageViews, ShippedScriptsAndTheHashedInlineScriptRun) {
  ShellFixture shell;
  ASSERT_TRUE(shell.ok());
  webshell::Builder builder;
  auto built = builder.build(fixture_context());
  ASSERT_TRUE(built);
  auto loaded = std::make_shared<bool>(false);
  auto options = page_window("main", "index.html");
  options.on_page_load = [loaded](const webshell::Window&, webshell::PageLoadEvent event,
                                  const std::string&) {
    *loaded = *loaded || event == webshell::PageLoadEvent::finished;
  };
  auto main = built.value->build_window(options);
  ASSERT_TRUE(main);
  ASSERT_TRUE(pump_until([&] { return *loaded; }));
  const auto result = eval(*main.value, R"JS(
    await new Promise(r => setTimeout(r, 200));
    return [window.inlineRan, window.appRan, window.moduleRan,
            getComputedStyle(document.getElementById('p')).color, window.__violations];)JS");
  EXPECT_EQ(result.json, R"x([1,1,1,"rgb(1, 2, 3)",[]])x");
}

TEST(AppPageViews, OnlyASquadWindowMayFrameTheCloudOrigin) {
  ShellFixture shell;
  ASSERT_TRUE(shell.ok());
  webshell::Builder builder;
  builder.register_asynchronous_uri_scheme_protocol(
      "tftest", [](const webshell::App&, const std::string&, webshell::Request,
                   webshell::SchemeResponder responder) {
        responder.respond({200,
                           {{"Content-Type", "text/html"}},
                           "<!doctype html><script>parent.postMessage('cloud', '*');</script>"});
      });
  auto built = builder.build(context::make_context());
  ASSERT_TRUE(built);
  const std::string try_frame = R"JS(
    const frame = document.createElement('iframe');
    const outcome = new Promise(resolve => {
      window.addEventListener('message', e => resolve('loaded'));
      document.addEventListener('securitypolicyviolation', e => resolve('refused ' + e.violatedDirective));
    });
    frame.src = 'tftest://localhost/room';
    document.body.appendChild(frame);
    return await outcome;)JS";
  for (const std::string label : {"main", "squad-r1"}) {
    auto options = page_window(label, "index.html?squad=r1");
    if (label != "main") {
      options.on_web_resource = [](const webshell::Request& request, webshell::Response& response) {
        context::allow_frames_from(request, response, "tftest://localhost");
      };
    }
    auto loaded = std::make_shared<bool>(false);
    options.on_page_load = [loaded](const webshell::Window&, webshell::PageLoadEvent event,
                                    const std::string&) {
      *loaded = *loaded || event == webshell::PageLoadEvent::finished;
    };
    auto window = built.value->build_window(options);
    ASSERT_TRUE(window);
    ASSERT_TRUE(pump_until([&] { return *loaded; }));
    EXPECT_EQ(eval(*window.value, try_frame).json,
              label == "main" ? R"("refused frame-src")" : R"("loaded")")
        << label;
  }
}

} // namespace
