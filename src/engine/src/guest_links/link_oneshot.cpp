#include "guest_links/link_oneshot.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "core/log_text.h"
#include "core/logging.h"
#include "guest/link_addresses.h"
#include "guest_links/child_process.h"
#include "guest_links/detail/link_oneshot.h"
#include "guest_links/link_supervisor.h"

namespace link_client {

namespace {

using namespace std::literals;

// Below the link client's own 30 s for an enrolment, so its answer is the one reported.
constexpr auto enroll_timeout = 20s;
constexpr auto attest_timeout = 10s;
// A child that closed its output gets this long to exit before it is killed.
constexpr auto exit_grace = 2s;
constexpr std::size_t max_token = 128;
constexpr std::size_t max_key_type = 8;
constexpr std::size_t max_authority = 255;
constexpr std::size_t max_code = 64;

const char* const invalid_code_message =
    "Enter the code exactly as shown, for example ABCDE-FGHJK.";
const char* const invalid_request_message =
    "device_key and nonce must be base64url (device_key may start with a key type such as "
    "p256:), at most 128 characters.";
const char* const not_configured_message = "Set the link server address first.";
const char* const not_enrolled_message = "This computer is not enrolled with the link server.";
const char* const missing_client_message =
    "tallowfen-link-client is not installed next to the engine.";
const char* const start_failed_prefix = "Could not start the link client: ";

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool path_present(const std::filesystem::path& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::exists(path, ec);
}

std::string answer_member(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

template <typename result_t> result_t failure(std::string error, std::string message) {
  result_t result;
  result.error = std::move(error);
  result.message = std::move(message);
  return result;
}

// The child's last line that is neither empty nor a lone carriage return, read to the end of
// its output on a thread of its own, so the caller can give up after its time-out.
class answer_reader_t {
public:
  answer_reader_t(int fd, std::shared_ptr<util::wait_clock_t> clock) : clock_{std::move(clock)} {
    thread_ = std::thread{[this, fd] {
      links::read_lines(fd, [this](std::string_view line) {
        if (!line.empty() && line != "\r") {
          std::lock_guard lock{mutex_};
          answer_ = line;
        }
      });
      {
        std::lock_guard lock{mutex_};
        done_ = true;
      }
      changed_.notify_all();
    }};
  }
  ~answer_reader_t() { join(); }
  answer_reader_t(const answer_reader_t&) = delete;
  answer_reader_t& operator=(const answer_reader_t&) = delete;

  // True when the output ended within the time.
  bool wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock{mutex_};
    return clock_->wait_until(lock, changed_, clock_->now() + timeout, [this] { return done_; });
  }
  void join() {
    if (thread_.joinable()) {
      thread_.join();
    }
  }
  std::string answer() {
    std::lock_guard lock{mutex_};
    return answer_;
  }

private:
  std::shared_ptr<util::wait_clock_t> clock_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string answer_;
  bool done_ = false;
  std::thread thread_;
};

// The child's exit once its output has ended, killing one that lingers. A signal's number
// stands for the exit code.
int exit_code_of(links::child_process_t& child) {
  const auto until = std::chrono::steady_clock::now() + exit_grace;
  while (child.running() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  child.kill();
  return child.wait().code;
}

// Runs the child to its answer: the answer and exit code, or nothing on time-out (the child
// is then killed). Throws what the thread or pipe facility throws.
std::optional<std::pair<std::string, int>>
run_to_answer(links::child_process_t& child, const std::shared_ptr<util::wait_clock_t>& clock,
              std::chrono::milliseconds timeout) {
  answer_reader_t reader{child.stdout_fd(), clock};
  if (!reader.wait(timeout)) {
    child.kill();
    child.wait();
    reader.join();
    return std::nullopt;
  }
  reader.join();
  const int code = exit_code_of(child);
  return std::pair{reader.answer(), code};
}

} // namespace

bool is_attest_token(std::string_view text) {
  while (!text.empty() && text.back() == '=') {
    text.remove_suffix(1);
  }
  if (text.empty() || text.size() > max_token) {
    return false;
  }
  for (char c : text) {
    if (!is_ascii_alnum(c) && c != '_' && c != '-') {
      return false;
    }
  }
  return true;
}

bool is_device_key(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) {
    return is_attest_token(text);
  }
  const auto type = text.substr(0, colon);
  if (type.empty() || type.size() > max_key_type || text.size() > max_token) {
    return false;
  }
  for (char c : type) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
      return false;
    }
  }
  return is_attest_token(text.substr(colon + 1));
}

enroll_result_t parse_enroll(std::string_view output, int exit_code) {
  const auto doc = nlohmann::json::parse(output, nullptr, false);
  const auto ok = doc.is_object() ? doc.find("ok") : doc.end();
  if (!doc.is_object() || ok == doc.end() || !ok->is_boolean()) {
    return failure<enroll_result_t>("unexpected_output",
                                    "The link client did not report a result (exit code " +
                                        std::to_string(exit_code) + ").");
  }
  enroll_result_t result;
  // A child that failed is not believed when its answer says otherwise.
  result.ok = exit_code == 0 && ok->get<bool>();
  if (result.ok) {
    result.host = answer_member(doc, "host");
    result.label = answer_member(doc, "label");
    result.public_url = answer_member(doc, "public_url");
  } else {
    result.error = answer_member(doc, "error");
    if (result.error.empty()) {
      result.error = "failed";
    }
    result.message = answer_member(doc, "message");
  }
  return result;
}

attest_result_t parse_attest(std::string_view output, int exit_code) {
  const auto doc = nlohmann::json::parse(output, nullptr, false);
  if (exit_code == 0 && doc.is_object()) {
    const auto signature = doc.find("signature");
    if (signature != doc.end() && signature->is_string() &&
        is_attest_token(signature->get_ref<const std::string&>())) {
      attest_result_t result;
      result.ok = true;
      result.signature = signature->get<std::string>();
      return result;
    }
  }
  return failure<attest_result_t>("attest_failed",
                                  "The link client could not sign for this device (exit code " +
                                      std::to_string(exit_code) + ").");
}

namespace detail {

enroll_result_t enroll(const oneshot_setup_t& setup, std::string_view code) {
  bool code_ok = !code.empty() && code.size() <= max_code;
  for (char c : code) {
    code_ok = code_ok && (is_ascii_alnum(c) || c == '-');
  }
  if (!code_ok) {
    return failure<enroll_result_t>("invalid_code", invalid_code_message);
  }
  const std::string server = config::webrtc.link_server_url;
  if (server.empty()) {
    return failure<enroll_result_t>("not_configured", not_configured_message);
  }
  if (!path_present(setup.program)) {
    return failure<enroll_result_t>("missing_client", missing_client_message);
  }
  enroll_result_t result;
  try {
    std::error_code ec;
    auto child = links::child_process_t::start(
        setup.program, {"enroll", "--server", server, "--key-file", config::webrtc.link_host_key},
        {.in = true, .out = true, .err = false}, ec);
    if (!child) {
      return failure<enroll_result_t>("start_failed", start_failed_prefix + ec.message());
    }
    // A child that does not read its input is no reason to fail here: its answer tells.
    child->write(std::string{code} + "\n");
    child->close_stdin();
    const auto answer = run_to_answer(*child, setup.clock, enroll_timeout);
    if (!answer) {
      return failure<enroll_result_t>("timeout", "The link server did not answer in time.");
    }
    result = parse_enroll(answer->first, answer->second);
  } catch (const std::exception& e) {
    return failure<enroll_result_t>("start_failed", start_failed_prefix + std::string{e.what()});
  }
  if (result.ok) {
    TF_LOG(info) << "Kestrove link: enrolled as " << logging::escaped(result.host) << " ("
                 << logging::escaped(result.public_url) << ")";
    if (setup.wake) {
      setup.wake();
    }
  }
  return result;
}

attest_result_t attest_device(const oneshot_setup_t& setup, std::string_view device_key,
                              std::string_view nonce, std::string_view authority) {
  if (!is_device_key(device_key) || !is_attest_token(nonce) || authority.size() > max_authority) {
    return failure<attest_result_t>("invalid_request", invalid_request_message);
  }
  const std::string server = config::webrtc.link_server_url;
  const auto server_auth = server.empty() ? std::nullopt : server_authority(server);
  if (!server_auth) {
    return failure<attest_result_t>("not_configured", not_configured_message);
  }
  if (!authority.empty() && normalize_authority(authority) != *server_auth) {
    return failure<attest_result_t>("wrong_authority",
                                    "This computer is enrolled with " + *server_auth + ".");
  }
  const status_t status = setup.status ? setup.status() : status_t{};
  if (status.state == state_e::disabled || status.state == state_e::not_enrolled ||
      status.state == state_e::rejected) {
    return failure<attest_result_t>("not_enrolled", not_enrolled_message);
  }
  if (status.host.empty()) {
    return failure<attest_result_t>("not_connected",
                                    "This computer has not reached the link server yet.");
  }
  if (!path_present(setup.program)) {
    return failure<attest_result_t>("missing_client", missing_client_message);
  }
  const std::string key_file = config::webrtc.link_host_key;
  if (!path_present(key_file)) {
    return failure<attest_result_t>("not_enrolled", not_enrolled_message);
  }
  attest_result_t result;
  try {
    std::error_code ec;
    auto child = links::child_process_t::start(
        setup.program,
        {"attest-device", "--key-file=" + key_file, "--computer=" + status.host,
         "--device-key=" + std::string{device_key}, "--nonce=" + std::string{nonce},
         "--authority=" + *server_auth},
        {.in = false, .out = true, .err = false}, ec);
    if (!child) {
      return failure<attest_result_t>("start_failed", start_failed_prefix + ec.message());
    }
    const auto answer = run_to_answer(*child, setup.clock, attest_timeout);
    if (!answer) {
      return failure<attest_result_t>("timeout", "The link client did not answer in time.");
    }
    result = parse_attest(answer->first, answer->second);
  } catch (const std::exception& e) {
    return failure<attest_result_t>("start_failed", start_failed_prefix + std::string{e.what()});
  }
  if (result.ok) {
    result.computer = status.host;
    TF_LOG(info) << "Kestrove link: this computer (" << status.host
                 << ") vouched for the app's device";
  } else {
    TF_LOG(warning) << "Kestrove link: attest-device failed: " << result.message;
  }
  return result;
}

} // namespace detail

enroll_result_t enroll(std::string_view code) {
  return detail::enroll({client_path(), status, wake, util::steady_wait_clock()}, code);
}

attest_result_t attest_device(std::string_view device_key, std::string_view nonce,
                              std::string_view authority) {
  return detail::attest_device({client_path(), status, wake, util::steady_wait_clock()}, device_key,
                               nonce, authority);
}

} // namespace link_client
