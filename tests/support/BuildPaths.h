// Where the sources and the build folder are, for tests that read fixtures or start the
// build's helper programs. Only BuildPaths.cpp is compiled with the two folders, so every
// other test source compiles the same in any checkout and the compiler cache can share it.
#pragma once

#include <string>

namespace plimsa::test {

std::string sourceDir();
std::string binaryDir();

}  // namespace plimsa::test
