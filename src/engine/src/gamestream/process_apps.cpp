// The apps file: reading it, expanding its values, app ids and covers.
#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "core/logging.h"
#include "gamestream/process.h"

extern char** environ;

namespace proc {
namespace {
using json = nlohmann::ordered_json;

// Every value is read as text: numbers, booleans and null as their literal text.
std::string as_text(const json& node) {
  if (node.is_string()) {
    return node.get<std::string>();
  }
  if (node.is_object() || node.is_array()) {
    return {};
  }
  return node.dump();
}

std::string trimmed(const std::string& text) {
  auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) {
    return {};
  }
  auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

std::optional<bool> as_bool(const json& node) {
  auto text = trimmed(as_text(node));
  if (text == "true" || text == "1") {
    return true;
  }
  if (text == "false" || text == "0") {
    return false;
  }
  return std::nullopt;
}

std::optional<std::int64_t> as_int(const json& node) {
  auto text = trimmed(as_text(node));
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (first != last && *first == '+') {
    ++first;
  }
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc{} || ptr != last || first == last) {
    return std::nullopt;
  }
  return value;
}

const json* child(const json& node, const char* key) {
  auto it = node.find(key);
  return it == node.end() ? nullptr : &*it;
}

env_t process_environment() {
  env_t env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text{*entry};
    auto eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0) {
      continue;
    }
    env.emplace(std::string{text.substr(0, eq)}, std::string{text.substr(eq + 1)});
  }
  return env;
}

ctx_t parse_app(const json& node, const env_t& env, int index,
                std::vector<std::string>& taken_ids) {
  ctx_t ctx;
  const json* name = child(node, "name");
  if (name == nullptr) {
    throw std::runtime_error("No such node (name)");
  }
  ctx.name = parse_env_val(env, as_text(*name));

  bool exclude_global = false;
  if (const json* v = child(node, "exclude-global-prep-cmd")) {
    exclude_global = as_bool(*v).value_or(false);
  }
  if (!exclude_global) {
    for (const auto& cmd : config::brindlow.prep_cmds) {
      ctx.prep_cmds.emplace_back(parse_env_val(env, cmd.do_cmd), parse_env_val(env, cmd.undo_cmd),
                                 cmd.elevated);
    }
  }
  if (const json* list = child(node, "prep-cmd"); list != nullptr && list->is_array()) {
    for (const auto& entry : *list) {
      std::string do_cmd;
      std::string undo_cmd;
      bool elevated = false;
      if (entry.is_object()) {
        if (const json* v = child(entry, "do")) {
          do_cmd = parse_env_val(env, as_text(*v));
        }
        if (const json* v = child(entry, "undo")) {
          undo_cmd = parse_env_val(env, as_text(*v));
        }
        if (const json* v = child(entry, "elevated")) {
          elevated = as_bool(*v).value_or(false);
        }
      }
      ctx.prep_cmds.emplace_back(std::move(do_cmd), std::move(undo_cmd), elevated);
    }
  }
  if (const json* list = child(node, "detached"); list != nullptr && list->is_array()) {
    for (const auto& entry : *list) {
      ctx.detached.push_back(parse_env_val(env, as_text(entry)));
    }
  }
  auto text_field = [&](const char* key, std::string& out) {
    if (const json* v = child(node, key)) {
      out = parse_env_val(env, as_text(*v));
    }
  };
  text_field("output", ctx.output);
  text_field("cmd", ctx.cmd);
  text_field("working-dir", ctx.working_dir);
  text_field("image-path", ctx.image_path);

  auto bool_field = [&](const char* key, bool fallback) {
    const json* v = child(node, key);
    return v == nullptr ? fallback : as_bool(*v).value_or(fallback);
  };
  ctx.elevated = bool_field("elevated", false);
  ctx.auto_detach = bool_field("auto-detach", true);
  ctx.wait_all = bool_field("wait-all", true);
  if (const json* v = child(node, "exit-timeout")) {
    ctx.exit_timeout = std::chrono::seconds{as_int(*v).value_or(5)};
  }

  auto [id_plain, id_indexed] = calculate_app_id(ctx.name, ctx.image_path, index);
  bool taken = std::find(taken_ids.begin(), taken_ids.end(), id_plain) != taken_ids.end();
  ctx.id = taken ? id_indexed : id_plain;
  taken_ids.push_back(ctx.id);
  return ctx;
}

std::mutex refresh_lock;
std::optional<std::filesystem::file_time_type> apps_file_time;
} // namespace

std::string::const_iterator find_match(std::string::const_iterator begin,
                                       std::string::const_iterator end) {
  int depth = 0;
  for (auto it = begin; it != end; ++it) {
    if (*it == '(') {
      ++depth;
    } else if (*it == ')') {
      if (--depth == 0) {
        return it;
      }
    }
  }
  throw std::out_of_range("Missing closing bracket ')'");
}

std::string parse_env_val(const env_t& env, const std::string& value) {
  std::string out;
  out.reserve(value.size());
  auto it = value.begin();
  while (it != value.end()) {
    if (*it != '$' || it + 1 == value.end()) {
      out += *it++;
      continue;
    }
    auto next = it + 1;
    if (*next == '$') {
      out += '$';
      it = next + 1;
    } else if (*next == '(') {
      auto close = find_match(next, value.end());
      std::string name{next + 1, close};
      if (auto found = env.find(name); found != env.end()) {
        out += found->second;
      }
      it = close + 1;
    } else {
      out += *it++;
    }
  }
  return out;
}

std::uint32_t calculate_crc32(const std::string& data) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) {
        c = (c & 1U) ? 0xEDB88320U ^ (c >> 1) : c >> 1;
      }
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFU;
  for (unsigned char byte : data) {
    crc = table[(crc ^ byte) & 0xFFU] ^ (crc >> 8);
  }
  return crc ^ 0xFFFFFFFFU;
}

std::optional<std::string> calculate_sha256(const std::string& file) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return std::nullopt;
  }
  std::ifstream in{file, std::ios::binary};
  std::array<char, 16384> block{};
  while (in) {
    in.read(block.data(), block.size());
    auto got = in.gcount();
    if (got > 0 && EVP_DigestUpdate(ctx.get(), block.data(), static_cast<size_t>(got)) != 1) {
      return std::nullopt;
    }
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &size) != 1) {
    return std::nullopt;
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xF];
  }
  return out;
}

std::pair<std::string, std::string> calculate_app_id(const std::string& name,
                                                     const std::string& image_path, int index) {
  std::string text = name;
  auto file = validate_app_image_path(image_path);
  if (file != default_app_image) {
    text += calculate_sha256(file).value_or(file);
  }
  auto id_of = [](const std::string& data) {
    auto value = static_cast<std::int64_t>(static_cast<std::int32_t>(calculate_crc32(data)));
    if (value == INT32_MIN) {
      // No positive counterpart in 32 bits: keep the one value as it is.
      return std::to_string(value);
    }
    return std::to_string(value < 0 ? -value : value);
  };
  return {id_of(text), id_of(text + std::to_string(index))};
}

bool check_valid_png(const std::filesystem::path& path) {
  static constexpr unsigned char signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  std::ifstream in{path, std::ios::binary};
  if (!in) {
    return false;
  }
  unsigned char head[8]{};
  in.read(reinterpret_cast<char*>(head), sizeof(head));
  return in.gcount() == 8 && std::equal(head, head + 8, signature);
}

std::string validate_app_image_path(std::string image_path) {
  if (image_path.empty()) {
    return default_app_image;
  }
  std::string extension = std::filesystem::path{image_path}.extension().string();
  for (auto& c : extension) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (extension != ".png") {
    return default_app_image;
  }
  std::error_code ec;
  auto full = std::filesystem::path{"../Resources/assets"} / image_path;
  if (std::filesystem::exists(full, ec)) {
    if (check_valid_png(full)) {
      return full.string();
    }
    TF_LOG(warning) << "Invalid PNG file at path [" << quoted(full.string()) << ']';
    return default_app_image;
  }
  if (image_path == "./assets/steam.png") {
    return "../Resources/assets/steam.png";
  }
  if (std::filesystem::exists(image_path, ec)) {
    if (check_valid_png(image_path)) {
      return image_path;
    }
    TF_LOG(warning) << "Invalid PNG file at path [" << image_path << ']';
    return default_app_image;
  }
  TF_LOG(warning) << "Couldn't find app image at path [" << image_path << ']';
  return default_app_image;
}

std::optional<proc_t> parse(const std::string& file_name) {
  try {
    std::ifstream in{file_name, std::ios::binary};
    if (!in) {
      throw std::runtime_error(file_name + ": cannot open file");
    }
    json tree = json::parse(in);
    if (!tree.is_object()) {
      throw std::runtime_error("The apps file is not a JSON object");
    }
    const json* apps_node = child(tree, "apps");
    if (apps_node == nullptr) {
      throw std::runtime_error("No such node (apps)");
    }
    const json* env_node = child(tree, "env");
    if (env_node == nullptr) {
      throw std::runtime_error("No such node (env)");
    }

    // The file's variables go into the apps' environment only.
    env_t env = process_environment();
    if (env_node->is_object()) {
      for (const auto& [key, value] : env_node->items()) {
        env[key] = parse_env_val(env, as_text(value));
      }
    }

    std::vector<ctx_t> apps;
    std::vector<std::string> taken_ids;
    if (apps_node->is_array()) {
      int index = 0;
      for (const auto& node : *apps_node) {
        apps.push_back(parse_app(node, env, index++, taken_ids));
      }
    }
    return proc_t{std::move(env), std::move(apps)};
  } catch (const std::exception& e) {
    TF_LOG(error) << e.what();
  }
  return std::nullopt;
}

void refresh(const std::string& file_name) {
  std::lock_guard guard{refresh_lock};
  std::error_code ec;
  auto time = std::filesystem::last_write_time(file_name, ec);
  if (!ec && apps_file_time && *apps_file_time == time) {
    return;
  }
  auto fresh = parse(file_name);
  if (!fresh) {
    return;
  }
  proc.update_apps_and_env(std::move(*fresh));
  if (!ec) {
    apps_file_time = time;
  } else {
    apps_file_time.reset();
  }
}

} // namespace proc
