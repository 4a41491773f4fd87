// The plain records that the library queries hand out: groups, sets, files, segments, gone
// counts and upkeep progress. All fields are values, so they cross actors freely.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/Error.h"
#include "core/headers/FileKind.h"

namespace plimsa {

// A record the caller named is not there; `what` is a word such as "group" or "set".
class NotFoundError : public Error {
 public:
  explicit NotFoundError(std::string what) : Error("Not found: " + what), what_(std::move(what)) {}
  const std::string& target() const noexcept { return what_; }

 private:
  std::string what_;
};

// How much of a group a refresh asks for; kept in groups.fetch_amount as its stored text.
struct FetchAmount {
  enum class Kind { days, newest, everything };
  static constexpr std::int64_t maxDays = 3650;
  static constexpr std::int64_t maxHeaders = 2305843009213693951;

  Kind kind = Kind::everything;
  std::int64_t count = 0;  // days or headers; unused for everything

  static FetchAmount days(std::int64_t n) { return {Kind::days, n}; }
  static FetchAmount newest(std::int64_t n) { return {Kind::newest, n}; }
  static FetchAmount all() { return {Kind::everything, 0}; }

  // "days:30", "newest:200000" or "all".
  std::string stored() const;
  // The amount of a stored text; nothing for a text it does not accept.
  static std::optional<FetchAmount> fromStored(std::string_view text);

  friend bool operator==(const FetchAmount& a, const FetchAmount& b) {
    return a.kind == b.kind && (a.kind == Kind::everything || a.count == b.count);
  }
};

struct GroupRow {
  std::int64_t id = 0;
  std::string name;
  std::int64_t low = 0;
  std::int64_t high = 0;
  std::int64_t countEstimate = 0;
  bool subscribed = false;
  std::optional<std::int64_t> refreshedAt;
  std::int64_t segmentCount = 0;
  std::int64_t setCount = 0;
  std::optional<FetchAmount> fetchAmount;
  std::optional<std::int64_t> headerCap;
  friend bool operator==(const GroupRow&, const GroupRow&) = default;
};

enum class GroupListSort { name, mostArticles, fewestArticles };
enum class SubscribedSort { name, articles, updated };

struct SetRow {
  std::int64_t id = 0;
  std::int64_t groupID = 0;
  std::string name;
  std::string poster;
  FileKind kind = FileKind::other;
  std::int64_t fileTotal = 0;
  std::int64_t filesSeen = 0;
  std::int64_t filesComplete = 0;
  std::int64_t par2Files = 0;
  std::int64_t archiveFiles = 0;
  std::int64_t bytes = 0;
  std::int64_t partsSeen = 0;
  std::int64_t partsTotal = 0;
  std::int64_t dateMin = 0;
  std::int64_t dateMax = 0;
  std::int64_t goneFiles = 0;
  std::int64_t goneParts = 0;
  std::int64_t deadFiles = 0;
  std::int64_t posts = 1;

  // Nothing of it can be fetched any more: every part, or every data file, is gone.
  bool isGone() const noexcept;
  // Some parts are gone, but not so many that the set is gone.
  bool isPartlyGone() const noexcept;
  friend bool operator==(const SetRow&, const SetRow&) = default;
};

struct FileRow {
  std::int64_t id = 0;
  std::int64_t setID = 0;
  std::string name;
  FileKind kind = FileKind::other;
  std::string poster;
  std::string subject;
  std::int64_t fileNo = 0;
  std::int64_t totalParts = 0;
  std::int64_t partsSeen = 0;
  std::int64_t partsBad = 0;
  std::int64_t dupParts = 0;
  std::int64_t bytes = 0;
  std::int64_t dateMin = 0;
  std::int64_t dateMax = 0;
  std::int64_t goneFiles = 0;
  std::int64_t goneParts = 0;
  friend bool operator==(const FileRow&, const FileRow&) = default;
};

// One segment of a file as the download side needs it.
struct SegmentRef {
  std::int64_t part = 0;
  std::string messageID;
  std::int64_t bytes = 0;
  friend bool operator==(const SegmentRef&, const SegmentRef&) = default;
};

// Gone files and parts of sets or of a download.
struct GoneCount {
  std::int64_t files = 0;
  std::int64_t parts = 0;
  std::int64_t totalFiles = 0;
  std::int64_t totalParts = 0;
  std::int64_t dataFiles = 0;
  std::int64_t deadFiles = 0;

  bool isEmpty() const noexcept { return parts == 0; }
  bool all() const noexcept {
    return parts > 0 && (parts >= totalParts || (dataFiles > 0 && deadFiles >= dataFiles));
  }
  friend bool operator==(const GoneCount&, const GoneCount&) = default;
};

// The outcome of one part fetch, as the download bookkeeping hands it over.
struct SegmentOutcome {
  std::int64_t downloadFileID = 0;
  std::int64_t part = 0;
  std::int64_t state = 0;  // 1 done, 3 arrived with a bad checksum, else did not arrive
  std::int64_t bytes = 0;
  std::int64_t article = 0;
  std::vector<int> goneOn;  // lanes whose servers said the article is missing
  std::optional<int> from;  // the lane that delivered it
};

// Where the gone-mark tidy goes on.
struct GonePartCursor {
  std::int64_t file = 0;
  std::int64_t part = 0;
  friend bool operator==(const GonePartCursor&, const GonePartCursor&) = default;
};

// What one upkeep step reports.
struct UpkeepProgress {
  std::string task;
  std::int64_t done = 0;
  std::int64_t total = 0;
  int left = 0;
  bool waitingForIdle = false;
  friend bool operator==(const UpkeepProgress&, const UpkeepProgress&) = default;
};

// The state of one group's statistics recount.
struct GroupCount {
  std::int64_t group = 0;
  std::int64_t sets = 0;
  bool setsDone = false;
  std::optional<std::int64_t> files;
  std::int64_t span = 50000;
  bool byNumber = true;
  std::int64_t version = 0;
  std::int64_t truncations = 0;
};

// The in-memory plan of a group's file removal.
struct RemovalPlan {
  bool byNumber = false;
  std::int64_t after = 0;
  std::int64_t piece = 500;
};

}  // namespace plimsa
