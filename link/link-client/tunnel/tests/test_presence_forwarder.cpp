// The presence forwarder of one tunnel, over an in-memory tunnel: what it sends, and what
// ends it.

#include <gtest/gtest.h>

#include <thread>

#include "link_proto/mux.h"
#include "link_proto_testing/memory_transport.h"
#include "link_proto_testing/virtual_clock.h"
#include "tunnel/presence_forwarder.h"

namespace {

using namespace link_client::tunnel;
namespace mux = link_proto::mux;

class presence_forwarder_test : public ::testing::Test {
protected:
  // The payload of the next Meta frame the link server's end receives; other frames skipped.
  std::string next_meta() {
    for (;;) {
      const auto received = remote_->receive();
      if (received.status != link_proto::receive_result_t::status_e::message) {
        ADD_FAILURE() << "the tunnel ended before a Meta frame";
        return {};
      }
      auto frame = mux::decode_frame(*received.message.data);
      if (frame.ok() && std::holds_alternative<mux::meta_t>(frame.get())) {
        const auto payload = std::get<mux::meta_t>(frame.get()).payload.span();
        return {payload.begin(), payload.end()};
      }
    }
  }

  std::pair<std::shared_ptr<link_proto::testing::memory_end_t>,
            std::shared_ptr<link_proto::testing::memory_end_t>>
      ends_ = link_proto::testing::memory_transport_pair();
  std::shared_ptr<link_proto::testing::memory_end_t> remote_ = ends_.second;
  mux::mux_t mux_{ends_.first, mux::mux_config_t{}, nullptr,
                  std::make_shared<link_proto::testing::virtual_clock_t>()};
  std::shared_ptr<presence_cell_t> cell_ = std::make_shared<presence_cell_t>();
  std::optional<presence_writer_t> writer_{presence_writer_t(cell_)};
};

TEST_F(presence_forwarder_test, sends_the_current_message_then_each_change_until_the_writer_goes) {
  writer_->offer({'{', '1', '}'});
  std::jthread forwarder([&](std::stop_token stop) { forward_presence(*cell_, mux_, stop); });
  EXPECT_EQ(next_meta(), "{1}");
  writer_->offer({'{', '1', '}'}); // the same: nothing to send
  writer_->offer({'{', '2', '}'});
  EXPECT_EQ(next_meta(), "{2}");
  writer_.reset();
  // Ends by itself once the writer is gone.
  forwarder.join();
}

TEST_F(presence_forwarder_test, a_message_too_large_for_a_meta_frame_ends_it_without_a_frame) {
  writer_->offer(presence_bytes_t(mux::MAX_DATA + 1, 'x'));
  std::jthread forwarder([&](std::stop_token stop) { forward_presence(*cell_, mux_, stop); });
  forwarder.join();
  // Later messages are not sent on this tunnel: the first Meta frame is this one.
  writer_->offer({'{', '}'});
  ASSERT_TRUE(mux_.send_meta(mux::bytes_t(std::vector<std::uint8_t>{'[', ']'})));
  EXPECT_EQ(next_meta(), "[]");
}

TEST_F(presence_forwarder_test, the_largest_meta_payload_is_sent) {
  writer_->offer(presence_bytes_t(mux::MAX_DATA, 'x'));
  std::jthread forwarder([&](std::stop_token stop) { forward_presence(*cell_, mux_, stop); });
  EXPECT_EQ(next_meta(), std::string(mux::MAX_DATA, 'x'));
}

} // namespace
