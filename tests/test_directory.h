// The GoogleTest side of the test helpers: a directory named after the running test.
#ifndef TARNWICK_TEST_DIRECTORY_H
#define TARNWICK_TEST_DIRECTORY_H

#include <filesystem>
#include <string>

// An empty directory of the running test's own, under the system's temporary folder:
// PREFIX-PID-TESTNAME, emptied first if an earlier run left it.
std::filesystem::path freshTestDirectory(const std::string& prefix);

#endif
