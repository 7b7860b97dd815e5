// The main of every test program: the tests, or a child mode of the program
// when a test started it as a process of its own (support/child_process).

#include <gtest/gtest.h>

#include "support/child_process.hpp"

int main(int argc, char** argv) {
  int status = 0;
  if (vorn::testing::run_child_if_asked(argc, argv, status)) return status;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
