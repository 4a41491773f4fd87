// A made-up file posted to the built-in news server in yEnc parts, and an NZB file that lists
// them: what the model tests download.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "testsupport/FakeNNTPServer.h"
#include "testsupport/NZBFixtures.h"
#include "testsupport/YEncEncoder.h"

namespace plimsa::ui::test {

// Files of `size` made-up bytes each, posted under their names, and the path of one NZB file
// titled `title` that lists them all.
inline std::string postedNZBOf(testsupport::FakeNNTPServer& news, const std::string& folder, const std::string& title,
                               const std::vector<std::string>& names, std::size_t size) {
  std::vector<testsupport::NZBFixtures::File> files;
  for (const auto& name : names) {
    testsupport::Bytes data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 13 + name.size());
    const auto bodies = testsupport::YEncEncoder::encode(data, name, 10000, 128);
    std::map<std::int64_t, std::string> parts;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
      const auto id = name + "." + std::to_string(i + 1) + "@test.invalid";
      news.addArticle(id, bodies[i]);
      parts[static_cast<std::int64_t>(i + 1)] = id;
    }
    files.push_back(testsupport::NZBFixtures::file(name, parts, std::nullopt, 10000, "alt.binaries.test"));
  }
  const auto path = folder + "/" + title + ".nzb";
  std::ofstream(path, std::ios::binary) << testsupport::NZBFixtures::xml(title, std::nullopt, files, true, false);
  return path;
}

// Posts `size` bytes as `name` to `news` and writes "<folder>/<name>.nzb"; its path.
inline std::string postedNZB(testsupport::FakeNNTPServer& news, const std::string& folder, const std::string& name,
                             std::size_t size) {
  return postedNZBOf(news, folder, name, {name}, size);
}

}  // namespace plimsa::ui::test
