/*
 * Works out why files of a download failed, puts that into words, and sends bad parts back to be
 * fetched again. failureReport loads the counters and error of each damaged or failed file;
 * FailedFile turns them into one reason and a sentence, and the summary counts files by reason.
 * The store operations share one notion of a bad part, a segment in state 2, 3 or 4. resetBadParts
 * must keep segments, file counters and the download row in step, so it changes them in one
 * transaction.
 */
#include "core/queue/FailureReport.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>

#include "core/base/text/Decimal.h"
#include "core/db/Database.h"
#include "core/db/QuerySupport.h"
#include "core/queue/PartWords.h"
#include "core/queue/DownloadStore.h"

namespace plimsa {

namespace FailReasons {

// The range is checked before the cast, so -1 or 5 gives none and not an enum value that the
// switches below have no case for.
std::optional<FailReason> fromRaw(std::int64_t raw) noexcept {
  if (raw < 0 || raw > 4) return std::nullopt;
  return static_cast<FailReason>(raw);
}

std::string_view words(FailReason reason) noexcept {
  switch (reason) {
    case FailReason::missing: return "parts missing on the server";
    case FailReason::connection: return "timed out or connection trouble";
    case FailReason::damaged: return "damaged on arrival (CRC)";
    case FailReason::other: return "could not be read";
    case FailReason::notice: return "answered with a notice instead of the article";
  }
  // Reached only by a value outside the enumerators; it reads the same as the "other" reason.
  return "could not be read";
}

// Worded to follow a count in the summary, as in "2 timed out".
std::string_view shortWords(FailReason reason) noexcept {
  switch (reason) {
    case FailReason::missing: return "missing on the server";
    case FailReason::connection: return "timed out";
    case FailReason::damaged: return "damaged on arrival";
    case FailReason::other: return "could not be read";
    case FailReason::notice: return "answered with a notice";
  }
  return "could not be read";
}

// Recognises trouble on our side by the wording of the error. A message reworded so that it holds
// none of these marks is no longer recognised, and its file is then judged by its counters. The
// marks must stay in lower case, as they are compared with lowered text.
bool isLocalProblem(std::string_view error) {
  std::string lower(error);
  // Lowers A to Z only, whatever the locale, and leaves the bytes of other characters as they are.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c); });
  for (const char* mark : {"yenc", "larger than the limit", "message-id", "could not be created", "far beyond",
                           "leave the download folder"}) {
    if (lower.find(mark) != std::string::npos) return true;
  }
  return false;
}

}  // namespace FailReasons

FailReason FailedFile::reason() const {
  // The error speaks for the failed parts, so it decides only when they are at least as many as
  // the missing and the damaged ones. With 2 failed and 5 missing it is passed over and the
  // counters decide.
  if (failedParts > 0 && error && failedParts >= missingParts && failedParts >= crcBadParts) {
    if (PartWords::isNotice(*error)) return FailReason::notice;
    if (FailReasons::isLocalProblem(*error)) return FailReason::other;
  }
  if (std::max({missingParts, failedParts, crcBadParts}) > 0) {
    // Damage must outnumber both other kinds, and failures must outnumber the missing parts. So 3
    // missing and 3 failed read as missing, while 3 failed and 3 damaged read as connection
    // trouble.
    if (crcBadParts > missingParts && crcBadParts > failedParts) return FailReason::damaged;
    if (failedParts > missingParts) return FailReason::connection;
    return FailReason::missing;
  }
  // With every counter at zero only the error is left to tell the cause.
  return error ? FailReason::other : FailReason::missing;
}

std::string FailedFile::detail() const {
  // "of <total> parts" only when the total is known and can hold the count: a file whose
  // total is unknown (0) reads "2 parts missing", never "2 of 0" or "2 of 1".
  const auto ofTotal = [&](std::int64_t count) {
    return totalParts >= count && totalParts > 0 ? "of " + decimal(totalParts) + " parts " : std::string("parts ");
  };
  // Only the first phrase carries the total. With 40 parts, 3 missing and 2 timed out, the text is
  // "3 of 40 parts missing on the server, 2 timed out or had connection trouble".
  std::vector<std::string> phrases;
  if (missingParts >= 1) phrases.push_back(decimal(missingParts) + " " + ofTotal(missingParts) + "missing on the server");
  if (failedParts > 0) {
    // The file's own sentence when it says what went wrong: our side's trouble, or the
    // server's notice with its words.
    if (error && (FailReasons::isLocalProblem(*error) || PartWords::isNotice(*error))) {
      phrases.push_back(*error);
    } else {
      phrases.push_back(decimal(failedParts) + " " + (phrases.empty() ? ofTotal(failedParts) : "") +
                        "timed out or had connection trouble");
    }
  }
  if (crcBadParts > 0) {
    phrases.push_back(decimal(crcBadParts) + " " + (phrases.empty() ? ofTotal(crcBadParts) : "") +
                      "damaged on arrival (CRC)");
  }
  // Falls back the same way as reason(): the error when there is one, else missing parts.
  if (phrases.empty()) return error ? *error : "parts missing on the server";
  std::string text;
  for (const auto& phrase : phrases) text += (text.empty() ? "" : ", ") + phrase;
  return text;
}

// An absent error never equals the sentence. The reason is checked too, because a file may carry
// this error while more of its parts are missing, and it then counts as missing.
bool FailedFile::notYEnc() const { return error == PartWords::notYEnc && reason() == FailReason::other; }

std::string FailureReport::summary() const {
  if (files.empty()) return "No file failed.";
  // A file posted in another encoding (uuencode) is named for what it is: nothing arrived
  // damaged and nothing is wrong with the server, the program cannot read it yet.
  std::map<std::pair<FailReason, bool>, std::int64_t> counts;
  // The map sorts by reason value, with plain files before those in another encoding, so the
  // phrases come in the same order whatever the order of the files.
  for (const auto& file : files) ++counts[{file.reason(), file.notYEnc()}];
  std::string text = countedDecimal(static_cast<std::int64_t>(files.size()), "file", "files") + " failed";
  text += ": ";
  bool first = true;
  for (const auto& [key, count] : counts) {
    const std::string words = key.second ? PartWords::notYEnc : std::string(FailReasons::shortWords(key.first));
    text += (first ? "" : ", ") + decimal(count) + " " + words;
    first = false;
  }
  return text;
}

// ---- Store operations.

FailureReport DownloadStore::failureReport(std::int64_t download) {
  FailureReport report;
  Statement& s = db_.prepared(
      "SELECT id, name, total_parts, missing_parts, crc_bad_parts, failed_parts, error, state FROM download_files\n"
      "WHERE download_id=? AND held=0 AND state IN (3,4) ORDER BY id");
  query::ResetOnExit guard(s);
  s.bind({download});
  while (s.step()) {
    // State 4 sets nothingSaved; state 3, the other one selected, leaves it false.
    report.files.push_back(FailedFile{.id = s.columnInt(0),
                                      .name = s.columnText(1),
                                      .totalParts = s.columnInt(2),
                                      .missingParts = s.columnInt(3),
                                      .crcBadParts = s.columnInt(4),
                                      .failedParts = s.columnInt(5),
                                      .error = s.columnOptionalText(6),
                                      .nothingSaved = s.columnInt(7) == 4});
  }
  // Counted from segment rows and not from the file counters: missing_parts also includes parts
  // that were never listed and have no row, and those cannot be asked for again.
  report.retryableParts = db_.intValue(
      "SELECT count(*) FROM download_files df JOIN download_segments ds ON ds.download_file_id = df.id\n"
      "WHERE df.download_id=? AND df.held=0 AND df.state IN (3,4) AND ds.state IN (2,3,4)",
      {download});
  return report;
}

std::vector<std::pair<std::int64_t, std::optional<std::string>>> DownloadStore::filesWithBadParts(std::int64_t download) {
  std::vector<std::pair<std::int64_t, std::optional<std::string>>> files;
  // The EXISTS test leaves out a file whose only missing parts have no segment rows, though the
  // report still lists it.
  Statement& s = db_.prepared(
      "SELECT df.id, df.final_path FROM download_files df WHERE df.download_id=? AND df.held=0 AND df.state IN (3,4)\n"
      "  AND EXISTS (SELECT 1 FROM download_segments ds WHERE ds.download_file_id = df.id AND ds.state IN (2,3,4))\n"
      "ORDER BY df.id");
  query::ResetOnExit guard(s);
  s.bind({download});
  while (s.step()) files.emplace_back(s.columnInt(0), s.columnOptionalText(1));
  return files;
}

std::int64_t DownloadStore::resetBadParts(std::int64_t download, std::span<const std::int64_t> files) {
  if (files.empty()) return 0;
  return db_.transaction([&] {
    std::int64_t total = 0;
    for (const auto file : files) {
      std::int64_t missing = 0, crcBad = 0, failed = 0, crcBytes = 0;
      {
        // The counts are taken before the update below, which moves these same segments to state 0
        // and would leave nothing to count.
        Statement& s = db_.prepared(
            "SELECT sum(state=2), sum(state=3), sum(state=4), coalesce(sum(CASE WHEN state=3 THEN bytes ELSE 0 END), 0)\n"
            "FROM download_segments WHERE download_file_id=? AND state IN (2,3,4)");
        query::ResetOnExit guard(s);
        s.bind({file});
        if (!s.step()) continue;
        missing = s.columnInt(0);
        crcBad = s.columnInt(1);
        failed = s.columnInt(2);
        crcBytes = s.columnInt(3);
      }
      // A file without bad segments keeps its state and its error. This also covers an id given
      // twice, since the first pass leaves nothing for the second.
      if (missing + crcBad + failed == 0) continue;
      query::runWith(db_.prepared("UPDATE download_segments SET state=0 WHERE download_file_id=? AND state IN (2,3,4)"),
                     {file});
      // Has to be read before the next statement, which replaces the change count.
      total += sqlite3_changes64(db_.connection());
      // The counters are lowered, not zeroed: with missing_parts at 5 and 3 of those having rows,
      // 2 stay missing. Only the bytes of CRC-bad parts come off bytes_done.
      query::runWith(
          db_.prepared("UPDATE download_files SET missing_parts = max(0, missing_parts - ?), crc_bad_parts = "
                       "max(0, crc_bad_parts - ?),\n  failed_parts = max(0, failed_parts - ?), bytes_done = max(0, "
                       "bytes_done - ?), state = 1, error = NULL\nWHERE id=? AND download_id=?"),
          {missing, crcBad, failed, crcBytes, file, download});
    }
    // When no part went back the download row is left alone, so a finished download is not queued
    // for nothing.
    if (total < 1) return total;
    // Clears every trace of the earlier post-processing, and cleared_at as well, so a download
    // taken off the list shows up again. Its queue_pos is not touched.
    query::runWith(db_.prepared("UPDATE downloads SET state=0, message=NULL, finished_at=NULL, post_stage=0, "
                                "post_message=NULL, post_done=0, post_total=0,\n  post_rounds=0, post_starts=0, "
                                "post_once=NULL, cleared_at=NULL WHERE id=?"),
                   {download});
    return total;
  });
}

}  // namespace plimsa
