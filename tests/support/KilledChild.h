// Kill tests: this test program started again as a child that runs one test, which does
// its work until it reaches a point, says so by making a marker file, and waits there; the
// parent then kills it with SIGKILL, as a crash or a power cut would.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace plimsa::test {

// Starts the child running `test` with this process's environment and `extraEnv`, waits
// (at most `limit`) until `marker` exists and kills the child. Records a test failure (with
// the child's output from `log`) when the child ended before making the marker or was not
// killed. Gives the child's id.
pid_t killChildAtMarker(const std::string& test, const std::vector<std::string>& extraEnv, const std::string& marker,
                        const std::string& log, std::chrono::seconds limit = std::chrono::seconds(300));

}  // namespace plimsa::test
