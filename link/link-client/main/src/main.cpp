#include "start.h"

int main(int argc, char** argv) {
  return link_client::start(argc, argv);
}
