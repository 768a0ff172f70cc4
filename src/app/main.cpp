// tallowfen-app: the desktop app.

#include "entry/entry.h"

int main() {
  entry::prepare_process();
  entry::run();
}
