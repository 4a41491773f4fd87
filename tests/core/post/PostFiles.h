// Small file helpers of the post-processing tests: archive-looking files by signature, the
// archive fixtures, reading a file back, archive sets.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/post/ArchiveSet.h"
#include "support/BuildPaths.h"

namespace plimsa::test {

inline std::string fixture(const std::string& name) { return archiveFixtures() + "/" + name; }

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An archive set of `volumes` in `format`, going by `base`.
inline ArchiveSet setOf(ArchiveFormat format, std::vector<std::string> volumes, std::string base = "archive") {
  ArchiveSet set;
  set.format = format;
  set.baseName = std::move(base);
  set.volumes = std::move(volumes);
  return set;
}

inline void copyFile(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// The first bytes of files of each kind, padded to 64 bytes.
enum class Looks { plain, rar4, rar5, sevenZip, zip, gzip };

inline std::string startLike(Looks looks) {
  std::string head;
  switch (looks) {
    case Looks::plain: head = "just some words"; break;
    case Looks::rar4: head = std::string("Rar!\x1A\x07\x00", 7); break;
    case Looks::rar5: head = std::string("Rar!\x1A\x07\x01\x00", 8); break;
    case Looks::sevenZip: head = std::string("7z\xBC\xAF\x27\x1C", 6); break;
    case Looks::zip: head = std::string("PK\x03\x04", 4); break;
    case Looks::gzip: head = std::string("\x1F\x8B\x08", 3); break;
  }
  head.resize(64, '\0');
  return head;
}

}  // namespace plimsa::test
