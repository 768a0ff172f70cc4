#pragma once
// Start-up and notification helpers whose targets live in other modules: set-up binds them
// (the cloud client, the shell state, the main window); tests bind fakes.

#include <functional>
#include <string>

namespace core {

// ---- Answers from notifications -------------------------------------------------------------

enum class GuestRequest { waiting, control };

struct AnswerTargets {
  std::function<void()> show_main_window;
  // Starts a task of the async runtime.
  std::function<void(std::function<void()>)> spawn;
  // POSTs an empty JSON object to the cloud service at `path`: empty on success, else the
  // error.
  std::function<std::string(const std::string& path)> cloud_post_empty;
  // The shell's answer to a waiting guest / to a control request: empty on success.
  std::function<std::string(const std::string& guest_id, bool allow)> answer_guest;
  std::function<std::string(const std::string& guest_id, bool allow)> answer_control;
};

// For a room join request the cloud reported ("/rooms/<room>/guests/<guest>/"): 2 shows the
// main window, 1 admits and 0 rejects through the cloud.
std::function<void(int answer)> room_answer_handler(AnswerTargets targets, std::string path);
// For a guest who waits on this host or asks for control: 2 shows the main window, 1 allows,
// 0 refuses.
std::function<void(int answer)> guest_answer_handler(AnswerTargets targets, std::string guest_id,
                                                     GuestRequest request);

// ---- Mac hosting at launch ------------------------------------------------------------------

struct MacHostingStart {
  // Runs on a blocking worker; its outcome does not matter.
  std::function<void()> remove_old_launch_agent;
  // The stored preference, read under the shell state's lock.
  std::function<bool()> mac_host_enabled;
  // Turns hosting this Mac on as the owner would: empty on success, else the error.
  std::function<std::string()> set_mac_host_on;
};

// The task's steps; run it as a task of the async runtime.
void mac_hosting_start(const MacHostingStart& steps);

} // namespace core
