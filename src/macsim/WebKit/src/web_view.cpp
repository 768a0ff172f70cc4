// WKWebView on a WebKitGTK view of the shared web context.

#include "WebKit/WKWebView.h"

#include "compositing.h"
#include "main_thread.h"
#include "web_context.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <list>

namespace {

// Replies to one script message; a reply that is never given rejects the page's promise.
struct reply_state_t {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::atomic<bool> answered{false};

  reply_state_t(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~reply_state_t() {
    WebKitScriptMessageReply* r = reply;
    JSCContext* c = context;
    const bool was_answered = answered.load();
    macsim::webkit::on_main([r, c, was_answered] {
      if (!was_answered) {
        webkit_script_message_reply_return_error_message(r, "The app did not answer.");
      }
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    });
  }
};

struct handler_binding_t {
  std::shared_ptr<WKScriptMessageHandlerWithReply> handler;
  std::string name;
};

std::optional<std::string> value_json(JSCValue* value) {
  if (value == nullptr || jsc_value_is_undefined(value)) {
    return std::nullopt;
  }
  char* text = jsc_value_to_json(value, 0);
  if (text == nullptr) {
    return std::nullopt;
  }
  std::string result{text};
  g_free(text);
  return result;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  const auto* binding = static_cast<handler_binding_t*>(data);
  WKScriptMessage message{binding->name, value_json(value).value_or("null")};
  auto state = std::make_shared<reply_state_t>(reply, jsc_value_get_context(value));
  binding->handler->didReceiveScriptMessage(
      message, [state](std::optional<std::string> result, std::optional<std::string> error) {
        if (state->answered.exchange(true)) {
          return;
        }
        macsim::webkit::on_main([state, result = std::move(result), error = std::move(error)] {
          if (error) {
            webkit_script_message_reply_return_error_message(state->reply, error->c_str());
            return;
          }
          JSCValue* out = result ? jsc_value_new_from_json(state->context, result->c_str())
                                 : jsc_value_new_null(state->context);
          if (out == nullptr) {
            webkit_script_message_reply_return_error_message(state->reply,
                                                             "The app's answer is not JSON.");
            return;
          }
          webkit_script_message_reply_return_value(state->reply, out);
          g_object_unref(out);
        });
      });
  return TRUE;
}

WKNavigationAction navigation_action(WebKitNavigationAction* action) {
  WKNavigationAction result;
  if (WebKitURIRequest* request = webkit_navigation_action_get_request(action)) {
    if (const char* uri = webkit_uri_request_get_uri(request)) {
      result.URL = uri;
    }
  }
  if (const char* frame = webkit_navigation_action_get_frame_name(action)) {
    result.targetFrameName = frame;
  }
  result.userGesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
  return result;
}

struct completion_t {
  WKJavaScriptCompletion completion;
  bool async_function = false;
};

void on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<completion_t> job{static_cast<completion_t*>(data)};
  GError* error = nullptr;
  JSCValue* value =
      job->async_function
          ? webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                  result, &error)
          : webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (error != nullptr) {
    std::string text = error->message != nullptr ? error->message : "script failed";
    g_error_free(error);
    if (job->completion) {
      job->completion(std::nullopt, std::move(text));
    }
    return;
  }
  auto json = value_json(value);
  if (value != nullptr) {
    g_object_unref(value);
  }
  if (job->completion) {
    job->completion(std::move(json), std::nullopt);
  }
}

} // namespace

struct WKWebView::impl_t {
  WKWebView* owner = nullptr;
  WKWebViewConfiguration configuration;
  WebKitUserContentManager* content = nullptr;
  WebKitWebView* view = nullptr;
  std::list<handler_binding_t> bindings;
  std::shared_ptr<WKNavigationDelegate> navigation;
  std::shared_ptr<WKUIDelegate> ui;
  // WebKit tells a page's own navigations to the view only once they commit: the start of a
  // load reports the URL of the navigation last let through.
  std::string pending_url;

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<impl_t*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      auto action = navigation_action(webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
      webkit_policy_decision_ignore(decision);
      if (self->ui) {
        self->ui->webViewDidRequestNewWindow(*self->owner, action);
      }
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto action = navigation_action(webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
      if (self->navigation &&
          !self->navigation->decidePolicyForNavigationAction(*self->owner, action)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      self->pending_url = action.URL;
    }
    return FALSE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* self = static_cast<impl_t*>(data);
    if (self->ui) {
      self->ui->webViewDidRequestNewWindow(*self->owner, navigation_action(action));
    }
    return nullptr;
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<impl_t*>(data);
    if (!self->navigation) {
      return;
    }
    const char* uri = webkit_web_view_get_uri(view);
    const std::string url = uri != nullptr ? uri : "";
    if (event == WEBKIT_LOAD_STARTED) {
      self->navigation->didStartProvisionalNavigation(
          *self->owner, self->pending_url.empty() ? url : self->pending_url);
    } else if (event == WEBKIT_LOAD_FINISHED) {
      self->pending_url.clear();
      self->navigation->didFinishNavigation(*self->owner, url);
    }
  }

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                 gpointer data) {
    auto* self = static_cast<impl_t*>(data);
    self->pending_url.clear();
    if (self->navigation) {
      self->navigation->didFailNavigation(*self->owner, uri != nullptr ? uri : "",
                                          error != nullptr && error->message != nullptr
                                              ? error->message
                                              : "load failed");
    }
    return FALSE;
  }
};

WKWebView::WKWebView(WKWebViewConfiguration configuration) : m_impl(std::make_unique<impl_t>()) {
  auto& impl = *m_impl;
  impl.owner = this;
  impl.configuration = std::move(configuration);
  for (const auto& [scheme, handler] : impl.configuration.urlSchemeHandlers) {
    macsim::webkit::ensure_scheme(scheme);
  }

  impl.content = webkit_user_content_manager_new();
  for (const auto& script : impl.configuration.userContentController.userScripts()) {
    const auto frames = script.forMainFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                                : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES;
    const auto time = script.injectionTime == WKUserScriptInjectionTime::AtDocumentStart
                          ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                          : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END;
    WebKitUserScript* user_script =
        script.world.isPageWorld()
            ? webkit_user_script_new(script.source.c_str(), frames, time, nullptr, nullptr)
            : webkit_user_script_new_for_world(script.source.c_str(), frames, time,
                                               script.world.name.c_str(), nullptr, nullptr);
    webkit_user_content_manager_add_script(impl.content, user_script);
    webkit_user_script_unref(user_script);
  }
  for (const auto& entry : impl.configuration.userContentController.handlers()) {
    impl.bindings.push_back({entry.handler, entry.name});
    const std::string signal = "script-message-with-reply-received::" + entry.name;
    g_signal_connect(impl.content, signal.c_str(), G_CALLBACK(on_script_message),
                     &impl.bindings.back());
    webkit_user_content_manager_register_script_message_handler_with_reply(
        impl.content, entry.name.c_str(),
        entry.world.isPageWorld() ? nullptr : entry.world.name.c_str());
  }

  impl.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                           macsim::webkit::shared_context(),
                                           "user-content-manager", impl.content, nullptr));
  g_object_ref_sink(impl.view);
  if (macsim::webkit::draws_on_cpu()) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(impl.view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  g_signal_connect(impl.view, "decide-policy", G_CALLBACK(impl_t::on_decide_policy), &impl);
  g_signal_connect(impl.view, "create", G_CALLBACK(impl_t::on_create), &impl);
  g_signal_connect(impl.view, "load-changed", G_CALLBACK(impl_t::on_load_changed), &impl);
  g_signal_connect(impl.view, "load-failed", G_CALLBACK(impl_t::on_load_failed), &impl);
  macsim::webkit::add_view(impl.view, this, &impl.configuration);
}

WKWebView::~WKWebView() {
  auto& impl = *m_impl;
  macsim::webkit::remove_view(impl.view);
  g_signal_handlers_disconnect_by_data(impl.view, &impl);
  for (auto& binding : impl.bindings) {
    g_signal_handlers_disconnect_by_data(impl.content, &binding);
  }
  // The view may still sit in a window that is going away; stop what it does first.
  webkit_web_view_stop_loading(impl.view);
  g_object_unref(impl.view);
  g_object_unref(impl.content);
}

void WKWebView::loadURL(const std::string& url) {
  webkit_web_view_load_uri(m_impl->view, url.c_str());
}

std::string WKWebView::URL() const {
  const char* uri = webkit_web_view_get_uri(m_impl->view);
  return uri != nullptr ? uri : "";
}

void WKWebView::evaluateJavaScript(const std::string& script, WKJavaScriptCompletion completion) {
  auto* job = new completion_t{std::move(completion), false};
  webkit_web_view_evaluate_javascript(m_impl->view, script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, on_script_done, job);
}

void WKWebView::callAsyncJavaScript(const std::string& body, WKJavaScriptCompletion completion) {
  auto* job = new completion_t{std::move(completion), true};
  webkit_web_view_call_async_javascript_function(m_impl->view, body.c_str(),
                                                 static_cast<gssize>(body.size()), nullptr,
                                                 nullptr, nullptr, nullptr, on_script_done, job);
}

void WKWebView::setNavigationDelegate(std::shared_ptr<WKNavigationDelegate> delegate) {
  m_impl->navigation = std::move(delegate);
}

void WKWebView::setUIDelegate(std::shared_ptr<WKUIDelegate> delegate) {
  m_impl->ui = std::move(delegate);
}

void WKWebView::setDrawsBackground(bool draws) {
  GdkRGBA colour{1.0, 1.0, 1.0, draws ? 1.0 : 0.0};
  webkit_web_view_set_background_color(m_impl->view, &colour);
}

void* WKWebView::nativeView() const {
  return m_impl->view;
}
