#include "TCC/permission_store.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {
using macsim::tcc::state_e;

class permission_store : public ::testing::Test {
protected:
  void TearDown() override {
    macsim::tcc::reset();
    unsetenv(macsim::tcc::environment_variable);
    unsetenv(macsim::tcc::file_variable);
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

TEST_F(permission_store, file_layer_wins_over_the_environment_and_is_reread) {
  namespace fs = std::filesystem;
  auto path = fs::temp_directory_path() / ("tcc-" + std::to_string(::getpid()) + ".txt");
  {
    std::ofstream out{path};
    out << "screen=denied\nmicrophone=restricted\n";
  }
  setenv(macsim::tcc::environment_variable, "screen=granted accessibility=denied", 1);
  setenv(macsim::tcc::file_variable, path.c_str(), 1);
  EXPECT_EQ(macsim::tcc::get("screen"), state_e::denied);
  EXPECT_EQ(macsim::tcc::get("microphone"), state_e::restricted);
  EXPECT_EQ(macsim::tcc::get("accessibility"), state_e::denied); // from the environment

  // Another process flips a switch: seen on the next query.
  {
    std::ofstream out{path, std::ios::trunc};
    out << "screen=granted\n";
  }
  EXPECT_EQ(macsim::tcc::get("screen"), state_e::granted);

  // A change made here goes into the file and keeps the other entries.
  macsim::tcc::set("accessibility", state_e::granted);
  macsim::tcc::set("screen", state_e::not_determined);
  std::ifstream in{path};
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "screen=not_determined\naccessibility=granted\n");
  fs::remove(path);
}

TEST_F(permission_store, prompt_is_counted_and_applies_only_an_undecided_scripted_answer) {
  setenv(macsim::tcc::environment_variable, "screen=not_determined microphone=denied", 1);
  // Dismissed: nothing changes.
  EXPECT_EQ(macsim::tcc::prompt("screen"), state_e::not_determined);
  macsim::tcc::set_prompt_answer("screen", state_e::granted);
  macsim::tcc::set_prompt_answer("microphone", state_e::granted);
  EXPECT_EQ(macsim::tcc::prompt("screen"), state_e::granted);
  EXPECT_EQ(macsim::tcc::get("screen"), state_e::granted);
  // A decided user is not asked again by the system.
  EXPECT_EQ(macsim::tcc::prompt("microphone"), state_e::denied);
  EXPECT_EQ(macsim::tcc::prompt_count("screen"), 2);
  EXPECT_EQ(macsim::tcc::prompt_count("microphone"), 1);
  EXPECT_EQ(macsim::tcc::prompt_count("camera"), 0);
}

} // namespace
