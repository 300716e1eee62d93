/*
 * Names a scratch directory after the running test and readies it before returning its path.
 */
#include "test_directory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "files.h"

std::filesystem::path freshTestDirectory(const std::string& prefix) {
    // Call only inside a test, as current_test_info() is null elsewhere; the pid keeps parallel
    // processes apart.
    const auto dir = std::filesystem::temp_directory_path() /
                     (prefix + "-" + std::to_string(getpid()) + "-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    freshDirectory(dir);
    return dir;
}
