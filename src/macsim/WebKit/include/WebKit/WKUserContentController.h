#pragma once
// Scripts the program puts into pages, and messages pages send back, each in a content
// world: a script or handler of a named world is invisible to the page's own scripts.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct WKContentWorld {
  std::string name; // empty: the page's own world

  static WKContentWorld pageWorld() { return {}; }
  static WKContentWorld worldWithName(std::string world_name) { return {std::move(world_name)}; }
  bool isPageWorld() const { return name.empty(); }
};

enum class WKUserScriptInjectionTime { AtDocumentStart, AtDocumentEnd };

struct WKUserScript {
  std::string source;
  WKUserScriptInjectionTime injectionTime = WKUserScriptInjectionTime::AtDocumentStart;
  bool forMainFrameOnly = true;
  WKContentWorld world;
};

struct WKScriptMessage {
  std::string name;
  std::string bodyJSON; // the posted value as JSON text ("null" when it has none)
};

// (result as JSON text, no error) or (no result, error text). Any thread, once.
using WKScriptMessageReply =
    std::function<void(std::optional<std::string> resultJSON, std::optional<std::string> error)>;

class WKScriptMessageHandlerWithReply {
public:
  virtual ~WKScriptMessageHandlerWithReply() = default;
  // On the main thread. An error reply rejects the page's promise with an Error whose
  // message is the text; a dropped reply rejects it too.
  virtual void didReceiveScriptMessage(const WKScriptMessage& message,
                                       WKScriptMessageReply reply) = 0;
};

class WKUserContentController {
public:
  void addUserScript(WKUserScript script) { m_scripts.push_back(std::move(script)); }
  // The page reaches the handler as window.webkit.messageHandlers.<name>.postMessage(v),
  // which returns a promise, in the given world only.
  void addScriptMessageHandlerWithReply(std::shared_ptr<WKScriptMessageHandlerWithReply> handler,
                                        WKContentWorld world, std::string name) {
    m_handlers.push_back({std::move(handler), std::move(world), std::move(name)});
  }

  struct handler_entry_t {
    std::shared_ptr<WKScriptMessageHandlerWithReply> handler;
    WKContentWorld world;
    std::string name;
  };
  const std::vector<WKUserScript>& userScripts() const { return m_scripts; }
  const std::vector<handler_entry_t>& handlers() const { return m_handlers; }

private:
  std::vector<WKUserScript> m_scripts;
  std::vector<handler_entry_t> m_handlers;
};
