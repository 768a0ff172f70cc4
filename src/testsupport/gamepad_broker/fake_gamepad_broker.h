#pragma once
// A stand-in for the privileged gamepad broker daemon: it listens on a Unix stream socket,
// checks each peer's credentials, answers creation and input-report records, can send output
// reports to the engine and can misbehave on request. Its record layout is written out here
// byte by byte on purpose, independent of the engine's client.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test {

class fake_gamepad_broker_t {
public:
  static constexpr std::size_t record_size = 9412;

  enum class behaviour_e {
    normal,
    slow,         // answers after `delay`
    silent,       // never answers input reports
    short_record, // answers with half a record and then waits
    disconnect,   // hangs up on the next input report
    garbage,      // answers with a wrong version
  };

  struct created_t {
    std::uint32_t family = 0;
    std::uint32_t bus = 0;
    std::uint32_t vendor_id = 0;
    std::uint32_t product_id = 0;
    std::uint32_t version = 0;
    std::uint32_t input_report_id = 0;
    std::uint32_t input_report_size = 0;
    std::uint32_t output_report_size = 0;
    std::string name;
    std::string manufacturer;
    std::string identity;
    std::vector<std::uint8_t> descriptor;
    bool zero_fields_clean = true; // every byte that has no meaning was zero
  };

  // Binds `socket_path` (its folder must exist). Peers whose uid differs from `peer_uid`
  // are hung up on before any record is read.
  explicit fake_gamepad_broker_t(std::string socket_path, uid_t peer_uid = 0);
  ~fake_gamepad_broker_t();
  fake_gamepad_broker_t(const fake_gamepad_broker_t&) = delete;
  fake_gamepad_broker_t& operator=(const fake_gamepad_broker_t&) = delete;

  void set_behaviour(behaviour_e behaviour,
                     std::chrono::milliseconds delay = std::chrono::milliseconds{0});
  // The status and text of the answer to the next creations (0: success).
  void set_create_answer(std::uint32_t status, std::string text);

  // Sends one output report (kind 8) on the newest connection; false without one.
  bool send_output(const std::vector<std::uint8_t>& report);
  // Sends raw bytes on the newest connection.
  bool send_raw(const std::vector<std::uint8_t>& bytes);

  // Waits until the predicate over the observations holds, at most `timeout`.
  bool wait_for(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds{20});

  std::vector<created_t> created() const;
  std::vector<std::vector<std::uint8_t>> reports() const;
  int closes() const;
  int connections() const;
  int refused_peers() const;

private:
  void accept_loop();
  void serve(int fd);
  void answer(int fd, std::uint32_t status, const std::string& text);

  std::string path_;
  uid_t peer_uid_;
  int listener_ = -1;
  mutable std::mutex mutex_;
  std::mutex write_mutex_; // one whole record at a time on a socket
  std::condition_variable changed_;
  behaviour_e behaviour_ = behaviour_e::normal;
  std::chrono::milliseconds delay_{0};
  std::uint32_t create_status_ = 0;
  std::string create_text_;
  std::vector<created_t> created_;
  std::vector<std::vector<std::uint8_t>> reports_;
  int closes_ = 0;
  int connections_ = 0;
  int refused_ = 0;
  int newest_ = -1;
  std::vector<int> open_fds_;
  bool stopping_ = false;
  std::thread acceptor_;
  std::vector<std::thread> servers_;
};

} // namespace test
