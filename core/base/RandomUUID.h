// randomUUID: a fresh random (version 4) UUID in its standard text form, upper-case hex.
#pragma once

#include <string>

namespace plimsa {

// Throws Error when the system has no random numbers to give.
std::string randomUUID();

}  // namespace plimsa
