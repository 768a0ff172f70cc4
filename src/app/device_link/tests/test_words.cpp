// The check words: for fixed inputs they are the ones an independent Python computation and
// the web interface's own code pick.

#include "device_link/words.h"

#include "cloud/cloud.h"

#include <child_process.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Debian's word list file of the same 2048 words (python3-mnemonic).
const std::filesystem::path word_list =
    "/usr/lib/python3/dist-packages/mnemonic/wordlist/english.txt";

// Runs `program` on the cases file and reads the words it wrote.
json run_checker(const std::string& program, std::vector<std::string> args,
                 const test::temp_dir_t& dir) {
  const auto out = dir.path() / (std::filesystem::path{args.front()}.filename().string() + ".out");
  args.push_back((dir.path() / "cases.json").string());
  args.push_back(out.string());
  test::child_process_t child(program, args, {}, dir.path() / "checker.log");
  const auto status = child.wait(60s);
  EXPECT_EQ(status, std::optional<int>{0}) << child.output();
  std::ifstream file(out);
  return json::parse(file, nullptr, false);
}

TEST(LinkWords, SameAsPythonAndTheWebInterface) {
  const cloud::Cloud client{"https://cloud.test", nullptr,
                            std::make_shared<cloud::DeviceKey>(cloud::DeviceKey::Seed{7, 1, 9}),
                            "Fen-PC"};
  const auto key_text = client.public_key_text();
  // Inputs whose words land at both ends of the list and in between; an empty part and a
  // key text of multibyte characters check that only the bytes count.
  const json cases = json::array({
      {"482193", key_text, "0123456789abcdef"},
      {"000000", key_text, "FFFFFFFFFFFFFFFF"},
      {"999999", "k", "a"},
      {"482194", "k", "a"},
      {"", "", ""},
      {"123456", "cl\u00e9-\u00e4\u00f6", "7f3a9c0d11e2b4a5"},
  });
  test::temp_dir_t dir;
  std::ofstream(dir.path() / "cases.json") << cases.dump();

  json ours = json::array();
  for (const auto& c : cases) {
    const auto words = device_link::link_words(c[0].get<std::string>(), c[1].get<std::string>(),
                                               c[2].get<std::string>());
    ours.push_back({words[0], words[1]});
    // Same inputs, same words, every time.
    EXPECT_EQ(device_link::link_words(c[0].get<std::string>(), c[1].get<std::string>(),
                                      c[2].get<std::string>()),
              words);
  }
  EXPECT_NE(ours[2], ours[3]) << "a changed code changes the words";

  const std::string scripts = TF_WORDS_SCRIPTS;
  EXPECT_EQ(run_checker("/usr/bin/python3", {scripts + "/words_check.py", word_list.string()}, dir),
            ours);
  const std::string node = TF_NODE;
  if (node.empty()) {
    GTEST_SKIP() << "node is not installed: the web interface's words were not compared";
  }
  EXPECT_EQ(run_checker(node, {scripts + "/words_check.mjs", TF_WEB_DIR}, dir), ours);
}

} // namespace
