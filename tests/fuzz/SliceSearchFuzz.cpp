// libFuzzer target: the bytes of a damaged or misnamed download file are outside input. The
// slice search looks through them for the slices of a few small recovery sets (or, in the
// second mode, the whole verification checks them where a set file belongs). Nothing may
// crash or hang, and every slice reported found must really be at its place: its bytes,
// zero-padded to the slice size, have the slice's MD5.
//
// Input: byte 0 picks the set (its low seven bits modulo the number of sets) and the mode
// (its top bit: 0 the search over one file, 1 the verification of a folder holding it); in
// the second mode byte 1 picks which of the set's names the file gets. The rest is the file.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/par2/FolderHelpers.h"
#include "core/par2/Md5.h"
#include "core/par2/Par2Packets.h"
#include "core/par2/Par2SetBuilder.h"
#include "core/par2/SliceSearch.h"
#include "core/par2/Verification.h"
#include "testsupport/Par2Creator.h"
#include "tests/fuzz/FuzzInput.h"

namespace {

using plimsa::fuzz::require;
using Bytes = std::vector<std::uint8_t>;

// The contents of the sets' files: a simple pattern, so seeds can hold real slices.
Bytes pattern(int file, std::size_t size) {
  Bytes out(size);
  for (std::size_t j = 0; j < size; ++j) out[j] = static_cast<std::uint8_t>(j * 131 + static_cast<std::size_t>(file) * 17 + (j >> 3));
  return out;
}

// A private folder under the temporary folder, removed at exit.
struct Scratch {
  std::string path;
  Scratch() {
    std::string name = (std::filesystem::temp_directory_path() / "plimsa-slice-fuzz-XXXXXX").string();
    if (::mkdtemp(name.data()) != nullptr) path = name;
  }
  ~Scratch() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};
const std::string& scratch() {
  static const Scratch made;
  return made.path;
}

void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) abort();
  if (size > 0 && std::fwrite(data, 1, size, out) != size) abort();
  std::fclose(out);
}

// The sets, each made by the creator and read back the way a download's PAR2 file is: full
// slices, short last slices behind them, files shorter than one slice, an empty file,
// equal slices, and windows as small as 4 bytes.
const std::vector<plimsa::Par2Set>& sets() {
  static const std::vector<plimsa::Par2Set> made = [] {
    using plimsa::testsupport::Par2Creator::InputFile;
    Bytes repeated(384, 0x5A);
    const Bytes tail = pattern(1, 130);
    const std::vector<std::pair<std::int64_t, std::vector<InputFile>>> specs = {
        {64, {{"a.bin", pattern(0, 200)}, {"b.bin", pattern(1, 64)}, {"c.bin", pattern(2, 10)}, {"d.bin", {}}}},
        {4, {{"a.bin", pattern(0, 9)}, {"b.bin", pattern(1, 3)}, {"c.bin", pattern(2, 4)}}},
        {128, {{"rep.bin", repeated}, {"z.bin", tail}}},
    };
    std::vector<plimsa::Par2Set> out;
    const std::string file = scratch() + "/set.par2";
    for (const auto& [sliceSize, files] : specs) {
      plimsa::Par2SetBuilder builder;
      for (const auto& part : plimsa::testsupport::Par2Creator::create(files, sliceSize, 0)) {
        writeFile(file, part.data.data(), part.data.size());
        plimsa::Par2Packets::read(file, builder);
      }
      ::unlink(file.c_str());
      auto built = builder.build();
      require(built.sets.size() == 1, "each made set reads back as one set");
      out.push_back(std::move(built.sets.front()));
    }
    return out;
  }();
  return made;
}

// Every found slice lies inside `bytes` at its offset and is what the set says it is.
void checkFound(const plimsa::Par2Set& set, const plimsa::FoundSlices& found, const std::string& path,
                const std::uint8_t* bytes, std::int64_t size) {
  const std::int64_t L = set.sliceSize;
  for (const auto& file : set.files) {
    for (std::size_t i = 0; i < file.sums.size(); ++i) {
      const auto at = found.find(file.firstSlice + static_cast<std::int64_t>(i));
      if (at == found.end() || at->second.file != path) continue;
      const std::int64_t valid = std::min(file.desc.length - static_cast<std::int64_t>(i) * L, L);
      const std::int64_t offset = at->second.offset;
      require(valid > 0 && offset >= 0 && offset <= size - valid, "a found slice lies inside the file");
      plimsa::Md5 md5;
      md5.update(bytes + offset, static_cast<std::size_t>(valid));
      md5.updateZeros(L - valid);
      require(md5.finish() == file.sums[i].md5, "a found slice has the slice's MD5");
    }
  }
}

void searchOneFile(const plimsa::Par2Set& set, const std::uint8_t* bytes, std::size_t size) {
  const std::string path = scratch() + "/data";
  writeFile(path, bytes, size);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  require(fd >= 0, "the data file opens");
  std::vector<plimsa::FileVerdict> verdicts;
  for (std::size_t i = 0; i < set.files.size(); ++i) {
    verdicts.push_back({i, set.files[i].desc.name, "", plimsa::FileVerdict::State::missing});
  }
  plimsa::SliceSearch search(set, verdicts, {});
  plimsa::Par2Progress progress;
  search.search(path, fd, static_cast<std::int64_t>(size), progress, {});
  ::close(fd);
  require(progress.done() == static_cast<std::int64_t>(size), "the progress reaches the end of the file");
  checkFound(set, search.found(), path, bytes, static_cast<std::int64_t>(size));
  ::unlink(path.c_str());
}

void verifyFolder(const plimsa::Par2Set& set, std::size_t nameIndex, const std::uint8_t* bytes, std::size_t size) {
  const std::string folder = scratch() + "/folder";
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/" + set.files[nameIndex % set.files.size()].desc.name;
  writeFile(path, bytes, size);
  const auto report = plimsa::verifySet(set, folder, plimsa::Par2Folder::listCandidateFiles(folder), std::nullopt, {},
                                        {}, plimsa::VerifyOptions{1});
  require(report.perFile.size() == set.files.size(), "one verdict per set file");
  std::int64_t found = 0;
  for (const auto& [slice, location] : report.found) {
    require(slice >= 0 && slice < set.totalSlices, "found slices belong to the set");
    require(location.file == path, "slices are found only in the folder's one file");
    ++found;
  }
  require(found + static_cast<std::int64_t>(report.missingSlices.size()) == set.totalSlices,
          "every slice is either found or missing");
  checkFound(set, report.found, path, bytes, static_cast<std::int64_t>(size));
  ::unlink(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || scratch().empty()) return 0;
  const auto& all = sets();
  const plimsa::Par2Set& set = all[(data[0] & 0x7F) % all.size()];
  if ((data[0] & 0x80) == 0) {
    searchOneFile(set, data + 1, size - 1);
  } else if (size >= 2) {
    verifyFolder(set, data[1], data + 2, size - 2);
  }
  return 0;
}
