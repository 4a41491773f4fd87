// Writing small NZB files for the reader and import tests.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "core/queue/NZBImporter.h"
#include "support/ScratchFolder.h"

namespace plimsa::test {

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The limits the engine passes to the reader.
inline NZBLimits engineLimits() { return NZBImportSettings{}.limits; }

inline std::string nzbDocument(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n" + body +
         "</nzb>\n";
}

}  // namespace plimsa::test
