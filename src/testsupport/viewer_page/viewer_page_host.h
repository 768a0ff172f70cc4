#pragma once
// The host's side of the viewer page as a friend uses it, for tests and benchmarks: what the
// desktop app asks the engine's local API (an invite link, the guests, letting one in), and
// the page driver (viewer_user_driver.mjs: headless Chromium or Firefox ESR doing the steps a
// user does) started and read step by step.
//
//   test::viewer_page_host_t page{host};
//   const auto url = page.make_invite("Friends", true, "10.231.0.1");
//   auto driver = page.start_driver({.browser = "chromium", .steps = steps, .name = "wren"});
//   page.admit("Wren");
//   const auto played = page.wait_step(*driver, 2);

#include <chrono>
#include <memory>
#include <string>

#include <filesystem>

#include <child_process.h>
#include <engine_host.h>
#include <image_psnr.h>
#include <nlohmann/json.hpp>

namespace test {

struct api_answer_t {
  int status = 0;
  nlohmann::json body; // discarded when the answer is no JSON
  std::string raw;     // status line, headers and body as curl printed them
};

// Milliseconds since the epoch, the clock of the driver's "t" fields.
std::int64_t epoch_ms();

// The driver's line "STEP <n> <json>", or a discarded value while it has not printed it.
nlohmann::json driver_step(const std::string& output, int n);

// A screenshot's pixels (a PNG file, through ImageMagick); empty when it cannot be read.
tf::testsupport::rgb_image_t read_png(const std::filesystem::path& file);

class viewer_page_host_t {
public:
  explicit viewer_page_host_t(engine_host_t& host) : host_{host} {}

  // A request to the local API as the desktop app makes it (its token).
  api_answer_t app(const std::string& method, const std::string& path,
                   const nlohmann::json& body = {});

  // An invite link made as the desktop app makes one for the address; empty when refused.
  std::string make_invite(const std::string& label, bool approval, const std::string& address,
                          int max_viewers = 4);

  // The guest of that name in that state as the app lists it, once it is there (null when it
  // never was within the wait).
  nlohmann::json guest_named(const std::string& name, const std::string& state,
                             std::chrono::milliseconds wait = std::chrono::seconds{90});

  // The host lets the waiting guest in (with a role when given); the time it asked, or 0 when
  // there was no such guest or the host refused.
  std::int64_t admit(const std::string& name, const std::string& role = {});

  struct driver_options_t {
    std::string browser = "chromium"; // or "firefox"
    nlohmann::json steps = nlohmann::json::array();
    std::string name;                 // of its output file in the host's home
    nlohmann::json flags = nlohmann::json::array(); // Chromium's own
    std::string size = "1280x800";    // the page's viewport
    std::string chromium;             // the browsers' paths, when not the usual ones
    std::string firefox;
    std::string node = "/usr/bin/node";
  };
  std::unique_ptr<child_process_t> start_driver(const driver_options_t& options);

  // Waits for the driver's step; a discarded value when it ended or failed first.
  static nlohmann::json wait_step(child_process_t& driver, int n,
                                  std::chrono::milliseconds wait = std::chrono::seconds{180});

private:
  engine_host_t& host_;
  int bodies_ = 0;
};

} // namespace test
