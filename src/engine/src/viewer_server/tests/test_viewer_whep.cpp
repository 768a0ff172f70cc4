// The WHEP routes on a server of one I/O thread, in the browser-room namespace (the program runs
// under run_in_room_netns.sh, so the peer connections gather on its addresses only), against a
// host made ready as the engine makes it. Admission waits on the manager's lock while the test
// holds it: the I/O thread still answers other requests meanwhile, and the offer is answered
// once the lock is free. Offers that come at once, with DELETEs beside them, each end as they
// should.

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/file_handler.h"
#include "eventually.h"
#include "net/http_server.h"
#include "testing/http_call.h"
#include "testing/log_capture.h"
#include "testing/media_leak_suppressions.h"
#include "viewer_server/tests/viewer_admit_support.h"
#include "viewer_record/viewer_record.h"
#include "viewer_server/viewer_server.h"
#include "viewer_server/viewer_whep.h"

namespace {

using viewer_test::host_fixture_t;

const auto* const host = ::testing::AddGlobalTestEnvironment(new viewer_test::host_environment_t);

using test::http_answer_t;
using test::http_call;

class viewer_whep : public host_fixture_t {
protected:
  void SetUp() override {
    host_fixture_t::SetUp();
    offer_ = file_handler::read_file(std::string{TF_SOURCE_DIR} +
                                     "/src/engine/src/viewer_server/tests/offers/sendrecv.sdp");
    ASSERT_FALSE(offer_.empty());
    http_server::options_t options;
    options.address = "127.0.0.1";
    options.io_threads = 1;
    auto [server, error] = http_server::server_t::create(options);
    ASSERT_TRUE(server) << error;
    server_ = std::move(server);
    webrtc_viewer::register_default_routes(*server_);
    webrtc_viewer::register_whep_routes(*server_);
    ASSERT_EQ(server_->bind(), "");
    base_ = "http://127.0.0.1:" + std::to_string(server_->port());
    thread_ = std::thread{[this] { server_->run(); }};
  }

  void TearDown() override {
    if (server_) {
      server_->stop();
    }
    if (thread_.joinable()) {
      thread_.join();
    }
    webrtc_viewer::drain_whep_workers();
    host_fixture_t::TearDown();
  }

  http_answer_t post(const std::string& token, const std::string& guest) {
    beat();
    return http_call("POST", base_ + "/whep",
                {"Authorization: Bearer " + token, "Content-Type: application/sdp",
                 "X-Guest-Id: " + guest},
                offer_);
  }

  std::string offer_;
  std::unique_ptr<http_server::server_t> server_;
  std::thread thread_;
  std::string base_;
};

TEST_F(viewer_whep, AdmissionWaitingOnTheManagerLeavesTheIoThreadServing) {
  const auto invite = make_invite(4);
  const auto guest = make_guest(invite);
  test::log_capture_t log;
  std::future<http_answer_t> offered;
  {
    std::unique_lock held{webrtc_viewer::manager().mutex};
    offered = std::async(std::launch::async, [&] { return post(invite.token, guest); });
    // The handler has taken the offer; admission now waits for the lock held here.
    ASSERT_TRUE(tf::testsupport::eventually([&] { return log.count("bytes taken for admission") == 1; }));
    const auto beside = http_call("GET", base_ + "/nothing");
    EXPECT_EQ(beside.status, 404);
    EXPECT_EQ(beside.body, "Not Found");
  }
  const auto answered = offered.get();
  EXPECT_EQ(answered.status, 201) << answered.body;
  EXPECT_EQ(answered.header("location").rfind("whep/", 0), 0u) << answered.header("location");
  EXPECT_EQ(table_size(), 1u);
}

TEST_F(viewer_whep, OffersAtOnceWithDeletesBesideThemEachEndAsTheyShould) {
  const auto invite = make_invite(8);
  std::vector<std::string> guests;
  for (int i = 0; i < 4; ++i) {
    guests.push_back(make_guest(invite));
  }
  std::vector<std::future<http_answer_t>> offers;
  for (const auto& guest : guests) {
    offers.push_back(std::async(std::launch::async, [&, guest] { return post(invite.token, guest); }));
  }
  // Deletes of sessions nobody has, while the offers are answered.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(http_call("DELETE", base_ + "/whep/" + std::string(32, 'a')).status, 404);
  }
  std::vector<std::string> resources;
  for (auto& offered : offers) {
    const auto answered = offered.get();
    ASSERT_EQ(answered.status, 201) << answered.body;
    resources.push_back(answered.header("location"));
  }
  EXPECT_EQ(table_size(), guests.size());
  EXPECT_EQ(active(invite), 4);
  for (const auto& resource : resources) {
    EXPECT_EQ(http_call("DELETE", base_ + "/" + resource).status, 200) << resource;
    const auto id = resource.substr(5);
    auto& manager = webrtc_viewer::manager();
    std::lock_guard lg{manager.mutex};
    ASSERT_TRUE(manager.viewers.contains(id));
    EXPECT_TRUE(manager.viewers.at(id)->supervision.closing.load());
  }
}

} // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(TF_UNDER_ADDRESS_SANITIZER)
// The media libraries' own allocations; defined here in full, in place of the support
// library's.
extern "C" const char* __lsan_default_suppressions() {
  return tf_testing::media_leak_suppressions;
}
#endif
