/*
 * Reads and writes the post-processing columns of single download rows, and clears the held mark
 * on their file rows. Absent values are stored as NULL, and the readers turn them back into empty
 * optionals or zero. The stage written by setPostStage decides whether postResumeList finds the
 * download again, and the option columns must agree with it. Updates match by id, so one for a row
 * that is gone changes nothing.
 */
#include "core/post/PostState.h"

#include "core/db/Database.h"
#include "core/db/QuerySupport.h"

namespace plimsa {
namespace {

SQLValue textOrNull(const std::optional<std::string>& text) {
  if (text) return *text;
  return SQLNull{};
}

// Empty permanent options become NULL, the same as having none, so such a download is not resumed
// on their account.
SQLValue optionsOrNull(std::optional<PostOptions> options) {
  if (options && !options->empty()) return options->raw;
  return SQLNull{};
}

}  // namespace

std::optional<PostInfo> PostState::postInfo(std::int64_t download) {
  // A pending one-time set replaces the permanent options entirely; the two are not merged. With
  // post_once 0 and post_options 5 the result is 0, because coalesce skips only NULL.
  Statement& s = db_.prepared(
      "SELECT coalesce(post_once, post_options), post_stage, post_rounds, state, dest_dir, archive_password, "
      "post_once IS NOT NULL, source FROM downloads WHERE id=?");
  query::ResetOnExit guard(s);
  s.bind({download});
  if (!s.step()) return std::nullopt;
  PostInfo info;
  if (const auto raw = s.columnOptionalInt(0)) info.options = PostOptions{*raw};
  info.stage = PostStages::fromRaw(s.columnInt(1));
  info.rounds = s.columnInt(2);
  info.state = DownloadStates::fromStored(s.columnInt(3));
  info.destination = s.isNull(4) ? std::string() : s.columnText(4);
  info.password = s.columnOptionalText(5);
  info.once = s.columnInt(6) != 0;
  info.source = s.columnOptionalText(7);
  return info;
}

// One statement changes stage, sentence, progress and the two dependent columns, so no reader sees
// a new stage with old progress. A call without a message erases the previous sentence. The
// numbers in the SQL are PostStage's stored values and must change along with that enum.
void PostState::setPostStage(std::int64_t download, PostStage stage, const std::optional<std::string>& message) {
  query::runWith(db_.prepared("UPDATE downloads SET post_stage=?1, post_message=?2, post_done=0, post_total=0,\n"
                              "  post_once = CASE WHEN ?1 IN (6,7,9) THEN NULL ELSE post_once END,\n"
                              "  cleared_at = CASE WHEN ?1 IN (1,2,3,4,5) THEN NULL ELSE cleared_at END WHERE id=?3"),
                 {std::int64_t(stage), textOrNull(message), download});
}

void PostState::setPostStarts(std::int64_t download, std::int64_t starts) {
  query::runWith(db_.prepared("UPDATE downloads SET post_starts=? WHERE id=?"), {starts, download});
}

std::int64_t PostState::postStarts(std::int64_t download) {
  return db_.intValue("SELECT post_starts FROM downloads WHERE id=?", {download});
}

void PostState::setPostRounds(std::int64_t download, std::int64_t rounds) {
  query::runWith(db_.prepared("UPDATE downloads SET post_rounds=? WHERE id=?"), {rounds, download});
}

void PostState::setPostOptions(std::int64_t download, PostOptions options) {
  query::runWith(db_.prepared("UPDATE downloads SET post_options=? WHERE id=?"), {optionsOrNull(options), download});
}

// Unlike setPostOptions, this stores an empty set as 0 rather than NULL: a one-time run without
// options still counts as pending, and only nullopt clears it.
void PostState::setPostOnce(std::int64_t download, std::optional<PostOptions> options) {
  SQLValue value = SQLNull{};
  if (options) value = options->raw;
  query::runWith(db_.prepared("UPDATE downloads SET post_once=? WHERE id=?"), {value, download});
}

// Negative counts are stored as 0, so -1 of 500 becomes 0 of 500; done is not capped at total.
void PostState::setPostProgress(std::int64_t download, std::int64_t done, std::int64_t total) {
  query::runWith(db_.prepared("UPDATE downloads SET post_done=?, post_total=? WHERE id=?"),
                 {std::max<std::int64_t>(0, done), std::max<std::int64_t>(0, total), download});
}

// Permanent options must be above 0 to qualify, while a pending one-time set qualifies even at 0.
// A row at stage 0 is listed with an empty stage, which tells the caller that no step was stored
// as started.
std::vector<std::pair<std::int64_t, std::optional<PostStage>>> PostState::postResumeList() {
  Statement& s = db_.prepared(
      "SELECT id, post_stage FROM downloads\n"
      "WHERE state IN (3,4) AND ((post_options IS NOT NULL AND post_options > 0) OR post_once IS NOT NULL)\n"
      "  AND post_stage IN (0,1,2,3,4,5) ORDER BY id");
  query::ResetOnExit guard(s);
  std::vector<std::pair<std::int64_t, std::optional<PostStage>>> list;
  while (s.step()) {
    const std::int64_t raw = s.columnInt(1);
    std::optional<PostStage> stage;
    if (raw >= 1 && raw <= 9) stage = PostStages::fromRaw(raw);
    list.emplace_back(s.columnInt(0), stage);
  }
  return list;
}

// The condition on state 4 makes a repeated call harmless and leaves downloads in other states
// untouched.
void PostState::markRepaired(std::int64_t download) {
  query::runWith(db_.prepared("UPDATE downloads SET state=3 WHERE id=? AND state=4"), {download});
}

// An empty list releases nothing, whereas nullopt releases everything. Matching download_id as
// well keeps an id from another download from being released.
void PostState::unholdFiles(std::int64_t download, const std::optional<std::vector<std::int64_t>>& files) {
  db_.transaction([&] {
    if (files) {
      Statement& s = db_.prepared("UPDATE download_files SET held=0 WHERE id=? AND download_id=?");
      for (const std::int64_t file : *files) query::runWith(s, {file, download});
    } else {
      query::runWith(db_.prepared("UPDATE download_files SET held=0 WHERE download_id=?"), {download});
    }
  });
}

// A count of zero or less is stored as NULL, which unpackFolder reads back as 0.
void PostState::setUnpackFolder(std::int64_t download, const std::optional<std::string>& folder, std::int64_t more) {
  SQLValue count = SQLNull{};
  if (more > 0) count = more;
  query::runWith(db_.prepared("UPDATE downloads SET unpack_dir=?, unpack_more=? WHERE id=?"),
                 {textOrNull(folder), count, download});
}

std::pair<std::optional<std::string>, std::int64_t> PostState::unpackFolder(std::int64_t download) {
  Statement& s = db_.prepared("SELECT unpack_dir, coalesce(unpack_more, 0) FROM downloads WHERE id=?");
  query::ResetOnExit guard(s);
  s.bind({download});
  if (!s.step()) return {std::nullopt, 0};
  return {s.columnOptionalText(0), s.columnInt(1)};
}

}  // namespace plimsa
