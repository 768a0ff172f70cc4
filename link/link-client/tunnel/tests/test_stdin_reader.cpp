// The engine's presence lines on standard input, read into the presence cell.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "link_proto/presence.h"
#include "log_recorder.h"
#include "tunnel/stdin_reader.h"

namespace {

using namespace link_client::tunnel;

const std::string fp(64, 'a');

std::string presence_line(const std::string& address) {
  return R"({"type":"presence","endpoints":[{"kind":"lan","address":")" + address +
         R"(","https_port":47984,"http_port":47989}],"server_cert_sha256":")" + fp + "\"}";
}

std::string kept_bytes(const std::string& line) {
  const auto message = link_proto::presence_message(line);
  EXPECT_TRUE(message.ok());
  return message.ok() ? std::string(message.get().begin(), message.get().end()) : std::string();
}

struct read_outcome_t {
  stdin_end_e end;
  presence_snapshot_t cell;
  std::vector<std::string> messages;
};

read_outcome_t read_all(const std::string& input, bool watch_stdin) {
  tunnel_test::log_recorder_t log;
  auto cell = std::make_shared<presence_cell_t>();
  std::string copy = input;
  std::FILE* in = fmemopen(copy.data(), copy.size(), "r");
  EXPECT_NE(in, nullptr);
  const stdin_end_e end = read_presence_lines(presence_writer_t(cell), watch_stdin, log.fn(), in);
  std::fclose(in);
  return {end, cell->current(), log.messages()};
}

std::string value_of(const presence_snapshot_t& cell) {
  return cell.value ? std::string(cell.value->begin(), cell.value->end()) : "<none>";
}

struct reader_case_t {
  const char* name;
  std::string input;
  std::string value; // the cell's value at the end
  std::uint64_t version;
  std::vector<std::string> messages; // without the closing line
};

TEST(stdin_reader, lines_go_into_the_cell) {
  const std::string a = presence_line("10.0.0.1");
  const std::string b = presence_line("10.0.0.2");
  // The same presence with other white space and member order: the same kept bytes.
  const std::string a_reordered =
      R"({ "server_cert_sha256":")" + fp +
      R"(", "type":"presence", "endpoints":[{"http_port":47989,"kind":"lan","https_port":47984,"address":"10.0.0.1"}]})";
  const std::string invalid_text = "ignoring an invalid stdin line: ";
  const reader_case_t cases[] = {
      {"one line", a + "\n", kept_bytes(a), 1, {"host presence updated"}},
      {"carriage return and line feed", a + "\r\n", kept_bytes(a), 1, {"host presence updated"}},
      {"last line without a line feed", b, kept_bytes(b), 1, {"host presence updated"}},
      {"the same twice", a + "\n" + a + "\n", kept_bytes(a), 1, {"host presence updated"}},
      {"the same, written otherwise",
       a + "\n" + a_reordered + "\n",
       kept_bytes(a),
       1,
       {"host presence updated"}},
      {"a change",
       a + "\n" + b + "\n",
       kept_bytes(b),
       2,
       {"host presence updated", "host presence updated"}},
      {"blank lines",
       "\n   \n\t\r\n\xc2\xa0\xe3\x80\x80\n" + a + "\n",
       kept_bytes(a),
       1,
       {"host presence updated"}},
      {"an invalid line between two valid ones",
       a + "\n{\"type\":\"presence\"}\n" + b + "\n",
       kept_bytes(b),
       2,
       {"host presence updated",
        invalid_text + link_proto::presence_message("{\"type\":\"presence\"}").error().text,
        "host presence updated"}},
      {"not JSON",
       "presence\n",
       "<none>",
       0,
       {invalid_text + link_proto::presence_message("presence").error().text}},
      {"a line that is not UTF-8 ends the reading",
       a + "\n\xff\n" + b + "\n",
       kept_bytes(a),
       1,
       {"host presence updated"}},
      {"a carriage return alone ends no line",
       a + "\r" + b + "\n",
       "<none>",
       0,
       {invalid_text + link_proto::presence_message(a + "\r" + b).error().text}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const read_outcome_t outcome = read_all(c.input, false);
    EXPECT_EQ(outcome.end, stdin_end_e::closed);
    EXPECT_TRUE(outcome.cell.closed);
    EXPECT_EQ(value_of(outcome.cell), c.value);
    EXPECT_EQ(outcome.cell.version, c.version);
    EXPECT_EQ(outcome.messages, c.messages);
  }
}

TEST(stdin_reader, end_of_input_under_watch_ends_the_program) {
  const std::string a = presence_line("10.0.0.1");
  for (const std::string& input :
       {a + "\n", a + "\n\xc3\x28\n" + presence_line("10.0.0.2") + "\n"}) {
    const read_outcome_t outcome = read_all(input, true);
    EXPECT_EQ(outcome.end, stdin_end_e::exit_process);
    EXPECT_EQ(outcome.messages,
              (std::vector<std::string>{"host presence updated", "stdin closed; exiting"}));
    EXPECT_EQ(value_of(outcome.cell), kept_bytes(a));
  }
  const read_outcome_t unwatched = read_all(a + "\n", false);
  EXPECT_EQ(unwatched.messages, std::vector<std::string>{"host presence updated"});
}

TEST(presence_cell, a_waiting_reader_wakes_for_a_change_and_not_for_a_repeat) {
  auto cell = std::make_shared<presence_cell_t>();
  presence_writer_t writer(cell);
  EXPECT_TRUE(writer.offer({'a'}));
  EXPECT_FALSE(writer.offer({'a'}));
  EXPECT_EQ(cell->current().version, 1u);
  std::stop_source stop;
  std::optional<presence_snapshot_t> woken;
  std::thread reader([&] { woken = cell->wait_newer(1, stop.get_token()); });
  EXPECT_TRUE(writer.offer({'b'}));
  reader.join();
  ASSERT_TRUE(woken);
  EXPECT_EQ(woken->version, 2u);
  EXPECT_EQ(*woken->value, presence_bytes_t{'b'});
  // A stop ends a wait that nothing else would end.
  std::thread stopped([&] { woken = cell->wait_newer(2, stop.get_token()); });
  stop.request_stop();
  stopped.join();
  EXPECT_FALSE(woken);
}

} // namespace
