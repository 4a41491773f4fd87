// Where the sources and the build folder are, for tests that read fixtures or start the
// build's helper programs. Only BuildPaths.cpp is compiled with the two folders, so every
// other test source compiles the same in any checkout and the compiler cache can share it.
#pragma once

#include <string>

namespace plimsa::test {

std::string sourceDir();
std::string binaryDir();

// The RAR and 7z archives the tests unpack (tests/fixtures/archives, with their README),
// kept in the tree so a checkout anywhere finds them.
inline std::string archiveFixtures() { return sourceDir() + "/tests/fixtures/archives"; }

}  // namespace plimsa::test
