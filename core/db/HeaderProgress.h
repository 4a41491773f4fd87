// The value records that report a header refresh while it runs (HeaderProgress), what an
// ingest of overview lines came to (IngestCounts), a group's running totals as kept in
// group_ingest (GroupIngestTotals) and one text post as kept in text_posts (TextPost).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace plimsa {

struct IngestCounts {
  std::int64_t lines = 0;
  std::int64_t stored = 0;
  std::int64_t malformed = 0;
  std::int64_t descriptions = 0;
  std::int64_t textPosts = 0;
  std::int64_t duplicates = 0;
  std::int64_t alreadyKnown = 0;
  std::int64_t badParts = 0;
  std::int64_t badIDs = 0;
  std::int64_t newFiles = 0;
  std::int64_t newSets = 0;
  std::int64_t undated = 0;
  // Lines numbered outside the window they answered: a server that sends them is not
  // believed, so they are dropped.
  std::int64_t outside = 0;

  // Adds every count of `other`, checked: a count that would overflow throws.
  IngestCounts& operator+=(const IngestCounts& other);

  // The new headers a user is told of: the file posts stored and the text posts.
  std::int64_t newHeaders() const noexcept {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(stored, textPosts, &sum)) return INT64_MAX;
    return sum;
  }

  friend bool operator==(const IngestCounts&, const IngestCounts&) = default;
};

// What the header refresh counted for one window of article numbers: the numbers asked,
// the overview rows received, lines refused for their length and empty replies. Added
// unchanged to the group's totals; `rows` also becomes the row count of the fetched range.
struct WindowTally {
  std::int64_t asked = 0;
  std::int64_t rows = 0;
  std::int64_t longLines = 0;
  std::int64_t emptyReplies = 0;
  friend bool operator==(const WindowTally&, const WindowTally&) = default;
};

// The outcome of one step of the series regroup pass.
struct RegroupStep {
  bool done = false;          // nothing is left to visit
  std::int64_t merged = 0;    // merges made in this step
  std::int64_t skipped = 0;   // sets passed over after a failure (0 or 1)
  friend bool operator==(const RegroupStep&, const RegroupStep&) = default;
};

struct GroupIngestTotals {
  std::int64_t asked = 0;
  std::int64_t rows = 0;
  std::int64_t stored = 0;
  std::int64_t duplicates = 0;
  std::int64_t known = 0;
  std::int64_t textPosts = 0;
  std::int64_t descriptions = 0;
  std::int64_t malformed = 0;
  std::int64_t longLines = 0;
  std::int64_t badParts = 0;
  std::int64_t badIDs = 0;
  std::int64_t undated = 0;
  std::int64_t emptyReplies = 0;

  // The columns of group_ingest in the order readers select them; fromColumns fills the
  // fields by name from values in that order.
  static constexpr const char* kColumns =
      "asked, rows, stored, duplicates, known, text_posts, descriptions, malformed, long_lines, bad_parts, undated, "
      "empty_replies, bad_ids";
  static GroupIngestTotals fromColumns(const std::int64_t (&values)[13]) noexcept;

  friend bool operator==(const GroupIngestTotals&, const GroupIngestTotals&) = default;
};

struct HeaderProgress {
  struct Phase {
    enum class Kind { failed, diskLow, waitingForNetwork, running, finished, cancelled, capReached };
    Kind kind = Kind::running;
    std::string sentence;      // failed
    std::int64_t value = 0;    // diskLow: free bytes; waitingForNetwork: the retry time

    static Phase failed(std::string why) { return {Kind::failed, std::move(why), 0}; }
    static Phase diskLow(std::int64_t free) { return {Kind::diskLow, {}, free}; }
    static Phase waitingForNetwork(std::int64_t retryAt) { return {Kind::waitingForNetwork, {}, retryAt}; }
    static Phase running() { return {}; }
    static Phase finished() { return {Kind::finished, {}, 0}; }
    static Phase cancelled() { return {Kind::cancelled, {}, 0}; }
    static Phase capReached() { return {Kind::capReached, {}, 0}; }

    friend bool operator==(const Phase&, const Phase&) = default;
  };

  // Which part holds the speed down.
  enum class Limit { storing, connection };

  struct TimeRange {
    double low = 0;
    double high = 0;
    friend bool operator==(const TimeRange&, const TimeRange&) = default;
  };

  Phase phase;
  std::int64_t scanned = 0;
  std::int64_t total = 0;
  IngestCounts counts;
  std::int64_t droppedLongLines = 0;
  std::int64_t leftForLater = 0;
  bool noSuchGroup = false;
  std::optional<std::int64_t> jobID;
  double fetchRate = 0;
  double storeRate = 0;
  std::optional<Limit> limitedBy;
  std::optional<double> secondsLeft;
  std::optional<std::int64_t> freeBytes;
  std::int64_t jobTotal = 0;
  std::int64_t jobDone = 0;
  std::int64_t gapsLeft = 0;
  bool leftReachable = true;
  std::int64_t rows = 0;
  std::int64_t emptyReplies = 0;
  std::int64_t emptyTwice = 0;
  std::optional<std::int64_t> landedAt;
  std::optional<TimeRange> timeLeft;
  bool estimating = false;
  std::optional<std::string> waitingNote;
  std::int64_t silentWindows = 0;
  std::int64_t hedged = 0;
  std::int64_t plainWindows = 0;
  std::int64_t holes = 0;
  std::int64_t passedOver = 0;
  std::int64_t splitWindows = 0;
  std::int64_t delivered = 0;
  std::int64_t connections = 0;
  double deadline = 0;

  friend bool operator==(const HeaderProgress&, const HeaderProgress&) = default;
};

// The hashes and flags come from References::hashes (core/headers/References.h), whose
// cutShort and selfParent are the only bits of `flags`.
struct TextPost {
  std::int64_t artnum = 0;
  std::int64_t date = 0;
  std::int64_t bytes = 0;
  std::string messageID;
  std::string subject;
  std::string poster;
  std::int64_t msgH = 0;
  std::int64_t parentH = 0;
  std::int64_t rootH = 0;
  std::int64_t lines = 0;
  std::int64_t flags = 0;

  friend bool operator==(const TextPost&, const TextPost&) = default;
};

}  // namespace plimsa
