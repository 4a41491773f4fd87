// BuildFixture: a folder of test data made once per build of a test program and shared by
// its processes. CTest runs every case as a process of its own, so a slow set-up that many
// cases begin with (fetching a large group, say) would otherwise be repeated per case.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace plimsa::test {

// The folder `name` in the build folder's "test-fixtures", made by `make` (which fills the
// empty folder it is given) the first time any process of this build of the program asks
// for it, while the others wait. A `make` that leaves a fatal test failure publishes
// nothing, and the next process tries again; the answer is then nullopt. A newer build of
// the program makes its own and removes the older ones.
std::optional<std::filesystem::path> buildFixture(const std::string& name,
                                                  const std::function<void(const std::filesystem::path&)>& make);

}  // namespace plimsa::test
