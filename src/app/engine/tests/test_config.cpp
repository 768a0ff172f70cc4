// Where the app finds its engine: the configuration file and the environment, and the token
// file's form.

#include "engine/config.h"
#include "engine/engine.h"

#include "child_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

namespace {

namespace fs = std::filesystem;

const char* const variables[] = {"XDG_CONFIG_HOME",      "HOME",
                                 "TALLOWFEN_CONFIG_FILE", "TALLOWFEN_CERT_FILE",
                                 "TALLOWFEN_TOKEN_FILE",  "TALLOWFEN_ADMIN_PORT"};

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A private home and a clean environment for one case; the old values come back after it.
class EngineConfigTest : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* name : variables) {
      if (const char* value = std::getenv(name)) {
        m_saved[name] = value;
      }
      unsetenv(name);
    }
    setenv("HOME", m_home.path().c_str(), 1);
  }
  void TearDown() override {
    for (const char* name : variables) {
      unsetenv(name);
    }
    for (const auto& [name, value] : m_saved) {
      setenv(name.c_str(), value.c_str(), 1);
    }
  }
  fs::path engine_dir() const { return m_home.path() / ".config" / "brindlow"; }

  test::temp_dir_t m_home;
  std::map<std::string, std::string> m_saved;
};

TEST_F(EngineConfigTest, NothingThereGivesTheDefaultsInTheHomeFolder) {
  const auto config = host::read_engine_config();
  EXPECT_EQ(config.admin_port, 47990);
  EXPECT_EQ(config.cert_file, engine_dir() / "credentials" / "cacert.pem");
  EXPECT_EQ(config.token_file, engine_dir() / "app_token");
  EXPECT_FALSE(config.config_file);
  EXPECT_FALSE(config.found);
}

TEST_F(EngineConfigTest, PortLinesGiveTheAdministrationPort) {
  const struct {
    const char* text;
    int port;
  } cases[] = {
      {"port = 47000\n", 47001},
      {"port = +47000\n", 47001},
      {"port=65535\n", 65535},
      {"port = 70000\n", 47990},
      {"port = 47000 # x\n", 47001},
      {"port = 47000#x\n", 47001},
      {"port = 47\\#000\n", 47990},
      {"port = +\n", 47990},
      // The engine takes the first line of a name, a broken one too; one without a value
      // sets nothing.
      {"port = 47000\nport = 48000\n", 47001},
      {"port = 47000\nport = nine\n", 47001},
      {"port = nine\nport = 48000\n", 47990},
      {"port =\nport = 48000\n", 48001},
      {"port = # none\nport = 48000\n", 48001},
      {"# port = 40000\nPort = 40000\nport 40000\n", 47990},
      {"  port =   41000  \r\n", 41001},
  };
  for (const auto& c : cases) {
    write(engine_dir() / "brindlow.conf", c.text);
    const auto config = host::read_engine_config();
    EXPECT_EQ(config.admin_port, c.port) << c.text;
    EXPECT_EQ(config.config_file, engine_dir() / "brindlow.conf");
    EXPECT_TRUE(config.found);
  }
}

TEST_F(EngineConfigTest, TheEnvironmentOverridesAndEmptyValuesCountAsUnset) {
  write(engine_dir() / "brindlow.conf", "port = 47000\ncert = mine/cert.pem\ncert =\n");
  setenv("TALLOWFEN_ADMIN_PORT", "48000", 1);
  auto config = host::read_engine_config();
  EXPECT_EQ(config.admin_port, 48000);
  EXPECT_EQ(config.cert_file, engine_dir() / "mine" / "cert.pem");

  setenv("TALLOWFEN_ADMIN_PORT", "letters", 1);
  setenv("TALLOWFEN_CERT_FILE", "", 1);
  setenv("XDG_CONFIG_HOME", "", 1);
  config = host::read_engine_config();
  EXPECT_EQ(config.admin_port, 47001);
  EXPECT_EQ(config.cert_file, engine_dir() / "mine" / "cert.pem");

  write(engine_dir() / "brindlow.conf", "cert = /etc/elsewhere.pem\n");
  setenv("TALLOWFEN_TOKEN_FILE", "/run/token", 1);
  config = host::read_engine_config();
  EXPECT_EQ(config.cert_file, fs::path{"/etc/elsewhere.pem"});
  EXPECT_EQ(config.token_file, fs::path{"/run/token"});

  setenv("TALLOWFEN_CONFIG_FILE", (m_home.path() / "absent.conf").c_str(), 1);
  setenv("TALLOWFEN_CERT_FILE", "/x/cert.pem", 1);
  config = host::read_engine_config();
  EXPECT_EQ(config.config_file, m_home.path() / "absent.conf");
  EXPECT_EQ(config.admin_port, 47990);
  EXPECT_EQ(config.cert_file, fs::path{"/x/cert.pem"});
  EXPECT_TRUE(config.found);
}

TEST_F(EngineConfigTest, TheEnginesFolderIsUnderTheHomeFolderWhateverXdgConfigHomeSays) {
  // The engine reads only its folder under HOME: the app's link stays with it.
  test::temp_dir_t xdg;
  write(engine_dir() / "brindlow.conf", "port = 50000\n");
  setenv("XDG_CONFIG_HOME", xdg.path().c_str(), 1);
  EXPECT_EQ(host::read_engine_config().admin_port, 50001);

  write(xdg.path() / "brindlow" / "brindlow.conf", "port = 51000\n");
  const auto config = host::read_engine_config();
  EXPECT_EQ(config.admin_port, 50001);
  EXPECT_EQ(config.token_file, engine_dir() / "app_token");
  EXPECT_EQ(config.config_file, engine_dir() / "brindlow.conf");
}

TEST_F(EngineConfigTest, AHashInAValueIsWrittenEscaped) {
  write(engine_dir() / "brindlow.conf", "cert = keys\\#1/cert.pem # the second\ncert = other.pem\n");
  EXPECT_EQ(host::read_engine_config().cert_file, engine_dir() / "keys#1" / "cert.pem");
}

TEST_F(EngineConfigTest, ACertSettingHoldingPemTextIsTheCertificate) {
  const std::string pem = "-----BEGIN CERTIFICATE-----MIIB-----END CERTIFICATE-----";
  write(engine_dir() / "brindlow.conf", "cert = " + pem + "\n");
  const auto config = host::read_engine_config();
  EXPECT_EQ(config.cert_pem, pem);
  EXPECT_EQ(host::read_engine_certificate(config), pem);

  write(engine_dir() / "credentials" / "cacert.pem", "from the file");
  write(engine_dir() / "brindlow.conf", "cert = credentials/cacert.pem\n");
  EXPECT_EQ(host::read_engine_certificate(host::read_engine_config()), "from the file");
}

TEST(EngineToken, OnlySixtyFourHexDigitsAreAToken) {
  test::temp_dir_t dir;
  const std::string lower(64, 'a');
  const struct {
    std::string text;
    bool accepted;
  } cases[] = {
      {std::string(64, 'F') + "\n", true},
      {"  " + lower + "\t\n", true},
      {"0123456789abcdefABCDEF" + std::string(42, '9'), true},
      {std::string(63, 'a'), false},
      {std::string(65, 'a'), false},
      {std::string(63, 'a') + "g", false},
      {"", false},
      {std::string(32, 'a') + " " + std::string(32, 'a'), false},
  };
  for (const auto& c : cases) {
    write(dir.path() / "app_token", c.text);
    const auto read = engine::read_token(dir.path() / "app_token");
    if (c.accepted) {
      ASSERT_TRUE(std::holds_alternative<std::string>(read)) << c.text;
      EXPECT_EQ(std::get<std::string>(read).size(), 64u);
    } else {
      ASSERT_TRUE(std::holds_alternative<engine::TokenError>(read)) << c.text;
      EXPECT_EQ(std::get<engine::TokenError>(read).kind, engine::TokenFailure::invalid_data);
      EXPECT_EQ(std::get<engine::TokenError>(read).message, "the token file is not 64 hex digits");
    }
  }
  const auto missing = engine::read_token(dir.path() / "none");
  ASSERT_TRUE(std::holds_alternative<engine::TokenError>(missing));
  EXPECT_EQ(std::get<engine::TokenError>(missing).kind, engine::TokenFailure::not_found);
}

} // namespace
