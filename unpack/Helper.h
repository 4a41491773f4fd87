// The entry of plimsa-unpack: process set-up, the request, the reader for its format, and
// the exit status with the closing "done" line.
#pragma once

#include "unpack/Output.h"
#include "unpack/Request.h"

namespace plimsa::unpack {

// Runs the reader for the request's format and derives the exit status from its result and
// the output's counts; writes "done" in extract mode. Does not end the process.
int runRequest(const Request& request, Output& output);

// The whole program; ends the process.
[[noreturn]] void runHelper(int argc, char** argv);

}  // namespace plimsa::unpack
