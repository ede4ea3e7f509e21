// Environment every test program runs with, whatever started it: tests never
// write a key secret into the real home folder, and they can find the shipped
// files of the source tree.
#pragma once

#include <cstdlib>

namespace testsupport {

inline void set_test_environment() {
    setenv("XDG_DATA_HOME", TALLIMER_TEST_XDG_DATA_HOME, 1);
    setenv("TALLIMER_TEST_SOURCE_DIR", TALLIMER_TEST_SOURCE_DIR_DEFAULT, 0);
}

}  // namespace testsupport
