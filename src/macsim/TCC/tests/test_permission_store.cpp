#include "TCC/permission_store.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace {
using macsim::tcc::state_e;

class permission_store : public ::testing::Test {
protected:
  void TearDown() override {
    macsim::tcc::reset();
    unsetenv(macsim::tcc::environment_variable);
  }
};

TEST_F(permission_store, unscripted_services_are_granted) {
  unsetenv(macsim::tcc::environment_variable);
  EXPECT_EQ(macsim::tcc::get("screen"), state_e::granted);
  EXPECT_EQ(macsim::tcc::get("microphone"), state_e::granted);
}

TEST_F(permission_store, environment_scripts_each_service) {
  setenv(macsim::tcc::environment_variable,
         "screen=denied; microphone=not_determined,,bogus accessibility=granted screen2=denied", 1);
  EXPECT_EQ(macsim::tcc::get("screen"), state_e::denied);
  EXPECT_EQ(macsim::tcc::get("microphone"), state_e::not_determined);
  EXPECT_EQ(macsim::tcc::get("accessibility"), state_e::granted);
  // A service whose name is a prefix of another is not confused with it.
  EXPECT_EQ(macsim::tcc::get("screen2"), state_e::denied);
  EXPECT_EQ(macsim::tcc::get("scree"), state_e::granted);
}

TEST_F(permission_store, unknown_state_leaves_the_default_and_last_entry_wins) {
  setenv(macsim::tcc::environment_variable, "screen=maybe", 1);
  EXPECT_EQ(macsim::tcc::get("screen"), state_e::granted);
  setenv(macsim::tcc::environment_variable, "screen=denied,screen=granted", 1);
  EXPECT_EQ(macsim::tcc::get("screen"), state_e::granted);
}

TEST_F(permission_store, answer_in_process_wins_until_reset) {
  setenv(macsim::tcc::environment_variable, "screen=denied", 1);
  macsim::tcc::set("screen", state_e::granted);
  EXPECT_EQ(macsim::tcc::get("screen"), state_e::granted);
  macsim::tcc::reset();
  EXPECT_EQ(macsim::tcc::get("screen"), state_e::denied);
}

} // namespace
