// The tests of this folder run under umockdev's preload, which must be in the process from its
// start: the test starts itself again with it when it is missing.
#include <gtest/gtest.h>

#include "sim/hidraw_testbed.h"

int main(int argc, char** argv) {
  zz::sim::RunUnderPreload(argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
