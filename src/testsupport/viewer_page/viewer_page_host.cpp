#include "viewer_page_host.h"

#include <cstdio>

#include <eventually.h>

namespace test {

using nlohmann::json;
using namespace std::chrono_literals;

std::int64_t epoch_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

json driver_step(const std::string& output, int n) {
  const auto mark = "STEP " + std::to_string(n) + " ";
  const auto at = output.find(mark);
  if (at == std::string::npos) {
    return json(json::value_t::discarded);
  }
  const auto from = at + mark.size();
  return json::parse(output.substr(from, output.find('\n', from) - from), nullptr, false);
}

tf::testsupport::rgb_image_t read_png(const std::filesystem::path& file) {
  tf::testsupport::rgb_image_t image;
  const auto size = shell_output("identify -format '%w %h' '" + file.string() + "' 2>/dev/null");
  if (std::sscanf(size.c_str(), "%d %d", &image.width, &image.height) != 2) {
    return {};
  }
  const auto raw = file.string() + ".rgb";
  shell_output("convert '" + file.string() + "' -alpha off -depth 8 'rgb:" + raw + "' 2>&1");
  const auto bytes = read_text(raw);
  const auto pixels = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  if (bytes.size() != pixels * 3) {
    return {};
  }
  image.pixels.resize(pixels);
  for (std::size_t i = 0; i < pixels; ++i) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + 3 * i;
    image.pixels[i] = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
  }
  return image;
}

api_answer_t viewer_page_host_t::app(const std::string& method, const std::string& path,
                                     const json& body) {
  std::string command = "curl -sk -i --max-time 30 -X " + method +
                        " -H 'Expect:' -H 'X-Tallowfen-App-Token: " +
                        read_text(host_.appdata() / "app_token") + "'";
  if (!body.is_null()) {
    const auto file = host_.home() / ("api" + std::to_string(++bodies_) + ".json");
    write_text(file, body.dump());
    command += " -H 'Content-Type: application/json' --data-binary @" + file.string();
  }
  command += " 'https://127.0.0.1:" + std::to_string(host_.local_api_port()) + path + "' 2>&1";
  api_answer_t answer;
  answer.raw = shell_output(command);
  if (answer.raw.starts_with("HTTP/1.1 ") && answer.raw.size() >= 12) {
    answer.status = std::stoi(answer.raw.substr(9, 3));
  }
  const auto split = answer.raw.find("\r\n\r\n");
  answer.body = json::parse(split == std::string::npos ? "" : answer.raw.substr(split + 4),
                            nullptr, false);
  return answer;
}

std::string viewer_page_host_t::make_invite(const std::string& label, bool approval,
                                            const std::string& address, int max_viewers) {
  const auto made = app("POST", "/api/webrtc/invites",
                        {{"label", label}, {"host", address}, {"max_viewers", max_viewers},
                         {"require_approval", approval}});
  if (made.status != 200 || !made.body.is_object()) {
    return {};
  }
  return made.body.value("url", std::string{});
}

json viewer_page_host_t::guest_named(const std::string& name, const std::string& state,
                                     std::chrono::milliseconds wait) {
  json found;
  tf::testsupport::eventually(
      [&] {
        const auto list = app("GET", "/api/tallowfen/guests");
        const auto guests =
            list.body.is_object() ? list.body.value("guests", json::array()) : json::array();
        for (const auto& g : guests) {
          if (g.value("name", "") == name && g.value("state", "") == state) {
            found = g;
            return true;
          }
        }
        return false;
      },
      wait, 20ms);
  return found;
}

std::int64_t viewer_page_host_t::admit(const std::string& name, const std::string& role) {
  const auto waiting = guest_named(name, "pending");
  if (!waiting.is_object()) {
    return 0;
  }
  json body{{"action", "allow"}};
  if (!role.empty()) {
    body["role"] = role;
  }
  const auto asked = epoch_ms();
  const auto allowed = app("POST", "/api/tallowfen/guests/" + waiting["id"].get<std::string>(), body);
  return allowed.status == 200 ? asked : 0;
}

std::unique_ptr<child_process_t> viewer_page_host_t::start_driver(const driver_options_t& o) {
  std::vector<std::string> environment{"NODE_PATH=/usr/share/nodejs", "TF_BROWSER=" + o.browser,
                                       "TF_STEPS=" + o.steps.dump(),
                                       "TF_DIR=" + host_.home().string(),
                                       "TF_FLAGS=" + o.flags.dump(), "TF_SIZE=" + o.size};
  if (!o.chromium.empty()) {
    environment.push_back("TF_CHROMIUM=" + o.chromium);
  }
  if (!o.firefox.empty()) {
    environment.push_back("TF_FIREFOX=" + o.firefox);
  }
  return std::make_unique<child_process_t>(o.node, std::vector<std::string>{TF_VIEWER_USER_DRIVER},
                                           environment, host_.home() / (o.name + ".out"));
}

json viewer_page_host_t::wait_step(child_process_t& driver, int n, std::chrono::milliseconds wait) {
  json step(json::value_t::discarded);
  tf::testsupport::eventually(
      [&] {
        const auto out = driver.output();
        step = driver_step(out, n);
        return !step.is_discarded() || out.find("DRIVER_ERROR") != std::string::npos ||
               out.find("RESULT ") != std::string::npos;
      },
      wait, 5ms);
  return step;
}

} // namespace test
