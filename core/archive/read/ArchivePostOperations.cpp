/*
 * Turns archived posts into library sets and looks after the message-ids their archive keeps. List
 * ids are resolved first: library ids pass through, while archived ones are grouped by group,
 * looked up and, when asked, materialised. Materialising reads the posts on the offload pool,
 * fills missing message-ids from the server's overview, and only then writes to the library, so a
 * refused post leaves nothing half written by that call. The materialise check drives the same
 * path over an evenly spread sample and can ask the server for each resulting part.
 */
#include "core/base/Clock.h"
#include "core/archive/read/ArchivePostOperations.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <set>
#include <unordered_set>

#include "core/archive/read/ArchiveListRow.h"
#include "core/archive/read/ArchiveMaterializer.h"
#include "core/archive/read/ArchivePostReader.h"
#include "core/archive/store/ArchiveStore.h"
#include "core/base/text/Decimal.h"
#include "core/base/concurrency/Offload.h"
#include "core/base/PlimsaError.h"
#include "core/base/text/Utf8.h"
#include "core/db/Database.h"
#include "core/db/QuerySupport.h"
#include "core/net/MessageID.h"
#include "core/net/nntp/NNTPClient.h"

namespace plimsa {

namespace ArchivePostWords {

std::string expired(std::int64_t count, bool onePost) {
  if (onePost) return "This post is older than what the news server keeps now, so it cannot be downloaded from it.";
  return decimal(count) + " of the selected posts are older than what the news server keeps now, so they cannot be "
                          "downloaded from it.";
}

std::string changed(std::int64_t count, bool onePost) {
  if (onePost) return "The news server's numbers changed for this post, so its parts cannot be found again.";
  return "The news server's numbers changed for " + decimal(count) +
         " of the selected posts, so their parts cannot be found again.";
}

std::string gone(std::int64_t count, bool onePost) {
  if (onePost) return "The news server no longer has this post.";
  return "The news server no longer has " + decimal(count) + " of the selected posts.";
}

}  // namespace ArchivePostWords

namespace {

// Numbers less than this far apart share one overview request...
constexpr std::int64_t kJoinGap = 256;
// ...of fewer numbers than a sub-block holds.
constexpr std::int64_t kRangeWidth = 8192;

// What the server's overview says of one article.
struct ServerEntry {
  std::string subject;
  std::string from;
  std::string messageID;
  // 0 when the server's size field is not a number.
  std::int64_t bytes = 0;
};

// Empty fields are kept, so positions stay fixed: "a", tab, tab, "b" gives three fields, and an
// empty line gives one empty field. The views point into the line's bytes and must be copied
// before those go away.
std::vector<std::string_view> tabFields(ByteView line) {
  const std::string_view text = asChars(line);
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const std::size_t tab = text.find('\t', start);
    fields.push_back(text.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  return fields;
}

// Sizes agree within 64 bytes for small parts and within one percent from 6400 bytes on.
bool sizesAgree(std::int64_t archived, std::int64_t served) noexcept {
  // The difference of two 64-bit values may not fit in 64 bits, so it is taken in 128.
  const __int128 d = static_cast<__int128>(archived) - static_cast<__int128>(served);
  const __int128 distance = d < 0 ? -d : d;
  // The two limits meet at 6400, where one percent is 64. An archived size of 10000 accepts 9900
  // to 10100.
  if (archived < 6400) return distance <= 64;
  return distance <= archived / 100;
}

// Runs a task with a pooled connection and hands the connection back on every path.
template <class Body>
auto withConnection(ArchiveEngineServices& engine, Body body) -> Task<typename std::invoke_result_t<Body&, NNTPClient&>::value_type> {
  using Result = typename std::invoke_result_t<Body&, NNTPClient&>::value_type;
  // Acquired outside the try, because a failed acquire leaves no connection to hand back.
  std::shared_ptr<NNTPClient> client = co_await engine.acquireConnection();
  std::exception_ptr error;
  // An optional cannot hold void, so a body without a result stores a Unit instead.
  std::optional<std::conditional_t<std::is_void_v<Result>, Unit, Result>> value;
  try {
    if constexpr (std::is_void_v<Result>) {
      co_await body(*client);
      value.emplace();
    } else {
      value.emplace(co_await body(*client));
    }
  } catch (...) {
    // A coroutine cannot co_await inside a catch block, so the error is kept, the connection
    // released below, and the error thrown again after that.
    error = std::current_exception();
  }
  co_await engine.releaseConnection(std::move(client));
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<Result>) co_return std::move(*value);
}

}  // namespace

Task<std::vector<ArchivePost>> ArchivePostOperations::readArchivePosts(std::int64_t group,
                                                                        std::vector<std::int64_t> leads) {
  std::shared_ptr<ArchiveStore> store = co_await engine_.openArchive(group, true);
  std::sort(leads.begin(), leads.end());
  // The store goes with the work, so that its close happens on the pool too, not on the
  // caller's thread, which may be the GUI's.
  co_return co_await Offload::run([store = std::move(store), group, leads = std::move(leads)](const Offload::CancelCheck&) {
    ArchivePostReader reader(store, group);
    std::vector<ArchivePost> posts;
    for (const std::int64_t lead : leads) {
      // A lead without a post is left out, so the result can be shorter than the list of leads.
      if (auto post = reader.post(lead)) posts.push_back(std::move(*post));
    }
    return posts;
  }, {}, engine_.files());
}

Task<MaterializedLeads> ArchivePostOperations::materializeArchiveLeads(std::int64_t group,
                                                                       std::vector<std::int64_t> leads,
                                                                       bool refuseExpired) {
  std::vector<ArchivePost> posts = co_await readArchivePosts(group, std::move(leads));
  // Counts the posts found, not the leads asked for; it picks the singular wording of the errors.
  const bool onePost = posts.size() == 1;
  // One expired post refuses the whole call. With two or more active servers expiry is not checked
  // here.
  if (refuseExpired && engine_.activeServerCount() < 2) {
    const auto expired = std::count_if(posts.begin(), posts.end(), [](const ArchivePost& p) { return p.expired; });
    if (expired > 0) throw PlimsaError::invalid(ArchivePostWords::expired(expired, onePost));
  }
  if (std::any_of(posts.begin(), posts.end(), [](const ArchivePost& p) { return p.missingIDs() > 0; })) {
    // Fills the ids into posts in place. Both refusals come before the library write, and a
    // changed post is reported ahead of a gone one.
    const FilledMessageIDs filled = co_await fillMissingMessageIDs(posts, group);
    if (filled.changed >= 1) throw PlimsaError::invalid(ArchivePostWords::changed(filled.changed, onePost));
    if (filled.gone >= 1) throw PlimsaError::invalid(ArchivePostWords::gone(filled.gone, onePost));
  }
  MaterializedLeads out;
  // The lambda may hold posts by reference, since this coroutine's frame keeps them until the
  // awaited write has finished.
  out.setIDs = co_await engine_.db().perform([&posts, group](Database& db) {
    return ArchiveMaterializer(db).materializeArchivePosts(group, posts);
  });
  for (const ArchivePost& post : posts) out.titles.insert_or_assign(post.lead, ArchiveTitle{post.titleKey, post.title});
  co_return out;
}

// Collects the article numbers without an id, joins them into ranges, reads the overview of those
// ranges into a table, and then matches each segment against its table entry. Posts that already
// have all their ids cost no server request.
Task<FilledMessageIDs> ArchivePostOperations::fillMissingMessageIDs(std::vector<ArchivePost>& posts,
                                                                    std::int64_t group) {
  std::vector<std::int64_t> numbers;
  for (const auto& post : posts) {
    for (const auto& file : post.files) {
      for (const auto& segment : file.segments) {
        if (segment.messageID.empty()) numbers.push_back(segment.number);
      }
    }
  }
  if (numbers.empty()) co_return FilledMessageIDs{};
  std::sort(numbers.begin(), numbers.end());
  std::vector<ArchiveStore::Range> ranges;
  for (const std::int64_t n : numbers) {
    // Numbers are sorted, so only the last range can grow. 100 and 300 are 200 apart and become
    // one range 100 to 300; 900 is 600 further on and starts a new one. The second test keeps a
    // range to at most 8192 numbers.
    if (!ranges.empty() && n - ranges.back().hi <= kJoinGap && n - ranges.back().lo < kRangeWidth) {
      ranges.back().hi = n;
    } else {
      ranges.push_back({n, n});
    }
  }
  const std::optional<GroupRow> row = co_await engine_.db().perform([group](Database& db) { return db.group(group); });
  const std::string name = row ? row->name : std::string();

  // Only the numbers asked for are kept of the answer, so a long answer cannot grow the table.
  const std::unordered_set<std::int64_t> wanted(numbers.begin(), numbers.end());
  std::map<std::int64_t, ServerEntry> table;
  co_await withConnection(engine_, [&](NNTPClient& client) -> Task<void> {
    // Article numbers mean something only within a group, so the group is selected before its
    // overview is asked for.
    co_await client.group(name);
    for (const auto& range : ranges) {
      // Numbers of a skipped range stay out of the table and are later treated as missing.
      if (!co_await client.startOverview(range.lo, range.hi, true, false)) continue;
      while (auto batch = co_await client.nextBatch(batchLines, batchBytes)) {
        for (std::size_t i = 0; i < batch->count(); ++i) {
          const auto fields = tabFields(batch->line(i));
          // An overview line holds number, subject, from, date, message-id, references and bytes
          // in that order, so index 6 must exist.
          if (fields.size() < 7) continue;
          const auto number = parseDecimalBytes(fields[0]);
          // Lines for numbers outside the range or not asked for are ignored, even if the server
          // sends them.
          if (!number || *number < range.lo || *number > range.hi || wanted.count(*number) == 0) continue;
          // The fields are copied into strings because the views last no longer than the batch. A
          // second line for the same number replaces the first.
          table.insert_or_assign(*number, ServerEntry{std::string(fields[1]), std::string(fields[2]),
                                                      std::string(fields[4]), parseDecimalBytes(fields[6]).value_or(0)});
        }
      }
    }
  });

  FilledMessageIDs result;
  for (auto& post : posts) {
    // Flags rather than counters, so a post counts once however many of its parts fail.
    bool mismatch = false, missing = false;
    for (auto& file : post.files) {
      for (auto& segment : file.segments) {
        if (!segment.messageID.empty()) continue;
        const auto it = table.find(segment.number);
        if (it == table.end()) {
          missing = true;
          continue;
        }
        const ServerEntry& entry = it->second;
        // The number alone does not prove that this is the same article. Subject and poster must
        // match byte for byte, while the size has some leeway.
        if (entry.subject != segment.subject || entry.from != segment.from || !sizesAgree(segment.bytes, entry.bytes)) {
          mismatch = true;
          continue;
        }
        // An id that cannot be normalised is handled as a mismatch, not as a missing article.
        auto id = MessageID::normalize(repairUtf8(entry.messageID));
        if (!id) {
          mismatch = true;
          continue;
        }
        // Taken at once, so a post counted as changed or gone may still come back with some of its
        // ids filled.
        segment.messageID = std::move(*id);
      }
    }
    // Mismatch goes first: a post with both kinds of failure counts as changed only.
    if (mismatch) {
      ++result.changed;
    } else if (missing) {
      ++result.gone;
    }
  }
  co_return result;
}

Task<void> ArchivePostOperations::setArchiveMessageIDDays(std::int64_t group, std::optional<std::int64_t> days) {
  co_await engine_.db().perform([group, days](Database& db) {
    std::optional<ArchiveGroupRow> row = db.archiveGroup(group);
    if (!row) throw PlimsaError::invalid(ArchivePostWords::notArchived);
    // No value means no limit, and dropOldArchiveMessageIDs then does nothing. 0 and negative
    // values are raised to 1.
    row->keepMessageIDDays = days ? std::optional<std::int64_t>(std::max<std::int64_t>(*days, 1)) : std::nullopt;
    db.transaction([&] { db.saveArchiveGroup(*row); });
  });
}

Task<DroppedMessageIDs> ArchivePostOperations::dropOldArchiveMessageIDs(std::int64_t group, std::int64_t now) {
  const std::optional<ArchiveGroupRow> row =
      co_await engine_.db().perform([group](Database& db) { return db.archiveGroup(group); });
  if (!row || !row->keepMessageIDDays) co_return DroppedMessageIDs{};
  std::shared_ptr<ArchiveStore> store = co_await engine_.openArchive(group, false);
  // Days from the library are at least 1; a value beyond every date drops nothing.
  std::int64_t span = 0, cutoff = 0;
  // With 30 days and a now of 1700000000, the span is 2592000 seconds and the cutoff 1697408000.
  if (__builtin_mul_overflow(*row->keepMessageIDDays, kSecondsPerDay, &span) || __builtin_sub_overflow(now, span, &cutoff)) {
    cutoff = std::numeric_limits<std::int64_t>::min();
  }
  // The store goes with the work, its close (a checkpoint and an fdatasync) with it.
  co_return co_await Offload::run([store = std::move(store), cutoff](const Offload::CancelCheck&) {
    DroppedMessageIDs out;
    // Ids are dropped before packs are freed, so that packs the drop leaves unused can go in the
    // same run.
    out.blocks = store->dropMessageIDs(cutoff);
    out.freedBytes = store->freeUnusedPacks();
    return out;
  }, {}, engine_.files());
}

Task<bool> ArchivePostOperations::headerMoveCopying(std::int64_t group) {
  co_return co_await engine_.db().perform([group](Database& db) {
    // For group 7 the key is headers_move.7. A missing row, a null or any value other than "copy"
    // gives false.
    Statement& s = db.prepared("SELECT value FROM meta WHERE key=?");
    // The prepared statement is used again by later calls, so it must be reset on each way out, a
    // throw included.
    query::ResetOnExit guard(s);
    s.bindText(1, "headers_move." + decimal(group));
    return s.step() && !s.isNull(0) && s.columnText(0) == "copy";
  });
}

// Groups are handled one after another, and an error in one ends the call; sets already made for
// earlier groups are not undone here. Archived ids that have no library set are absent from the
// result.
Task<ResolvedSetIDs> ArchivePostOperations::librarySetIDs(std::vector<std::int64_t> ids, bool materialize, bool again,
                                                          bool refuseExpired) {
  ResolvedSetIDs out;
  std::map<std::int64_t, std::vector<std::int64_t>> leadsOf;
  for (const std::int64_t id : ids) {
    // This id names no set, so it gets no entry in the result.
    if (id == ArchiveListRow::unopenable) continue;
    if (const auto ref = ArchiveListRow::archiveRef(id)) {
      leadsOf[ref->group].push_back(ref->number);
    } else {
      out.ids.insert_or_assign(id, id);
    }
  }
  for (const auto& [group, leads] : leadsOf) {
    const auto existing = co_await engine_.db().perform(
        [group, &leads](Database& db) { return ArchiveMaterializer(db).archiveSetIDs(group, leads); });
    if (materialize) {
      std::vector<std::int64_t> make;
      for (const std::int64_t lead : leads) {
        // Leads that already have a set are made only when again is true; otherwise the existing
        // set is used.
        if (again || existing.count(lead) == 0) make.push_back(lead);
      }
      if (!make.empty()) {
        const MaterializedLeads made = co_await materializeArchiveLeads(group, std::move(make), refuseExpired);
        for (const auto& [lead, set] : made.setIDs) {
          // The lead is packed with its group again, so callers find the result under the list id
          // they passed in.
          out.ids.insert_or_assign(ArchiveListRow::setID(group, lead), set);
          if (const auto title = made.titles.find(lead); title != made.titles.end()) {
            out.titles.insert_or_assign(set, title->second);
          }
        }
      }
    }
    // emplace does not replace an entry, so a set made just now wins over the one found before it.
    // Existing sets add no title.
    for (const auto& [ref, set] : existing) out.ids.emplace(ArchiveListRow::setID(group, ref), set);
  }
  co_return out;
}

Task<ArchiveMaterializeCheck> ArchivePostOperations::archiveMaterializeCheck(std::int64_t group, std::int64_t sample,
                                                                             bool stat) {
  SetQuery query;
  query.sort = SetSort::date;
  query.ascending = false;
  RowWindowHandle handle = co_await engine_.openSetWindow(group, query);
  // The window is closed on every way out once it was opened.
  struct Closer {
    ArchiveEngineServices& engine;
    RowWindowHandle& handle;
    // Holds the handle by reference, so it closes the window as last rebased, not as first opened.
    ~Closer() { engine.closeSetWindow(handle); }
  } closer{engine_, handle};

  ArchiveMaterializeCheck report;
  if (!handle.band || handle.band->total < 1 || sample < 1) co_return report;
  const std::int64_t total = handle.band->total;

  std::vector<std::int64_t> sampled;
  for (std::int64_t i = 0; i < sample; ++i) {
    // Spreads the positions evenly: a total of 1000 and a sample of 4 give 0, 250, 500 and 750. A
    // sample above the total repeats positions: 3 and 5 give 0, 0, 1, 1, 2. The product is taken
    // in 128 bits so that it cannot overflow.
    const auto scaled = static_cast<__int128>(total) * i / sample;
    const std::int64_t position = std::min(static_cast<std::int64_t>(scaled), total - 1);
    handle = co_await engine_.rebaseWindow(handle, position);
    // windowRows takes offsets within the band, so the band's start is subtracted from the
    // position in the whole list.
    const std::int64_t offset = position - (handle.band ? handle.band->start : 0);
    const std::vector<SetRow> rows = co_await engine_.windowRows(handle, offset, offset + 1);
    if (!rows.empty()) sampled.push_back(rows.front().id);
  }

  const auto started = std::chrono::steady_clock::now();
  // Existing sets are not made again and expired posts are not refused, so the time covers only
  // what still had to be made.
  const ResolvedSetIDs resolved = co_await librarySetIDs(sampled, true, false, false);
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  report.asked = static_cast<std::int64_t>(sampled.size());
  // The map holds each id once, so repeated sample positions count in asked but not here.
  report.made = static_cast<std::int64_t>(resolved.ids.size());

  std::vector<std::int64_t> sets;
  for (const auto& [id, set] : resolved.ids) sets.push_back(set);
  std::vector<std::string> messageIDs;
  co_await engine_.db().perform([&sets, &report, &messageIDs](Database& db) {
    for (const std::int64_t set : sets) {
      for (const FileRow& file : db.fileRows(set, checkFiles, 0)) {
        ++report.files;
        for (const SegmentRef& segment : db.segments(file.id, 0, checkParts)) {
          ++report.parts;
          messageIDs.push_back(segment.messageID);
        }
      }
    }
  });

  if (stat) {
    co_await withConnection(engine_, [&](NNTPClient& client) -> Task<void> {
      for (const std::string& stored : messageIDs) {
        // A stored id is outside input: only a well-formed one goes into a command.
        const auto id = MessageID::normalize(stored);
        // A skipped id enters none of the three counts, so their sum can be less than parts.
        if (!id) continue;
        const std::string line = "STAT <" + *id + ">";
        // As every command: a login when asked, MODE READER when asked, and once more over a
        // fresh connection when the server had closed this one.
        const NNTPResponse answer = co_await client.command(line);
        // 223 means the article exists; 423 and 430 mean there is no such article.
        if (answer.code == 223) {
          ++report.statFound;
        } else if (answer.code == 423 || answer.code == 430) {
          ++report.statMissing;
        } else {
          ++report.statOther;
          // Keeps only the latest of the other codes.
          report.statOtherCode = answer.code;
        }
        // 480 asks for a login and 500 means an unknown command; neither depends on the article,
        // so asking for more ids would tell nothing new.
        if (answer.code == 480 || answer.code == 500) break;
      }
    });
  }
  co_return report;
}

}  // namespace plimsa
