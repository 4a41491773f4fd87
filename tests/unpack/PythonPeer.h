// Archives written by Python's own modules (zipfile, gzip, bz2, lzma), as a peer that is not
// this program: a script is run with the scratch folder as its argument.
#pragma once

#include <string>

#include "unpack/HelperRun.h"

namespace plimsa::unpack::test {

// Runs the Python code with `folder` as sys.argv[1]; true when it ended well.
inline bool runPython(const std::string& code, const std::string& folder) {
  return runTool({"/usr/bin/python3", "-c", "import sys, os\nfolder = sys.argv[1]\n" + code, folder},
                 folder + "/python.log") == 0;
}

}  // namespace plimsa::unpack::test
