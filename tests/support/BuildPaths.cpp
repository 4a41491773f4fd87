/*
 * Hands out two folder paths that the build defines as macros.
 */
#include "support/BuildPaths.h"

namespace plimsa::test {

std::string sourceDir() { return PLIMSA_SOURCE_DIR; }
std::string binaryDir() { return PLIMSA_BINARY_DIR; }

}  // namespace plimsa::test
