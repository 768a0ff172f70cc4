#pragma once
// A scripted cloud for tests: installed as a client's transport, it records every request
// (method, path, body, proven action and proof, whether it carried a session, its token) and
// answers each "METHOD path" from its script, a queue per key whose last answer repeats. An
// unscripted request gets the cloud's 404. Challenges are kept apart: POST
// /session/challenge answers a fresh valid nonce unless scripted, and is counted in
// challenges() rather than calls(). Installing holds a session token ("scripted-token") so
// that requests go out at once; a test of sign-in forgets it first.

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
// Challenges are answered here with a valid nonce, and a proven request reaches the function
// without its "proof" member: the function sees what the caller asked for. The client needs a
// held session (set_session) for its requests to go out without a sign-in.
template <typename Fn> cloud::Cloud::Transport text_transport(Fn fn) {
  return [fn = std::move(fn)](const cloud::Request& request) -> Answer {
    if (request.method == "POST" && request.path == "/session/challenge") {
      return cloud::Reply{200, R"({"nonce":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA","expires_in":60})"};
    }
    cloud::Request asked = request;
    if (!asked.action.empty() && asked.body_json) {
      auto body = nlohmann::json::parse(*asked.body_json, nullptr, false);
      if (body.is_object()) {
        body.erase("proof");
        asked.body_json = body.dump();
      }
    }
    std::variant<std::string, cloud::CloudError> answer = fn(asked);
    if (auto* error = std::get_if<cloud::CloudError>(&answer)) {
      return std::move(*error);
    }
    return cloud::Reply{200, std::get<std::string>(std::move(answer))};
  };
}

// A 200 /info document with these features.
inline Answer info(const std::vector<std::string>& features) {
  return ok({{"version", 1}, {"cloud_key", "scripted-cloud-key"},
             {"public_url", "https://cloud.example.org"}, {"features", features}});
}

struct Call {
  std::string method;
  std::string path;
  nlohmann::json body; // null without one; a proven body without its "proof"
  std::string action;  // empty without a proof
  bool session = true;
  std::string token;    // the bearer token sent
  nlohmann::json proof; // the proof the body carried, else null
  std::string key() const { return method + " " + path; }
};

class ScriptedCloud {
public:
  void install(cloud::Cloud& client) {
    client.set_transport([this](const cloud::Request& request) { return answer(request); });
    client.set_session("scripted-token", 1 << 30);
  }
  // The challenges asked for, answered or not.
  std::vector<std::string> challenges() const {
    std::lock_guard lock{m_mutex};
    return m_challenges;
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
    m_challenges.clear();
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
    const auto key = request.method + " " + request.path;
    if (key == "POST /session/challenge") {
      std::lock_guard lock{m_mutex};
      const auto it = m_script.find(key);
      const bool scripted = it != m_script.end() && !it->second.empty();
      // A fresh nonce each time: 32 bytes that differ per challenge.
      std::string nonce(43, 'A');
      const auto count = std::to_string(m_challenges.size());
      nonce.replace(0, count.size(), count);
      nonce.back() = 'A';
      m_challenges.push_back(nonce);
      if (!scripted) {
        return ok({{"nonce", nonce}, {"expires_in", 60}});
      }
      Answer out = it->second.front();
      if (it->second.size() > 1) {
        it->second.pop_front();
      }
      return out;
    }
    std::function<void(const cloud::Request&)> before;
    {
      std::lock_guard lock{m_mutex};
      Call call{request.method, request.path, nullptr, request.action, request.session,
                request.token, nullptr};
      if (request.body_json) {
        call.body = nlohmann::json::parse(*request.body_json, nullptr, false);
        if (!request.action.empty() && call.body.is_object() && call.body.contains("proof")) {
          call.proof = call.body["proof"];
          call.body.erase("proof");
        }
      }
      m_calls.push_back(std::move(call));
      before = m_before;
    }
    if (before) {
      before(request);
    }
    std::lock_guard lock{m_mutex};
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
  std::vector<std::string> m_challenges;
  std::function<void(const cloud::Request&)> m_before;
};

} // namespace cloudtest
