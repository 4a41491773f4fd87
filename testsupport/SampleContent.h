// SampleContent: the made-up library of the sample server. Four groups (pictures, files with
// a damaged and a clean archive set, a discussion with threads, and an archive group of
// 20,000 headers computed on demand) and one archive reachable only through an NZB
// document. Everything is generated from the constants below, with dates relative to the
// caller's `now`; nothing is read from disk or the network, and the same `now` always gives
// the same bytes.
//
//   FakeNNTPServer server;
//   server.start();
//   auto catalogue = SampleContent::install(server, now);
//   // write catalogue.nzb to "Kitchen recipes.nzb", subscribe SampleContent::groups() ...
#pragma once

#include "testsupport/FakeNNTPServer.h"
#include "testsupport/SyntheticGroup.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace plimsa::testsupport::SampleContent {

// The domain of every made-up address, Path header and message-id of the sample content.
inline constexpr const char* sampleDomain = "sample.veldrian.invalid";

std::string stem();
std::string picturesGroup();
std::string filesGroup();
std::string discussionGroup();
std::string archiveGroup();
// pictures, files, discussion, archive; a fresh list on every call.
std::vector<std::string> groups();

// The From value of every yEnc sample post.
inline constexpr const char* poster = "Robin Sample <robin@sample.veldrian.invalid>";
inline constexpr const char* damagedTitle = "Garden plans";
inline constexpr const char* cleanTitle = "Field notes";
inline constexpr const char* nzbTitle = "Kitchen recipes";
std::vector<std::string> versionTitles();

struct PictureSet {
  std::string title;
  std::string stem;
  std::vector<std::string> pictures;
};
std::vector<PictureSet> pictureSets();

// The part of "garden-plans.zip" that is never posted.
inline constexpr std::int64_t missingPart = 3;

// What an install posted.
struct Catalogue {
  // Every yEnc-posted file (pictures, files group, NZB-only archive) by its posted name.
  std::map<std::string, Bytes> originals;
  // The three files inside "garden-plans.zip", by their path inside the archive.
  std::map<std::string, Bytes> gardenFiles;
  // The NZB document of the NZB-only archive.
  std::string nzb;
  std::vector<std::string> textSubjects;
  std::vector<std::string> pictureNames;
  std::int64_t archiveHeaders = 0;
  friend bool operator==(const Catalogue&, const Catalogue&) = default;
};

// Installs everything on the server (which may already be serving) and answers what was
// posted. `now` is whole seconds since 1970 and must be a present-day time.
Catalogue install(FakeNNTPServer& server, std::int64_t now);

// The PNG of a named procedural picture ("sunset", "waves", "tiles", "rings", "dawn",
// "dunes", "night", "meadow"; any other name is a plain gradient).
Bytes picture(const std::string& name, std::uint32_t width, std::uint32_t height);

// The title of set `index` of the archive group: "Quiet harbour volume 1", ...
std::string setTitle(std::int64_t index);

// The archive group: 20,000 yEnc headers of 1000 sets, whose overview lines and bodies are
// computed from the article number alone. A small immutable value the server's closures copy.
struct Stream {
  std::string name;
  std::int64_t startDate = 0;  // date of the first article, seconds since 1970
  std::int64_t endDate = 0;    // the date the last articles approach
  std::int64_t base = 4000000001;
  std::int64_t count = 20000;
  std::int64_t partsPerFile = 4;
  std::int64_t filesPerSet = 5;
  std::int64_t partSize = 3000;  // bytes of file data per part

  Stream(std::string name, std::int64_t startDate, std::int64_t endDate);

  std::int64_t sets() const { return count / partsPerFile / filesPerSet; }
  // The posted name of file `file` (counted from 0 over the whole stream).
  std::string fileName(std::int64_t file) const;
  // The overview line of article n, or none outside base ... base + count - 1.
  std::optional<Bytes> line(std::int64_t n) const;
  // The yEnc body of one of the stream's message-ids (without angle brackets), or none.
  std::optional<Bytes> body(const std::string& messageID) const;
  FakeNNTPServer::Group group() const;
};

// The text of a note file: the title, an empty line, then `lines` numbered sentences.
Bytes noteText(const std::string& title, int lines);

namespace detail {

// The steps of install, each filling the catalogue it is given.
SyntheticGroup makePicturesGroup(std::int64_t now, Catalogue& catalogue);
SyntheticGroup makeFilesGroup(std::int64_t now, Catalogue& catalogue);
// Stores every post's full source on the server while it builds the group.
SyntheticGroup makeDiscussionGroup(std::int64_t now, FakeNNTPServer& server, Catalogue& catalogue);
void postRecipes(FakeNNTPServer& server, Catalogue& catalogue);

}  // namespace detail

}  // namespace plimsa::testsupport::SampleContent
