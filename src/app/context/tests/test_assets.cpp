// The compiled-in table, checked from outside: every stream with the brotli tool, every
// hash with openssl; lookups with their fallbacks, content types and page policies.

#include "context/assets.h"

#include "webshell/types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace context {
extern const AssetTable test_assets;
}

namespace {

namespace fs = std::filesystem;
using context::test_assets;

const fs::path fixture = fs::path{TF_SOURCE_DIR} / "src/app/context/tests/web";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Standard output of a shell command.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
      out.append(buffer, got);
    }
    ::pclose(pipe);
  }
  return out;
}

struct TempDir {
  TempDir() {
    char pattern[] = "/tmp/tf-assets-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

std::map<std::string, fs::path> fixture_files() {
  std::map<std::string, fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(fixture)) {
    if (entry.is_regular_file()) {
      files["/" + fs::relative(entry.path(), fixture).generic_string()] = entry.path();
    }
  }
  return files;
}

std::string openssl_hash(const fs::path& file) {
  auto digest = run("openssl dgst -sha256 -binary '" + file.string() + "' | base64");
  digest.erase(std::remove(digest.begin(), digest.end(), '\n'), digest.end());
  return "'sha256-" + digest + "'";
}

std::map<std::string, std::string> directives(const std::string& policy) {
  std::map<std::string, std::string> result;
  std::size_t at = 0;
  while (at <= policy.size()) {
    auto end = policy.find("; ", at);
    const auto part = policy.substr(at, end == std::string::npos ? std::string::npos : end - at);
    const auto space = part.find(' ');
    result[part.substr(0, space)] = space == std::string::npos ? "" : part.substr(space + 1);
    if (end == std::string::npos) {
      break;
    }
    at = end + 2;
  }
  return result;
}

TEST(AssetTable, EveryFileIsOneBrotliStreamOfItsBytes) {
  const auto files = fixture_files();
  ASSERT_EQ(test_assets.count, files.size());
  const auto listed = context::list(test_assets);
  ASSERT_EQ(listed.size(), files.size());
  TempDir scratch;
  for (std::size_t i = 0; i < test_assets.count; ++i) {
    const auto& entry = test_assets.entries[i];
    EXPECT_EQ(listed[i].first, entry.key);
    EXPECT_EQ(listed[i].second.size(), entry.size);
    const auto source = files.find(std::string{entry.key});
    ASSERT_NE(source, files.end()) << entry.key;
    if (i > 0) {
      EXPECT_LT(test_assets.entries[i - 1].key, entry.key); // sorted for the lookup
    }
    const auto stored = scratch.path / "stream.br";
    std::ofstream(stored, std::ios::binary)
        .write(reinterpret_cast<const char*>(entry.data), static_cast<std::streamsize>(entry.size));
    const auto expected = read_file(source->second);
    EXPECT_EQ(run("brotli -d -c '" + stored.string() + "'"), expected) << entry.key;
    EXPECT_EQ(context::get(test_assets, entry.key), expected) << entry.key;
  }
  EXPECT_EQ(context::get(test_assets, "/missing.js"), std::nullopt);
  EXPECT_EQ(context::get(test_assets, "/INDEX.html"), std::nullopt); // keys are case-sensitive
}

TEST(AssetTable, ScriptHashesAreTheDigestsOfEveryScriptSorted) {
  std::vector<std::string> expected;
  for (const auto& [key, path] : fixture_files()) {
    if (key.size() > 3 && key.substr(key.size() - 3) == ".js") {
      expected.push_back(openssl_hash(path));
    }
  }
  std::sort(expected.begin(), expected.end());
  const std::vector<std::string> listed(test_assets.script_hashes,
                                        test_assets.script_hashes + test_assets.script_hash_count);
  EXPECT_EQ(listed, expected);
  for (const auto& hash : listed) {
    EXPECT_EQ(hash.size(), 53u);
  }

  // The index page adds the hash of its one inline script; the view page has none.
  TempDir scratch;
  std::ofstream(scratch.path / "inline.js") << "window.inlineRan = 1;";
  auto with_inline = expected;
  with_inline.push_back(openssl_hash(scratch.path / "inline.js"));
  EXPECT_EQ(context::hashes(test_assets, "/index.html"), with_inline);
  EXPECT_EQ(context::hashes(test_assets, "/webhost/view.html"), expected);
}

TEST(Serving, RequestsFollowTheFallbacks) {
  struct Case {
    const char* path;
    const char* key;
    const char* type;
    bool policy;
  };
  const Case cases[] = {
      {"/", "/index.html", "text/html", true},
      {"", "/index.html", "text/html", true},
      {"/index.html", "/index.html", "text/html", true},
      {"/shell/", "/index.html", "text/html", true},
      {"/shell/app.js", "/shell/app.js", "text/javascript", false},
      {"/shell/app.js/", "/shell/app.js", "text/javascript", false},
      {"/%73hell/app%2Ejs", "/shell/app.js", "text/javascript", false},
      {"/webhost/view", "/webhost/view.html", "text/html", true},
      {"/webhost", "/index.html", "text/html", true},
      {"/brand/missing.png", "/index.html", "text/html", true},
      {"/brand/logo.png", "/brand/logo.png", "image/png", false},
      {"/brand/mark.svg", "/brand/mark.svg", "image/svg+xml", false},
      {"/fonts/font.ttf", "/fonts/font.ttf", "font/ttf", false},
      {"/favicon.ico", "/favicon.ico", "image/vnd.microsoft.icon", false},
      {"/icons/manifest.json", "/icons/manifest.json", "application/json", false},
      {"/style.css", "/style.css", "text/css", false},
      {"/notes.txt", "/notes.txt", "text/html", false}, // its bytes look like a page
      {"/readme", "/readme", "text/html", false},
      {"/data.bin", "/data.bin", "application/octet-stream", false},
  };
  for (const auto& c : cases) {
    const auto served = context::serve(test_assets, context::configured_policy(), c.path);
    ASSERT_TRUE(served) << c.path;
    EXPECT_EQ(served->key, c.key) << c.path;
    EXPECT_EQ(served->content_type, c.type) << c.path;
    EXPECT_EQ(served->csp.has_value(), c.policy) << c.path;
    EXPECT_EQ(served->body, *context::get(test_assets, c.key)) << c.path;
  }
}

TEST(Serving, PagePoliciesHaveTheElevenDirectivesAndTheHashes) {
  const auto served = context::serve(test_assets, context::configured_policy(), "/index.html");
  ASSERT_TRUE(served && served->csp);
  const auto policy = directives(*served->csp);
  EXPECT_EQ(policy.size(), 11u);
  for (const auto& [directive, sources] : context::configured_policy()) {
    if (directive != "script-src") {
      EXPECT_EQ(policy.at(directive), sources) << directive;
    }
  }
  std::string scripts = "'self'";
  for (const auto& hash : context::hashes(test_assets, "/index.html")) {
    scripts += " " + hash;
  }
  EXPECT_EQ(policy.at("script-src"), scripts);
  EXPECT_EQ(policy.at("style-src"), "'self'");
  EXPECT_EQ(served->csp->find("'nonce-"), std::string::npos);
  EXPECT_EQ(served->csp->find("unsafe-inline"), std::string::npos);

  // Placeholders become fresh nonces, in the page and in the policy.
  const auto first = context::serve(test_assets, context::configured_policy(), "/nonce.html");
  const auto second = context::serve(test_assets, context::configured_policy(), "/nonce.html");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->body.find("{{"), std::string::npos);
  EXPECT_NE(first->body, second->body);
  const auto nonce_policy = directives(*first->csp);
  const auto script_src = nonce_policy.at("script-src");
  std::size_t at = first->body.find("nonce=\"");
  std::vector<std::string> nonces;
  while (at != std::string::npos) {
    const auto end = first->body.find('"', at + 7);
    nonces.push_back(first->body.substr(at + 7, end - at - 7));
    at = first->body.find("nonce=\"", end);
  }
  ASSERT_EQ(nonces.size(), 3u);
  EXPECT_EQ(script_src.rfind("'self' 'nonce-" + nonces[0] + "' 'nonce-" + nonces[1] + "' 'sha256-", 0),
            0u)
      << script_src;
  EXPECT_EQ(nonce_policy.at("style-src"), "'self' 'nonce-" + nonces[2] + "'");
}

TEST(Serving, AStreamThatDoesNotDecompressCountsAsMissing) {
  static const unsigned char garbage[] = {0xff, 0xfe, 0x00, 0x12, 0x34};
  const auto* index = std::find_if(test_assets.entries, test_assets.entries + test_assets.count,
                                   [](const auto& e) { return e.key == "/index.html"; });
  const context::AssetEntry entries[] = {{"/broken.html", garbage, sizeof(garbage)},
                                         {"/index.html", index->data, index->size}};
  const context::AssetTable table{entries, 2, nullptr, 0, nullptr, 0};
  EXPECT_EQ(context::get(table, "/broken.html"), std::nullopt);
  const auto served = context::serve(table, context::configured_policy(), "/broken");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->key, "/index.html");
  // A stream followed by extra bytes is no longer one stream.
  std::vector<unsigned char> padded(index->data, index->data + index->size);
  padded.push_back(0);
  const context::AssetEntry extra[] = {{"/index.html", padded.data(), padded.size()}};
  EXPECT_EQ(context::get({extra, 1, nullptr, 0, nullptr, 0}, "/index.html"), std::nullopt);
}

TEST(SquadFrames, OnlyThePageOfASquadWindowMayFrameTheCloud) {
  const std::string base = "default-src 'self'; frame-src 'none'; img-src 'self'";
  struct Case {
    const char* url;
    std::string policy;
    std::string expected;
  };
  const std::string origin = "https://cloud.example.invalid";
  const std::string framed = "default-src 'self'; frame-src " + origin + "; img-src 'self'";
  const Case cases[] = {
      {"tfapp://localhost/", base, framed},
      {"tfapp://localhost/index.html?squad=ab-1", base, framed},
      {"tfapp://localhost/sub/index.html", base, framed},
      {"tfapp://localhost/shell/app.js", base, base},
      {"tfapp://localhost/index.htm", base, base},
      {"tfapp://localhost/", "frame-src 'none'; x frame-src 'none'",
       "frame-src " + origin + "; x frame-src " + origin},
      {"tfapp://localhost/", base + "\t", framed + "\t"},
      {"tfapp://localhost/", base + "\x7f", base + "\x7f"},
      {"tfapp://localhost/", base + "\xc3\xa9", base + "\xc3\xa9"},
  };
  for (const auto& c : cases) {
    webshell::Request request{"GET", c.url, {}, {}};
    webshell::Response response{200, {{"Content-Security-Policy", c.policy}}, {}};
    context::allow_frames_from(request, response, origin);
    EXPECT_EQ(webshell::header(response.headers, "content-security-policy"), c.expected) << c.url;
  }
  webshell::Request request{"GET", "tfapp://localhost/", {}, {}};
  webshell::Response without{200, {{"Content-Type", "text/html"}}, {}};
  context::allow_frames_from(request, without, origin);
  EXPECT_EQ(without.headers.size(), 1u);
}

TEST(Generator, ChangingOneScriptChangesExactlyOneHash) {
  TempDir scratch;
  const auto tree = scratch.path / "web";
  fs::copy(fixture, tree, fs::copy_options::recursive);
  auto hashes_of = [&](const char* name) {
    const auto out = scratch.path / name;
    run(std::string{TF_ASSET_PACK} + " --assets " + tree.string() + " --name t --out " +
        out.string());
    const auto text = read_file(out);
    const auto begin = text.find("script_hashes[] = {");
    const auto end = text.find("};", begin);
    std::vector<std::string> found;
    for (auto at = text.find("\"'sha256-", begin); at < end; at = text.find("\"'sha256-", at + 1)) {
      found.push_back(text.substr(at + 1, 53));
    }
    return found;
  };
  const auto before = hashes_of("before.cpp");
  {
    std::fstream script(tree / "shell/other.js", std::ios::in | std::ios::out | std::ios::binary);
    script.seekp(7);
    script.put('X');
  }
  const auto after = hashes_of("after.cpp");
  ASSERT_EQ(before.size(), 3u);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_TRUE(std::is_sorted(after.begin(), after.end()));
  std::vector<std::string> gone;
  std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                      std::back_inserter(gone));
  EXPECT_EQ(gone.size(), 1u);
  EXPECT_NE(std::find(after.begin(), after.end(), openssl_hash(tree / "shell/other.js")),
            after.end());
}

} // namespace
