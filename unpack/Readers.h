// The archive readers. Each lists or extracts the request's archive through the Output and
// returns an exit status (Status.h); none of them ends the process.
#pragma once

#include "unpack/Output.h"
#include "unpack/Request.h"

namespace plimsa::unpack {

int runRar(const Request& request, Output& output);
int run7z(const Request& request, Output& output);
int runZip(const Request& request, Output& output);
// gzip, bzip2 and xz files: one stream, one output file.
int runSingle(const Request& request, Output& output);

}  // namespace plimsa::unpack
