// The legacy entry as a program of its own, for the tests only: its command line goes to the
// entry unchanged, so "farrowick pair <host>" runs as the classic interface's command line.

#include "legacy_entry.h"

int main(int argc, char* argv[])
{
  return legacy::run(argc, argv);
}
