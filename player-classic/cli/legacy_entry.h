#pragma once
// The classic interface's own way in: the GUI start-up that every start shares, then the normal
// start or one of the command-line actions (list, quit, stream, pair) with its own parser.
// tallowfen-player carries it; the program's own entry point never calls it.

namespace legacy {

// Runs the whole program on these arguments and gives its exit code: the event loop's, with
// -1 as 255. Help, version and command-line errors end the process from inside.
int run(int argc, char* argv[]);

} // namespace legacy
