// Shared helpers of the PAR2 tests: random file contents, writing sets made by the set
// builder or by the `par2` program into a scratch folder, and reading what `par2 verify`
// says about a folder.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/SimdLevel.h"
#include "core/par2/Md5Lanes.h"
#include "core/par2/Par2Packets.h"
#include "core/par2/Par2SetBuilder.h"
#include "testsupport/Par2Creator.h"

namespace plimsa::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes randomBytes(std::size_t count, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  Bytes out(count);
  for (std::size_t i = 0; i < count; i += 8) {
    const std::uint64_t v = random();
    for (std::size_t k = 0; k < 8 && i + k < count; ++k) out[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
  }
  return out;
}

inline void writeBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Overwrites `count` bytes at `offset` with bytes that differ from what is there.
inline void damage(const std::string& path, std::size_t offset, std::size_t count) {
  Bytes bytes = readBytes(path);
  for (std::size_t i = offset; i < offset + count && i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(~bytes[i]);
  writeBytes(path, bytes);
}

// Runs a shell command line in `folder`; its exit status and combined output.
struct CommandResult {
  int status = -1;
  std::string output;
};
inline CommandResult runIn(const std::string& folder, const std::string& command) {
  const std::string line = "cd '" + folder + "' && " + command + " 2>&1";
  CommandResult result;
  FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) result.output.append(buffer, n);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// The files of a builder set written into `folder`; returns the PAR2 file paths.
inline std::vector<std::string> writeSet(const std::string& folder,
                                         const std::vector<testsupport::Par2Creator::OutputFile>& files) {
  std::vector<std::string> paths;
  for (const auto& file : files) {
    paths.push_back(folder + "/" + file.name);
    writeBytes(paths.back(), file.data);
  }
  return paths;
}

// The PAR2 files in `folder`, sorted.
inline std::vector<std::string> par2Files(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".par2") out.push_back(entry.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline Par2SetBuilder::Built readSets(const std::vector<std::string>& paths) {
  Par2SetBuilder builder;
  for (const auto& path : paths) Par2Packets::read(path, builder);
  return builder.build();
}

// What `par2 verify` says.
struct PeerVerdict {
  std::map<std::string, std::string> targets;  // name -> "found", "damaged" or "missing"
  std::map<std::string, std::int64_t> foundBlocks;  // damaged targets: blocks found in them
  std::map<std::string, std::string> matches;  // extra file -> the target it is a copy of
  std::int64_t available = -1;                 // data blocks available
  std::int64_t total = -1;
  std::int64_t recovery = -1;
  bool repairPossible = false;
  bool allCorrect = false;
};

inline PeerVerdict parsePeerVerify(const std::string& output) {
  PeerVerdict verdict;
  std::string cleaned;
  // Progress lines end in carriage returns; keep only whole lines.
  for (const char c : output) cleaned += c == '\r' ? '\n' : c;
  std::istringstream lines(cleaned);
  std::string line;
  const std::regex target(R"re(Target: "(.*)" - (found|damaged|missing)\.(?: Found (\d+) of \d+ data blocks\.)?)re");
  const std::regex match(R"re(File: "(.*)" - is a match for "(.*)"\.)re");
  const std::regex have(R"re(You have (\d+) out of (\d+) data blocks available\.)re");
  const std::regex recovery(R"re(You have (\d+) recovery blocks? available\.)re");
  std::smatch m;
  while (std::getline(lines, line)) {
    const auto at = line.find("Target: ");
    if (at != std::string::npos && std::regex_search(line.cbegin() + static_cast<std::ptrdiff_t>(at), line.cend(), m, target)) {
      verdict.targets[m[1]] = m[2];
      if (m[3].matched) verdict.foundBlocks[m[1]] = std::stoll(m[3]);
    } else if (std::regex_search(line, m, match)) {
      verdict.matches[m[1]] = m[2];
    } else if (std::regex_search(line, m, have)) {
      verdict.available = std::stoll(m[1]);
      verdict.total = std::stoll(m[2]);
    } else if (std::regex_search(line, m, recovery)) {
      verdict.recovery = std::stoll(m[1]);
    } else if (line.find("Repair is possible.") != std::string::npos) {
      verdict.repairPossible = true;
    } else if (line.find("All files are correct") != std::string::npos) {
      verdict.allCorrect = true;
      verdict.repairPossible = true;
    }
  }
  return verdict;
}

}  // namespace plimsa::test
