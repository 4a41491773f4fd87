// Entry point of every test program.
#include <gtest/gtest.h>

#include <csignal>

int main(int argc, char** argv) {
  // Tests talk to peers that may close a socket under us; a write must fail, not kill.
  std::signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
