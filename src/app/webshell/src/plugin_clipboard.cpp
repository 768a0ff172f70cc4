// The clipboard, on the event loop.

#include "webshell/app.h"
#include "webshell/plugins.h"

#include <Cocoa/NSPasteboard.h>

namespace webshell {
namespace {

class clipboard_t final : public Clipboard {
public:
  std::string name() const override { return "clipboard-manager"; }
  std::string init(const App& app) override {
    m_core = app.core();
    return {};
  }

  std::string write_text(const std::string& text) const override {
    bool ok = false;
    const auto core = m_core.lock();
    if (!core) {
      return "the app is gone";
    }
    App{core}.run_on_main_sync([&] {
      auto& board = NSPasteboard::generalPasteboard();
      board.clearContents();
      ok = board.setString(text);
    });
    return ok ? std::string{} : std::string{"the clipboard refused the text"};
  }

  std::optional<std::string> read_text() const override {
    std::optional<std::string> text;
    const auto core = m_core.lock();
    if (!core) {
      return text;
    }
    App{core}.run_on_main_sync([&] { text = NSPasteboard::generalPasteboard().stringForType(); });
    return text;
  }

private:
  std::weak_ptr<detail::core_t> m_core;
};

} // namespace

std::shared_ptr<Plugin> clipboard() {
  return std::make_shared<clipboard_t>();
}

} // namespace webshell
