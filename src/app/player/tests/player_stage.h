#pragma once
// A player run under test: a real app under Xvfb, a session begun through the registry, and
// a fake player (Python) whose behaviour is its argument list, one step per argument after
// "stream":
//   a line of text       printed with "\n"
//   "hex <bytes>"        the bytes written as they are
//   "pad <n> <json>"     <json> with its closing "}" preceded by a "pad" member that makes the
//                        line exactly <n> bytes long
//   "sleep <seconds>"    a pause
//   "clock <dir>"        later pauses are told to, and ended by, the PlayerClock of <dir>
//   "close"              closes standard output
//   "record <path>"      copies standard input to <path> as it comes, until its end
//   "exit <code>"        ends with that code
//   "signal"             ends by SIGKILL
// Writes to a closed output are ignored, so a player the run stopped reading still exits as
// told.

#include "player/run.h"
#include "session/record.h"
#include "shell_fixture.h"
#include "start_request.h"

#include "child_process.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace playertest {

inline constexpr const char* fake_player = R"PY(import os, signal, sys, time

def out(data):
    try:
        os.write(1, data)
    except OSError:
        pass

sleeps = wakes = None
for step in sys.argv[2:]:
    if step.startswith('exit '):
        os._exit(int(step[5:]))
    elif step == 'signal':
        os.kill(os.getpid(), signal.SIGKILL)
    elif step.startswith('clock '):
        sleeps = os.open(os.path.join(step[6:], 'sleeps'), os.O_WRONLY)
        wakes = os.open(os.path.join(step[6:], 'wakes'), os.O_RDONLY)
    elif step.startswith('sleep '):
        if sleeps is None:
            time.sleep(float(step[6:]))
        else:
            os.write(sleeps, (step[6:] + '\n').encode())
            os.read(wakes, 1)
    elif step == 'close':
        os.close(1)
    elif step.startswith('hex '):
        out(bytes.fromhex(step[4:]))
    elif step.startswith('pad '):
        _, size, line = step.split(' ', 2)
        head = line[:-1] + ',"pad":"'
        tail = '"}\n'
        data = (head + 'x' * (int(size) - len(head) - len(tail) + 1) + tail).encode()
        while data:
            try:
                data = data[os.write(1, data):]
            except OSError:
                break
    elif step.startswith('record '):
        with open(step[7:], 'wb') as record:
            while True:
                chunk = os.read(0, 65536)
                if not chunk:
                    break
                record.write(chunk)
                record.flush()
    else:
        out((step + '\n').encode())
os._exit(0)
)PY";

class Stage {
public:
  Stage() {
    fixture.pages["/index.html"] = "<!doctype html><title>Kestrove</title><p>main</p>";
    script = dir.path() / "fake-player.py";
    std::ofstream(script) << fake_player;
  }

  bool ok() const { return fixture.ok(); }

  // Builds the app with the registry managed and begins a session.
  void start() {
    webshell::Builder builder;
    app.emplace(fixture.build(builder));
    app->manage(sessions);
    session = sessions->begin(start_request("c-1", "Den"), false);
  }

  // A run of the fake player with `steps`.
  player::RunContext context(std::vector<std::string> steps) const {
    std::vector<std::string> arguments{script.string(), "stream"};
    arguments.insert(arguments.end(), steps.begin(), steps.end());
    return player::RunContext{.program = "/usr/bin/python3",
                              .arguments = std::move(arguments),
                              .picture_watch = std::nullopt,
                              .session = session,
                              .app = *app,
                              .route = {},
                              .host_prefs = {},
                              .clip_edits = {},
                              .host_name = "Den"};
  }

  test::temp_dir_t dir;
  shelltest::ShellFixture fixture;
  std::filesystem::path script;
  std::optional<webshell::App> app;
  std::shared_ptr<session::Sessions> sessions = std::make_shared<session::Sessions>();
  std::shared_ptr<session::Session> session;
};

} // namespace playertest
