#pragma once
// A host key, the suite's fake link server with its test CA trusted as the system's root
// store would be, and the tunnel keeper run on a thread with clocks the test moves.
//
// The link TLS settings are built once per process, as in the program. Each fake's CA goes into
// one root folder that every case names before it runs, so cases may share a process (as the
// shuffled run does) in any order.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "link_proto/auth.h"
#include "link_proto_testing/virtual_clock.h"
#include "link_server.h"
#include "log_recorder.h"
#include "tunnel/keeper.h"
#include "tunnel/tunnel_url.h"

// Fatal when the fake does not come up: nothing after it could pass.
#define START_SERVER(...) ASSERT_NO_FATAL_FAILURE(start_server(__VA_ARGS__))

namespace tunnel_test {

using namespace std::chrono_literals;

class event_recorder_t {
public:
  link_client::tunnel::event_sink_fn sink();
  std::vector<link_client::tunnel::link_status_event_t> events() const;
  std::vector<std::string> lines() const;
  // Waits until there are at least `count` events.
  bool wait_count(std::size_t count, std::chrono::seconds timeout = 60s) const;

private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_added;
  std::vector<link_client::tunnel::link_status_event_t> m_events;
};

class tunnel_test_t : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the fake with the script; this computer's key is known to it unless the script
  // names the known keys itself.
  void start_server(nlohmann::json script);
  link_client::tunnel::tunnel_url_t url() const;
  std::string key_text() const;

  // Runs keep_tunnel on a thread with the virtual clocks.
  void start_keeper(std::shared_ptr<const link_client::tunnel::presence_cell_t> presence = nullptr);
  // The keeper's status once it has ended by itself.
  int keeper_status();
  // The disconnected event at `index`, waited for.
  link_client::tunnel::disconnected_event_t disconnected(std::size_t index);
  // Moves the keeper's clock past the retry delay it is sleeping in.
  void pass_delay(const link_client::tunnel::disconnected_event_t& event);

  test::temp_dir_t dir_;
  std::optional<link_proto::auth::host_key_t> key_;
  test::link_server_t server_;
  log_recorder_t log_;
  event_recorder_t events_;
  std::shared_ptr<link_proto::testing::virtual_clock_t> clock_ =
      std::make_shared<link_proto::testing::virtual_clock_t>();
  std::shared_ptr<link_proto::testing::virtual_clock_t> mux_clock_ =
      std::make_shared<link_proto::testing::virtual_clock_t>();
  std::stop_source stop_;
  std::thread keeper_;
  std::mutex status_mutex_;
  std::condition_variable status_set_;
  std::optional<int> status_;
};

} // namespace tunnel_test
