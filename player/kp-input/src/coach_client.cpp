#include "kp_input/handler.h"

#include <kp_coach/client.h>

namespace kp_input::handler {
namespace {

class CoachLink final : public CoachClient {
public:
  explicit CoachLink(std::shared_ptr<kp_coach::client::Client> client) : client_{std::move(client)} {}
  bool owns_mouse() override { return client_->owns_mouse(); }
  void set_relative_capture(bool on) override { client_->set_relative_capture(on); }

private:
  std::shared_ptr<kp_coach::client::Client> client_;
};

} // namespace

std::unique_ptr<CoachClient> coach_client(std::shared_ptr<kp_coach::client::Client> client) {
  if (!client) {
    return nullptr;
  }
  return std::make_unique<CoachLink>(std::move(client));
}

} // namespace kp_input::handler
