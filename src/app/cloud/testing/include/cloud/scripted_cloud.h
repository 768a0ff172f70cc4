#pragma once
// A scripted cloud for tests: installed as a client's transport, it records every request
// (method, path, body, step-up action, whether it carried a session) and answers each
// "METHOD path" from its script, a queue per key whose last answer repeats. An unscripted
// request gets the cloud's 404.

#include "cloud/cloud.h"

#include <nlohmann/json.hpp>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace cloudtest {

using Answer = std::variant<cloud::Reply, cloud::CloudError>;

// A 200 reply with `body` as its JSON.
inline Answer ok(const nlohmann::json& body = nlohmann::json::object()) {
  return cloud::Reply{200, body.dump()};
}
// A reply with this status and the cloud's error body.
inline Answer refused(int status, const std::string& code, const std::string& message,
                      nlohmann::json extra = nlohmann::json::object()) {
  extra["error"] = code;
  extra["message"] = message;
  return cloud::Reply{status, extra.dump()};
}
inline cloud::CloudError error(std::string code, std::string message) {
  return {std::move(code), std::move(message), "null"};
}

// A transport made of a function that answers a request with JSON text (a 200) or an error.
template <typename Fn> cloud::Cloud::Transport text_transport(Fn fn) {
  return [fn = std::move(fn)](const cloud::Request& request) -> Answer {
    std::variant<std::string, cloud::CloudError> answer = fn(request);
    if (auto* error = std::get_if<cloud::CloudError>(&answer)) {
      return std::move(*error);
    }
    return cloud::Reply{200, std::get<std::string>(std::move(answer))};
  };
}

struct Call {
  std::string method;
  std::string path;
  nlohmann::json body; // null without one
  std::string action;  // empty without a proof
  bool session = true;
  std::string key() const { return method + " " + path; }
};

class ScriptedCloud {
public:
  void install(cloud::Cloud& client) {
    client.set_transport([this](const cloud::Request& request) { return answer(request); });
  }
  // Adds answers for "METHOD path", in the order they are given out.
  void script(const std::string& key, Answer answer) {
    std::lock_guard lock{m_mutex};
    m_script[key].push_back(std::move(answer));
  }
  // Runs `fn` with each request after it is recorded and before it is answered, outside the
  // script's lock: a test changes the client here, or holds the answer back.
  void before_answer(std::function<void(const cloud::Request&)> fn) {
    std::lock_guard lock{m_mutex};
    m_before = std::move(fn);
  }
  void clear() {
    std::lock_guard lock{m_mutex};
    m_script.clear();
    m_calls.clear();
  }
  std::vector<Call> calls() const {
    std::lock_guard lock{m_mutex};
    return m_calls;
  }
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    for (const auto& call : calls()) {
      out.push_back(call.key());
    }
    return out;
  }
  // The calls to "METHOD path".
  std::vector<Call> calls_to(const std::string& key) const {
    std::vector<Call> out;
    for (const auto& call : calls()) {
      if (call.key() == key) {
        out.push_back(call);
      }
    }
    return out;
  }

private:
  Answer answer(const cloud::Request& request) {
    std::function<void(const cloud::Request&)> before;
    {
      std::lock_guard lock{m_mutex};
      Call call{request.method, request.path, nullptr, request.action, request.session};
      if (request.body_json) {
        call.body = nlohmann::json::parse(*request.body_json, nullptr, false);
      }
      m_calls.push_back(std::move(call));
      before = m_before;
    }
    if (before) {
      before(request);
    }
    std::lock_guard lock{m_mutex};
    const auto key = request.method + " " + request.path;
    const auto it = m_script.find(key);
    if (it == m_script.end() || it->second.empty()) {
      return refused(404, "not_found", "Not found.");
    }
    Answer out = it->second.front();
    if (it->second.size() > 1) {
      it->second.pop_front();
    }
    return out;
  }

  mutable std::mutex m_mutex;
  std::map<std::string, std::deque<Answer>> m_script;
  std::vector<Call> m_calls;
  std::function<void(const cloud::Request&)> m_before;
};

} // namespace cloudtest
