#include "screen_checks.h"

#include "child_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace apptest {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The largest of the visible windows titled `title` (another of the app's windows, the live
// status pill, may bear the same title), or none.
std::optional<std::string> largest_window(AppSession& session, const std::string& title) {
  std::optional<std::string> best;
  long best_area = -1;
  for (const auto& window : session.windows_titled(title)) {
    const auto geometry = session.x().xdotool({"getwindowgeometry", "--shell", window}).output;
    const auto number = [&](const std::string& key) {
      const auto at = geometry.find(key + "=");
      return at == std::string::npos ? 0L : std::atol(geometry.c_str() + at + key.size() + 1);
    };
    const long area = number("WIDTH") * number("HEIGHT");
    if (area > best_area) {
      best_area = area;
      best = window;
    }
  }
  return best;
}

} // namespace

std::string quoted(const std::string& text) {
  return json(text).dump();
}

bool click(AppPage& page, const std::string& selector) {
  static int clicks = 0;
  const auto mark = quoted("click" + std::to_string(++clicks));
  return page.wait_until(
      "(() => { const done = (window.testClicks = window.testClicks || new Set()); if (done.has(" +
          mark + ")) return true; const node = document.querySelector(" + quoted(selector) +
          "); if (!node || node.disabled) return false; node.focus(); "
          "node.click(); done.add(" +
          mark + "); return true; })()",
      20s);
}

bool type_into(AppPage& page, const std::string& selector, const std::string& text) {
  return page.evaluate("(() => { const field = document.querySelector(" + quoted(selector) +
                       "); if (!field) return false; field.value = " + quoted(text) +
                       "; field.dispatchEvent(new Event('input', { bubbles: true })); "
                       "return true; })()") == "true";
}

std::string text_of(AppPage& page, const std::string& selector) {
  return page
      .evaluate("document.querySelector(" + quoted(selector) + ")?.textContent.trim() ?? null")
      .value_or("(" + page.error() + ")");
}

nlohmann::json layout_of(AppPage& page, const std::string& selector) {
  const auto answer = page.evaluate(
      "(() => { const root = document.querySelector(" + json(selector).dump() + ");"
      " if (!root) return { missing: true };"
      " const width = innerWidth, height = innerHeight;"
      " const inside = (r) => r.width > 0 && r.height > 0 && r.left >= -0.5 && r.top >= -0.5 &&"
      "   r.right <= width + 0.5 && r.bottom <= height + 0.5;"
      " const box = root.getBoundingClientRect();"
      " let scroller = root.parentElement;"
      " while (scroller && !['auto', 'scroll'].includes(getComputedStyle(scroller).overflowY))"
      "   scroller = scroller.parentElement;"
      " const clip = scroller ? scroller.getBoundingClientRect() : { left: 0, top: 0, right: width, bottom: height };"
      " const seen = Math.max(0, Math.min(box.right, clip.right, width) - Math.max(box.left, clip.left, 0)) *"
      "   Math.max(0, Math.min(box.bottom, clip.bottom, height) - Math.max(box.top, clip.top, 0));"
      " const placed = seen > 0 && box.left >= -0.5 && box.right <= width + 0.5 &&"
      "   (inside(box) || (scroller !== null && inside(clip)));"
      " const body = root.querySelector(':scope > .sheet__body') ?? root;"
      " const limit = parseFloat(getComputedStyle(root).maxHeight);"
      " const squeezed = body.scrollHeight > body.clientHeight + 1 &&"
      "   !(Number.isFinite(limit) && box.height >= limit - 1);"
      " const shown = (node) => node.getClientRects().length > 0 && !node.closest('[hidden]') &&"
      "   getComputedStyle(node).visibility !== 'hidden';"
      " const unhit = [...root.querySelectorAll('button')].filter(shown).filter((button) => {"
      "   button.scrollIntoView({ block: 'nearest', inline: 'nearest' });"
      "   const r = button.getBoundingClientRect();"
      "   const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
      "   return !at || !(at === button || button.contains(at));"
      " }).map((button) => button.textContent.trim() || button.getAttribute('aria-label') || button.id);"
      " body.scrollTop = 0;"
      " return { inside: placed, height: box.height, shown: body.clientHeight,"
      "   content: body.scrollHeight, squeezed, unhit }; })()");
  if (!answer) {
    return {{"error", page.error()}};
  }
  return json::parse(*answer, nullptr, false);
}

nlohmann::json shown_whole(AppPage& page, const std::string& selector) {
  const auto answer = page.evaluate(
      "(() => { const node = document.querySelector(" + quoted(selector) + ");"
      " if (!node) return { missing: true };"
      " const r = node.getBoundingClientRect();"
      " const within = (outer) => r.left >= outer.left - 0.5 && r.top >= outer.top - 0.5 &&"
      "   r.right <= outer.right + 0.5 && r.bottom <= outer.bottom + 0.5;"
      " const clips = (el) => { const s = getComputedStyle(el); return s.overflowX !== 'visible' || s.overflowY !== 'visible'; };"
      " const faults = [];"
      " if (!(r.width > 0 && r.height > 0)) faults.push('empty');"
      " if (!within({ left: 0, top: 0, right: innerWidth, bottom: innerHeight })) faults.push('outside');"
      " for (let up = node.parentElement; up; up = up.parentElement) {"
      "   if (clips(up) && !within(up.getBoundingClientRect())) { faults.push('clipped'); break; } }"
      " if ([node, ...node.querySelectorAll('*')].some((el) => clips(el) &&"
      "   (el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1))) faults.push('cut');"
      " const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
      " if (!at || !(at === node || node.contains(at))) faults.push('covered');"
      " return { x: r.left, y: r.top, width: r.width, height: r.height, text: node.textContent.trim(), faults }; })()");
  if (!answer) {
    return {{"error", page.error()}};
  }
  return json::parse(*answer, nullptr, false);
}

nlohmann::json controls_under(AppPage& page, const std::string& selector) {
  const auto answer = page.evaluate(
      "(() => { const covers = [...document.querySelectorAll(" + quoted(selector) + ")];" R"(
        const boxes = covers.map((node) => node.getBoundingClientRect()).filter((r) => r.width > 0 && r.height > 0);
        const meets = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
        // What draws the covering boxes: they, what is in them and what holds them.
        const mine = (el) => covers.some((node) => node.contains(el) || el.contains(node));
        const controls = [...document.querySelectorAll('button, [role="switch"], input, select, textarea, a[href]')]
          .filter((control) => !mine(control)).filter((control) => {
            const r = control.getBoundingClientRect();
            const x = r.left + r.width / 2, y = r.top + r.height / 2;
            if (!(r.width > 0 && r.height > 0) || x < 0 || y < 0 || x > innerWidth || y > innerHeight) return false;
            const top = document.elementsFromPoint(x, y).find((el) => !mine(el));
            return !!top && control.contains(top) && boxes.some((box) => meets(box, r)); })
          .map((control) => control.getAttribute('aria-label') || control.textContent.trim() || control.id);
        return { boxes: boxes.length, controls }; })())");
  if (!answer) {
    return {{"error", page.error()}};
  }
  return json::parse(*answer, nullptr, false);
}

bool pointer_click(AppSession& session, AppPage& page, const std::string& title,
                   const std::string& selector) {
  const auto window = largest_window(session, title);
  const auto spot = page.evaluate(
      "(() => { const node = document.querySelector(" + quoted(selector) + "); if (!node) return null;"
      " node.scrollIntoView({ block: 'nearest' }); const r = node.getBoundingClientRect();"
      " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()");
  if (!window || !spot) {
    return false;
  }
  const auto at = json::parse(*spot, nullptr, false);
  if (!at.is_array() || at.size() != 2) {
    return false;
  }
  const auto x = std::to_string(at[0].get<int>());
  const auto y = std::to_string(at[1].get<int>());
  return session.x()
             .xdotool({"mousemove", "--window", *window, "--sync", x, y, "click", "1"})
             .status == 0;
}

std::string clipboard(AppSession& session) {
  return session.run({"xclip", "-o", "-selection", "clipboard"});
}

void expect_sheet_laid_out(AppPage& page, const std::string& what) {
  SCOPED_TRACE(what);
  // Measured once it has come in.
  EXPECT_TRUE(page.wait_until("!!document.querySelector('#sheet[open]') &&"
                              " document.getAnimations().every((a) => a.playState !== 'running')",
                              20s));
  const auto layout = layout_of(page, "#sheet[open]");
  ASSERT_FALSE(layout.contains("missing") || layout.contains("error")) << layout;
  EXPECT_TRUE(layout.value("inside", false)) << layout;
  EXPECT_GT(layout.value("shown", 0), 48) << layout;
  EXPECT_FALSE(layout.value("squeezed", true)) << layout;
  EXPECT_EQ(layout["unhit"], json::array()) << layout;
}

bool window_picture(AppSession& session, const std::string& title, const std::filesystem::path& png) {
  const auto window = largest_window(session, title);
  if (!window) {
    return false;
  }
  std::filesystem::remove(png);
  session.x().run({"import", "-window", *window, png.string()});
  return std::filesystem::exists(png) && std::filesystem::file_size(png) > 0;
}

double drawn_in(const std::filesystem::path& png, const nlohmann::json& box) {
  const auto whole = [&](const char* key) { return static_cast<long>(box.value(key, 0.0)); };
  const long width = whole("width");
  const long height = whole("height");
  if (width <= 0 || height <= 0) {
    return -1;
  }
  const auto crop = std::to_string(width) + "x" + std::to_string(height) + "+" +
                    std::to_string(whole("x")) + "+" + std::to_string(whole("y"));
  const auto out = test::shell_output("convert '" + png.string() + "' -crop " + crop +
                                      " +repage -colorspace Gray -format '%[fx:standard_deviation]' info: "
                                      "2>/dev/null");
  if (out.empty()) {
    return -1;
  }
  char* end = nullptr;
  const double value = std::strtod(out.c_str(), &end);
  return end == out.c_str() ? -1 : value;
}

std::filesystem::path picture_folder(const std::string& test) {
  const auto folder = std::filesystem::path{TF_APP_PICTURES} / test;
  std::filesystem::create_directories(folder);
  return folder;
}

} // namespace apptest
