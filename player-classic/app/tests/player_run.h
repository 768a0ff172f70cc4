#pragma once
// The pieces every test that streams from our engine with the real player shares: the player's
// private home, its paired identity, its stream command line and environment, and reading
// its status lines and logs.

#include "support.h"

#include "pulse_session.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace test {
class engine_host_t;
}

namespace tf::testsupport {
class x_session_t;
}

namespace tp_test {

using Env = std::vector<std::pair<std::string, std::string>>;

// The working folder (portable, so settings stay inside it) and the home folder.
void preparePlayerFolders(const std::string& cwd, const std::string& home);

// The engine's client certificate and key as the player's identity folder, and the engine's
// own certificate to pin.
void pairPlayerIdentity(const test::engine_host_t& engine, const std::string& identity, const std::string& serverCert);
// The same with a client the engine paired with pair_other_client(name, ...).
void pairOtherIdentity(const test::engine_host_t& engine, const std::string& name, const std::string& identity,
                       const std::string& serverCert);

// `tallowfen-player stream` to the engine's Desktop, windowed, with standard-input control.
std::vector<std::string> playerStreamArgs(const std::string& player, const test::engine_host_t& engine,
                                          const std::string& identity, const std::string& serverCert);
// The same in the window mode of a flag ("--fullscreen", "--windowed"), or with none ("").
std::vector<std::string> playerStreamArgs(const std::string& player, const test::engine_host_t& engine,
                                          const std::string& identity, const std::string& serverCert,
                                          const std::string& windowMode);

// The environment a user's desktop gives the player and nothing more: a private home with its
// XDG folders and runtime folder, the X display, the sound server given and a session bus. Whatever would pick
// a renderer, driver, decoder or back end is left out.
Env userEnv(const std::string& home, const std::string& display, const std::string& soundServer);
// The same with the test process's shared sound server.
Env userEnv(const std::string& home, const std::string& display);

// The PulseAudio server the test process's player runs share, started on first use.
tf::testsupport::pulse_session_t& sharedSound();

// The address of the session bus the test process's player runs share, started on first use
// and stopped at the process's end; "" when dbus-daemon could not start.
const std::string& sharedSessionBus();

// The stream window: the largest visible window of the player's process, since its page may
// show a small window of its own on the same display; "" while there is none.
std::string streamWindow(const tf::testsupport::x_session_t& x, int pid);

// A window's pixels as 0xRRGGBB through an xwd dump written to dumpFile, with its size; empty
// when there is no window or the dump is not one of 32-bit pixels.
std::vector<uint32_t> windowPixels(const tf::testsupport::x_session_t& x, const std::string& window, const std::string& dumpFile,
                                   int& width, int& height);

// PSNR of a window's pixels against the engine's eight colour bars where they are steady: the
// top two thirds, away from the edges between bars.
double barPsnr(const std::vector<uint32_t>& shot, int width, int height);

// The engine's local API as the desktop app calls it, with its app token: the reply's body.
std::string localApi(const test::engine_host_t& engine, const std::string& path, const std::string& body = "");

// The status lines of one event in the output file, in order.
std::vector<std::string> eventLines(const std::string& outFile, const std::string& event);

// Waits until at least `n` lines of the event were written.
bool waitForEvents(const std::string& outFile, const std::string& event, size_t n, int timeoutMs);

// The player's own log files in its working folder, joined.
std::string playerLogs(const std::string& cwd);

} // namespace tp_test
