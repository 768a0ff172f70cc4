#include "audio/audio_source_plan.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

#include "config/config.h"
#include "audio/mic_hub.h"

namespace platf {

bool process_loopback_supported() {
  return false;
}
std::vector<process_entry_t> list_processes() {
  return {};
}
std::vector<audio_session_entry_t> list_audio_sessions() {
  return {};
}

} // namespace platf

namespace audio_source {

namespace {

constexpr int MAX_WALK = 256;

std::string lower(std::string_view s) {
  std::string out{s};
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = char(c - 'A' + 'a');
    }
  }
  return out;
}

// Processes by id, with the parent rule that ignores a reused parent id.
class tree_t {
public:
  explicit tree_t(const std::vector<platf::process_entry_t>& processes) : list_{processes} {
    for (std::size_t i = 0; i < processes.size(); ++i) {
      index_.emplace(processes[i].pid, i);
    }
  }
  const platf::process_entry_t* find(std::uint32_t pid) const {
    auto it = index_.find(pid);
    return it == index_.end() ? nullptr : &list_[it->second];
  }
  const platf::process_entry_t* parent(const platf::process_entry_t& e) const {
    if (e.ppid == 0 || e.ppid == e.pid) {
      return nullptr;
    }
    const auto* p = find(e.ppid);
    if (!p) {
      return nullptr;
    }
    if (e.start_time != 0 && p->start_time != 0 && e.start_time < p->start_time) {
      return nullptr; // the parent's id now belongs to a newer process
    }
    return p;
  }

private:
  const std::vector<platf::process_entry_t>& list_;
  std::unordered_map<std::uint32_t, std::size_t> index_;
};

bool in_tree_of(const tree_t& tree, std::uint32_t pid, std::uint32_t root) {
  if (pid == root) {
    return true;
  }
  const auto* e = tree.find(pid);
  for (int step = 0; e && step < MAX_WALK; ++step) {
    e = tree.parent(*e);
    if (e && e->pid == root) {
      return true;
    }
  }
  return false;
}

std::vector<std::uint32_t> roots_of(const tree_t& tree, const std::set<std::uint32_t>& members) {
  std::vector<std::uint32_t> roots;
  for (std::uint32_t pid : members) {
    bool covered = false;
    const auto* e = tree.find(pid);
    for (int step = 0; e && step < MAX_WALK && !covered; ++step) {
      e = tree.parent(*e);
      covered = e && e->pid != pid && members.contains(e->pid);
    }
    if (!covered) {
      roots.push_back(pid);
    }
  }
  return roots;
}

plan_t follow(std::vector<std::uint32_t> pids, const std::string& label) {
  std::sort(pids.begin(), pids.end());
  pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
  if (pids.empty()) {
    return {KIND_NOTHING, {}, "Waiting for " + label};
  }
  const std::int32_t kind = pids.size() == 1 ? KIND_TREE : KIND_TREES;
  return {kind, std::move(pids), label};
}

std::string exclusion_label(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  if (names.empty()) {
    return "All audio";
  }
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      joined += i + 1 == names.size() ? " and " : ", ";
    }
    joined += names[i];
  }
  return "All audio except " + joined;
}

std::mutex shared_window_mutex;
std::optional<std::uint32_t> shared_window;

} // namespace

std::int32_t parse_mode(std::string_view text) {
  if (text == "system") {
    return MODE_SYSTEM;
  }
  if (text == "app") {
    return MODE_APP;
  }
  if (text == "exclude") {
    return MODE_EXCLUDE;
  }
  return MODE_AUTO;
}

bool in_tree(const std::vector<platf::process_entry_t>& processes, std::uint32_t pid,
             std::uint32_t root) {
  return in_tree_of(tree_t{processes}, pid, root);
}

std::uint32_t app_root(const std::vector<platf::process_entry_t>& processes, std::uint32_t pid) {
  const tree_t tree{processes};
  const auto* e = tree.find(pid);
  if (!e) {
    return pid;
  }
  const std::string name = lower(e->name);
  for (int step = 0; step < MAX_WALK; ++step) {
    const auto* p = tree.parent(*e);
    if (!p || lower(p->name) != name) {
      break;
    }
    e = p;
  }
  return e->pid;
}

plan_t make_plan(const inputs_t& in) {
  if (in.mode == MODE_SYSTEM) {
    return {KIND_ALL, {}, "All audio"};
  }
  if (!in.loopback_supported) {
    return {KIND_ALL, {}, "All audio (this version of Windows can't capture single apps)"};
  }
  const tree_t tree{in.processes};

  if (in.mode == MODE_APP) {
    const std::string want = lower(in.app);
    if (want.empty()) {
      return {KIND_NOTHING, {}, "No app chosen"};
    }
    std::set<std::uint32_t> members;
    for (const auto& p : in.processes) {
      if (p.pid != in.self_pid && lower(p.name) == want) {
        members.insert(p.pid);
      }
    }
    return follow(roots_of(tree, members), in.app);
  }

  if (in.mode == MODE_AUTO && in.shared_window) {
    const std::uint32_t root = app_root(in.processes, *in.shared_window);
    const auto* e = tree.find(root);
    const std::string name = e ? e->name : "process " + std::to_string(root);
    return follow({root}, name + " (shared window)");
  }

  std::set<std::string> excluded_names;
  for (const auto& name : in.exclude) {
    if (!name.empty()) {
      excluded_names.insert(lower(name));
    }
  }
  std::set<std::uint32_t> excluded;
  std::vector<std::string> shown;
  for (const auto& p : in.processes) {
    if (p.pid != in.self_pid && excluded_names.contains(lower(p.name))) {
      excluded.insert(p.pid);
      shown.push_back(p.name);
    }
  }
  const std::string label = exclusion_label(std::move(shown));
  const std::vector<std::uint32_t> roots = roots_of(tree, excluded);

  if (roots.empty() && !in.renderer_running) {
    return {KIND_ALL, {}, label};
  }
  if (roots.size() == 1 && !in.renderer_running) {
    return {KIND_ALL_EXCEPT, roots, label};
  }
  // Capture what to include instead: every playing app outside the excluded trees, and,
  // while a virtual microphone is rendered, not the engine's own tree (no echo of it).
  std::set<std::uint32_t> include;
  for (const auto& s : in.sessions) {
    if (s.pid == 0 || s.pid == in.self_pid) {
      continue;
    }
    const bool under_excluded = std::any_of(
        roots.begin(), roots.end(), [&](std::uint32_t r) { return in_tree_of(tree, s.pid, r); });
    if (under_excluded) {
      continue;
    }
    if (in.renderer_running && in_tree_of(tree, in.self_pid, s.pid)) {
      continue;
    }
    const bool holds_excluded = std::any_of(
        roots.begin(), roots.end(), [&](std::uint32_t r) { return in_tree_of(tree, r, s.pid); });
    if (holds_excluded) {
      continue;
    }
    include.insert(s.pid);
  }
  auto pids = roots_of(tree, include);
  if (pids.empty()) {
    return {KIND_NOTHING, {}, label};
  }
  return {KIND_TREES, std::move(pids), label};
}

void set_shared_window(std::optional<std::uint32_t> pid) {
  std::lock_guard lock{shared_window_mutex};
  shared_window = pid;
}

std::optional<std::uint32_t> shared_window_pid() {
  std::lock_guard lock{shared_window_mutex};
  return shared_window;
}

plan_t current_plan() {
  inputs_t in;
  auto options = config::audio_snapshot();
  in.mode = options.external_audio ? std::int32_t(MODE_SYSTEM) : parse_mode(options.audio_source);
  in.app = std::move(options.audio_source_app);
  in.exclude = std::move(options.audio_exclude_apps);
  in.shared_window = shared_window_pid();
  in.self_pid = std::uint32_t(::getpid());
  in.renderer_running = mic_input::hub().renderer_running();
  in.loopback_supported = platf::process_loopback_supported();
  return make_plan(in);
}

std::vector<app_entry_t> list_apps(const std::vector<platf::process_entry_t>& processes,
                                   const std::vector<platf::audio_session_entry_t>& sessions,
                                   const std::vector<std::string>& chosen, std::uint32_t self_pid) {
  std::set<std::string> chosen_set;
  for (const auto& c : chosen) {
    chosen_set.insert(lower(c));
  }
  const tree_t tree{processes};
  std::map<std::string, app_entry_t> apps;
  for (const auto& s : sessions) {
    if (s.pid == 0 || s.pid == self_pid) {
      continue;
    }
    const auto* own = tree.find(s.pid);
    if (!own || own->name.empty()) {
      continue;
    }
    const auto* root = tree.find(app_root(processes, s.pid));
    const auto* entry = root ? root : own;
    auto& app = apps[lower(entry->name)];
    app.exe = entry->name;
    app.playing = app.playing || s.active;
  }
  for (const auto& p : processes) {
    if (p.pid == self_pid) {
      continue;
    }
    const std::string key = lower(p.name);
    if (chosen_set.contains(key) && !apps.contains(key)) {
      apps[key] = app_entry_t{p.name, false, false};
    }
  }
  std::vector<std::pair<std::string, app_entry_t>> ordered(apps.begin(), apps.end());
  for (auto& [key, app] : ordered) {
    app.excluded = chosen_set.contains(key);
  }
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
    if (a.second.playing != b.second.playing) {
      return a.second.playing;
    }
    return lower(a.second.exe) < lower(b.second.exe);
  });
  std::vector<app_entry_t> out;
  out.reserve(ordered.size());
  for (auto& [key, app] : ordered) {
    out.push_back(std::move(app));
  }
  return out;
}

std::vector<app_entry_t> current_apps() {
  return {};
}

bool valid_exe(std::string_view name) {
  if (name.empty() || name.size() > 260 || name.front() == ' ' || name.back() == ' ') {
    return false;
  }
  constexpr std::string_view forbidden = "\"*,/:<>?[\\]|";
  return std::none_of(name.begin(), name.end(), [&](char c) {
    return std::uint8_t(c) < 0x20 || forbidden.find(c) != std::string_view::npos;
  });
}

std::string encode_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      out += ", ";
    }
    out += names[i];
  }
  return out + "]";
}

} // namespace audio_source
