#pragma once
// The standard-input reader of `run`: presence lines from the engine into the presence cell.
// It blocks on its input, so it runs on a thread of its own.

#include <cstdio>

#include "tunnel/presence_cell.h"
#include "tunnel/tunnel_log.h"

namespace link_client::tunnel {

enum class stdin_end_e {
  exit_process, // watching the input: the engine is gone, and so must the program be, at once
  closed,       // not watching: the cell is closed and `run` goes on with its last value
};

// Reads `input` (standard input in the program) line by line until its end, a read error or
// a line that is not UTF-8, holding the stream's lock all along. Each non-blank line that is a
// valid presence message and differs from the cell's goes into the cell.
stdin_end_e read_presence_lines(presence_writer_t writer, bool watch_stdin, const log_fn_t& log_fn,
                                std::FILE* input = stdin);

} // namespace link_client::tunnel
