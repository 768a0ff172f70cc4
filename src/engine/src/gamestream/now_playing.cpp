// Now-playing detection: the installed-games index, the detection rules and the cached
// detector.
#include "gamestream/now_playing.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>
#include <utf8/utf8.h>

#include "video/macos/window_sources.h"
#include "gamestream/process.h"
#include "viewer/webrtc_sources.h"
#include "viewer/webrtc_viewer_share.h"

namespace now_playing {

namespace {

// C-locale classes: only ASCII counts, whatever the process locale says.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
char to_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower(std::string_view text) {
  std::string out{text};
  std::transform(out.begin(), out.end(), out.begin(), to_lower);
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_space(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

bool valid_key(std::string_view key) {
  return !key.empty() && key.size() <= 64 && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || is_digit(c) || c == '-' || c == '.' || c == ':' || c == '_';
  });
}

std::string file_name_of(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  return std::string{slash == std::string_view::npos ? path : path.substr(slash + 1)};
}

// Lists a folder, not recursively; an error ends the listing quietly.
template <class F> void each_entry(const std::filesystem::path& folder, F&& on_entry) {
  std::error_code ec;
  std::filesystem::directory_iterator it{folder, ec};
  for (; !ec && it != std::filesystem::directory_iterator{}; it.increment(ec)) {
    on_entry(it->path());
  }
}

} // namespace

std::string_view to_string(source_e source) {
  switch (source) {
  case source_e::window:
    return "window";
  case source_e::display:
    return "display";
  case source_e::app:
    return "app";
  }
  return "window";
}

std::string normalize_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    out.push_back(c == '\\' ? '/' : to_lower(c));
  }
  while (out.size() > 1 && out.back() == '/') {
    out.pop_back();
  }
  return out;
}

std::string clean_title(std::string_view text) {
  auto title = trim(text);
  if (title.size() > 64) {
    // Never cut inside a UTF-8 character.
    title = trim(title.substr(0, utf8::fit_length(title, 64)));
  }
  return std::string{title};
}

std::string app_key(std::string_view name) {
  std::string slug;
  bool separated = false;
  for (char c : name) {
    if (is_alpha(c) || is_digit(c)) {
      if (separated && !slug.empty()) {
        slug.push_back('-');
      }
      slug.push_back(to_lower(c));
      separated = false;
    } else {
      separated = true;
    }
  }
  if (slug.empty()) {
    return {};
  }
  if (slug.size() > 59) {
    slug.resize(59);
    while (!slug.empty() && slug.back() == '-') {
      slug.pop_back();
    }
  }
  return "apps:" + slug;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in{path, std::ios::binary};
  if (!in) {
    return {};
  }
  std::string text{std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
  return in.bad() ? std::string{} : text;
}

void index_t::add(std::string_view path, std::string_view title, std::string_view key) {
  auto prefix = normalize_path(path);
  auto clean = clean_title(title);
  if (prefix.size() < 2 || clean.empty() || !valid_key(key)) {
    return;
  }
  prefix.push_back('/');
  // After every entry of the same or greater length, so equal lengths keep their order.
  auto at = std::find_if(entries_.begin(), entries_.end(),
                         [&](const entry_t& e) { return e.prefix.size() < prefix.size(); });
  entries_.insert(at, entry_t{std::move(prefix), std::move(clean), std::string{key}});
}

std::optional<std::pair<std::string, std::string>> index_t::match(std::string_view path) const {
  if (path.empty()) {
    return std::nullopt;
  }
  const auto p = normalize_path(path);
  for (const auto& entry : entries_) {
    if (entry.prefix.size() < p.size() && p.starts_with(entry.prefix)) {
      return std::pair{entry.title, entry.key};
    }
  }
  return std::nullopt;
}

index_t index_t::scan(const roots_t& roots) {
  constexpr std::size_t max_libraries = 32;
  index_t index;
  std::vector<std::string> seen;
  for (const auto& root : roots.steam) {
    std::vector<std::filesystem::path> libraries{root};
    for (auto& folder :
         parse_library_folders(read_file(root / "steamapps" / "libraryfolders.vdf"))) {
      libraries.emplace_back(std::move(folder));
    }
    for (const auto& library : libraries) {
      if (seen.size() >= max_libraries) {
        continue;
      }
      auto normal = normalize_path(library.string());
      if (std::find(seen.begin(), seen.end(), normal) != seen.end()) {
        continue;
      }
      seen.push_back(std::move(normal));
      const auto steamapps = library / "steamapps";
      const auto common = (steamapps / "common").string();
      each_entry(steamapps, [&](const std::filesystem::path& entry) {
        const auto name = entry.filename().string();
        if (!name.starts_with("appmanifest_") || !name.ends_with(".acf")) {
          return;
        }
        if (auto app = parse_app_manifest(read_file(entry))) {
          // Joined as text: an absolute installdir must not replace the library folder.
          index.add(common + "/" + app->installdir, app->name, "steam:" + app->appid);
        }
      });
    }
  }
  for (const auto& folder : roots.epic) {
    each_entry(folder, [&](const std::filesystem::path& entry) {
      if (entry.extension().string() != ".item") {
        return;
      }
      if (auto app = parse_epic_item(read_file(entry))) {
        index.add(app->install_location, app->display_name, "epic:" + lower(app->app_name));
      }
    });
  }
  return index;
}

bool unknown(std::string_view path, const index_t& index) {
  return !path.empty() && !index.match(path);
}

std::optional<game_t> detect(const facts_t& facts, const index_t& index) {
  if (facts.window_shared) {
    if (auto hit = index.match(facts.window_program)) {
      return game_t{std::move(hit->first), std::move(hit->second), source_e::window};
    }
  } else if (facts.foreground_fills_display && !facts.foreground_program.empty()) {
    if (!webrtc_sources::is_hidden_program(file_name_of(facts.foreground_program))) {
      if (auto hit = index.match(facts.foreground_program)) {
        return game_t{std::move(hit->first), std::move(hit->second), source_e::display};
      }
    }
  }
  if (!facts.app_name.empty()) {
    auto title = clean_title(facts.app_name);
    auto key = app_key(facts.app_name);
    if (!title.empty() && !key.empty()) {
      return game_t{std::move(title), std::move(key), source_e::app};
    }
  }
  return std::nullopt;
}

detector_t::detector_t(scanner_t scanner) : scanner_{std::move(scanner)} {
  if (!scanner_) {
    scanner_ = [] { return index_t::scan(default_roots()); };
  }
}

std::optional<game_t> detector_t::current(const facts_t& facts, clock_t::time_point now) {
  std::lock_guard lock{mutex_};
  bool rescan = !index_;
  if (!rescan && now - last_scan_ > std::chrono::nanoseconds{59'999'999'999}) {
    const auto& candidate = facts.window_shared ? facts.window_program : facts.foreground_program;
    rescan = unknown(candidate, *index_);
  }
  if (rescan) {
    index_ = scanner_();
    last_scan_ = now;
    ++scan_count_;
  }
  return detect(facts, *index_);
}

int detector_t::scans() const {
  std::lock_guard lock{mutex_};
  return scan_count_;
}

roots_t default_roots() {
  roots_t roots;
  const char* home = std::getenv("HOME");
  if (!home) {
    return roots;
  }
  const auto support = std::filesystem::path{home} / "Library" / "Application Support";
  auto add_folder = [](std::vector<std::filesystem::path>& list, std::filesystem::path folder) {
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec) &&
        std::find(list.begin(), list.end(), folder) == list.end()) {
      list.push_back(std::move(folder));
    }
  };
  add_folder(roots.steam, support / "Steam");
  add_folder(roots.epic, support / "Epic" / "EpicGamesLauncher" / "Data" / "Manifests");
  return roots;
}

std::optional<game_t> current() {
  facts_t facts;
  const auto share = webrtc_viewer::share_status();
  if (share.source && share.source->kind == webrtc_viewer::share_kind_e::window) {
    facts.window_shared = true;
    const auto pid = share.source->pid;
    if (pid > 0) {
      facts.window_program =
          webrtc_sources::program_path(static_cast<std::uint64_t>(pid)).value_or("");
    }
  } else if (auto front = webrtc_sources::foreground_window()) {
    facts.foreground_program = std::move(front->first);
    facts.foreground_fills_display = front->second;
  }
  if (const int running = proc::proc.running(); running > 0) {
    const auto id = std::to_string(running);
    for (const auto& app : proc::proc.get_apps()) {
      if (app.id == id && (!app.cmd.empty() || !app.detached.empty())) {
        facts.app_name = app.name;
      }
    }
  }
  static detector_t detector;
  return detector.current(facts, detector_t::clock_t::now());
}

nlohmann::json to_json(const std::optional<game_t>& game) {
  if (!game) {
    return nullptr;
  }
  return nlohmann::json{
      {"title", game->title}, {"key", game->key}, {"source", std::string{to_string(game->source)}}};
}

} // namespace now_playing
