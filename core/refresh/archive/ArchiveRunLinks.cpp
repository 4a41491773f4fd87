// How the archive ingest classifies a row (part, whole file, text post, description) and
// assembles binary posts into files and files into sets, and how it lets go of runs once
// the article numbers around them are all fetched.
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include <absl/strings/string_view.h>
#include <xxhash.h>

#include "core/archive/format/ArchiveBlock.h"
#include "core/base/text/ByteText.h"
#include "core/base/text/Decimal.h"
#include "core/headers/FileKind.h"
#include "core/headers/SubjectParser.h"
#include "core/refresh/archive/ArchiveIngest.h"
#include "core/net/ArticleNumbers.h"

namespace plimsa {

namespace {

// A counter value as a row stores it.
std::uint32_t clamp32(std::int64_t value) noexcept {
  if (value < 0) return 0;
  if (value > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

// The text a run key is the hash of, gathered in memory the thread keeps and hashed at once
// (a hash that takes eight bytes a step costs a fraction of one that takes a byte). Set
// totals keep their key, and later fetches find stored sets by it: XXH3's values are fixed
// by its definition, and any change to what is hashed here changes
// ArchiveSetTotals::keyScheme.
class KeyText {
 public:
  KeyText() { text_.clear(); }
  void add(std::string_view bytes) { text_.append(bytes); }
  void add(char byte) { text_.push_back(byte); }
  // The hash of the text so far followed by the poster and the total.
  std::uint64_t hash(std::string_view from, std::int64_t total) {
    add('\0');
    add(from);
    add('\0');
    DecimalBuffer buffer;
    add(decimal(total, buffer));
    return XXH3_64bits(text_.data(), text_.size());
  }

 private:
  static thread_local std::string text_;
};

thread_local std::string KeyText::text_;

// The key every part of one file shares: the subject with its part counter as 0x01, the
// poster and the part total.
std::uint64_t fileKeyOf(std::string_view subject, const SubjectParser::Counter& part, std::string_view from,
                        std::int64_t total) {
  KeyText text;
  if (part.numberRange.upper <= subject.size() && part.numberRange.lower <= part.numberRange.upper) {
    text.add(subject.substr(0, part.numberRange.lower));
    text.add('\x01');
    text.add(subject.substr(part.numberRange.upper));
  } else {
    text.add(subject);
  }
  return text.hash(from, total);
}

// The key every file of one set shares, whatever its name, counters and size: the subject
// with each counter as 0x01, the file name as 0x02 and each size text as 0x03 (the sizes the
// library's subjects drop, so that both ways of keeping headers see the same sets), the
// poster and the file total. A counter, the name or a size that starts inside one already
// replaced is not looked at. walkSetKey calls kept(lower, upper) for each stretch of the
// subject the key keeps as it is and marked(mark) for each mark in between, in order.
template <class Kept, class Marked>
void walkSetKey(std::string_view subject, const std::vector<SubjectParser::Counter>& counters,
                const std::optional<SubjectParser::NameRange>& name, const std::vector<ByteRange>& sizes, Kept&& kept,
                Marked&& marked) {
  std::size_t i = 0;
  while (i < subject.size()) {
    // The next place at or after i where a counter (first), the name or a size begins.
    std::size_t next = subject.size();
    std::size_t upper = 0;
    char mark = 0;
    const auto consider = [&](const ByteRange& range, char rangeMark) {
      if (range.lower >= i && range.upper > range.lower && range.lower < next) {
        next = range.lower;
        upper = range.upper;
        mark = rangeMark;
      }
    };
    for (const SubjectParser::Counter& c : counters) consider(c.range, '\x01');
    if (name) consider(name->name, '\x02');
    for (const ByteRange& size : sizes) consider(size, '\x03');
    kept(i, next);
    if (mark == 0) break;
    marked(mark);
    i = std::min(upper, subject.size());
  }
}

std::uint64_t setKeyOf(std::string_view subject, const std::vector<SubjectParser::Counter>& counters,
                       const std::optional<SubjectParser::NameRange>& name, const std::vector<ByteRange>& sizes,
                       std::string_view from, std::int64_t fileTotal) {
  KeyText text;
  walkSetKey(
      subject, counters, name, sizes, [&](std::size_t lower, std::size_t upper) { text.add(subject.substr(lower, upper - lower)); },
      [&](char mark) { text.add(mark); });
  return text.hash(from, fileTotal);
}

// Whether `number` may join something whose article numbers run first ... last.
bool nearNumbers(std::int64_t number, std::int64_t first, std::int64_t last) noexcept {
  const bool above = first <= ArchiveIngest::assemblyNumbers
                         ? number >= 0
                         : number >= first - ArchiveIngest::assemblyNumbers;
  return above && number <= ArticleNumbers::add(last, ArchiveIngest::assemblyNumbers);
}

bool nearDates(std::int64_t date, bool undated, std::int64_t lo, std::int64_t hi) noexcept {
  return undated || (ArticleNumbers::subtract(lo, ArchiveIngest::assemblyWindow) <= date &&
                     date <= ArticleNumbers::add(hi, ArchiveIngest::assemblyWindow));
}

// The run of a file the part belongs to: the nearest run that still lacks this part, else
// the nearest that has it but is not whole yet (a repeated part); the earlier one on ties.
std::shared_ptr<FileRun> matchRun(const FileRuns& runs, std::int64_t number,
                                  std::int64_t part, std::int64_t date, bool undated) {
  std::shared_ptr<FileRun> fresh, repeat;
  std::int64_t freshDistance = 0, repeatDistance = 0;
  for (const auto& run : runs) {
    if (!nearNumbers(number, run->first, run->last) || !nearDates(date, undated, run->dateLo, run->dateHi)) continue;
    const std::int64_t distance = number < run->first ? run->first - number : number > run->last ? number - run->last : 0;
    if (run->seen.contains(part)) {
      if (static_cast<std::int64_t>(run->seen.size()) >= run->total) continue;
      if (!repeat || distance < repeatDistance) {
        repeat = run;
        repeatDistance = distance;
      }
    } else if (!fresh || distance < freshDistance) {
      fresh = run;
      freshDistance = distance;
    }
  }
  return fresh ? fresh : repeat;
}

}  // namespace

std::shared_ptr<SetRun> ArchiveIngest::newSet(std::int64_t number, std::int64_t date, std::int64_t fileTotal,
                                              std::uint64_t key) {
  auto set = std::make_shared<SetRun>();
  set->agg.lead = number;
  set->agg.key = key;
  set->agg.dateLo = date;
  set->agg.dateHi = date;
  set->agg.firstNumber = number;
  set->agg.lastNumber = number;
  set->fileTotal = fileTotal;
  // Recall links stored rows through here too; it puts the counts back afterwards.
  ++counts_.newSets;
  return set;
}

std::shared_ptr<SetRun> ArchiveIngest::findSet(Lane& lane, std::uint64_t key, std::int64_t number, std::int64_t date,
                                               bool undated, std::int64_t fileNo, std::int64_t fileTotal) {
  auto& slot = lane.sets[key];
  if (slot && nearNumbers(number, slot->agg.firstNumber, slot->agg.lastNumber) &&
      nearDates(date, undated, slot->agg.dateLo, slot->agg.dateHi) &&
      (fileNo == 0 || !slot->fileNumbers.contains(fileNo))) {
    return slot;
  }
  // A second post of a file number already seen starts a new set (a repost).
  if (slot) slot->listed = false;
  slot = newSet(number, date, fileTotal, key);
  slot->listed = true;
  byLead_[number] = slot;
  return slot;
}

namespace {

using Counters = std::vector<SubjectParser::Counter>;

// The file type flags of the file name's extension.
ArchiveFlags kindFlags(std::string_view subject, const std::optional<SubjectParser::NameRange>& name) {
  if (!name || name->ext.upper > subject.size() || name->ext.lower > name->ext.upper) return {};
  switch (FileKinds::ofExtension(subject.substr(name->ext.lower, name->ext.size()))) {
    case FileKind::picture: return ArchiveFlags::picture;
    case FileKind::archive: return ArchiveFlags::archive;
    case FileKind::par2: return ArchiveFlags::par2;
    default: return {};
  }
}

// A part of a file of `counter.total` parts.
void markPart(ArchiveRow& row, ArchiveRowClass& out, const SubjectParser::Counter& counter) {
  row.kind = static_cast<std::uint8_t>(ArchiveKind::part);
  row.part = clamp32(counter.n);
  row.partTotal = clamp32(counter.total);
  out.kind = ArchiveRowClass::Kind::part;
  out.part = counter.n;
  out.total = counter.total;
}

// What a file counter beside the part counter, when there is one, decides of the row.
void addFileCounter(ArchiveRow& row, ArchiveRowClass& out, const Counters& counters,
                    std::optional<std::size_t> partIndex) {
  if (const auto fileCounter = SubjectParser::fileCounter(counters, partIndex)) {
    row.setPart = clamp32(fileCounter->no);
    row.setTotal = clamp32(fileCounter->total);
    out.fileCounter = true;
    out.fileNo = fileCounter->no;
    out.fileTotal = fileCounter->total >= 2 ? fileCounter->total : 0;
  }
}

// The whole reading of a row's subject. `counters`, `name`, `partIndex`, `flags` (of the
// name's extension) and `sizes` are left as read (`sized` says whether the sizes were
// wanted); a caller may keep them.
ArchiveRowClass readClass(ArchiveRow& row, Counters& counters, std::optional<SubjectParser::NameRange>& name,
                          std::optional<std::size_t>& partIndex, ArchiveFlags& flags, std::vector<ByteRange>& sizes,
                          bool& sized) {
  using Kind = ArchiveRowClass::Kind;
  ArchiveRowClass out;
  name.reset();
  partIndex.reset();
  flags = {};
  sized = false;
  if (row.kind == static_cast<std::uint8_t>(ArchiveKind::malformed)) return out;
  const std::string_view subject = row.subject;
  SubjectParser::counters(subject, counters);
  partIndex = SubjectParser::partCounterIndex(subject, counters);

  if (partIndex) {
    const auto& counter = counters[*partIndex];
    if (counter.n == 0) {
      row.kind = static_cast<std::uint8_t>(ArchiveKind::description);
      row.partTotal = clamp32(counter.total);
      out.kind = Kind::description;
      return out;
    }
    markPart(row, out, counter);
  } else if (row.bytes > 100000 || SubjectParser::looksBinary(subject) || SubjectParser::namesFile(subject) ||
             SubjectParser::uuShaped(row.bytes, row.lines)) {
    row.kind = static_cast<std::uint8_t>(ArchiveKind::file);
    out.kind = Kind::file;
    out.part = 1;
    out.total = 1;
  } else {
    row.kind = static_cast<std::uint8_t>(ArchiveKind::text);
    row.flags.insert(ArchiveFlags::text);
    out.kind = Kind::text;
    return out;
  }

  name = SubjectParser::fileNameRanges(subject, counters);
  flags = kindFlags(subject, name);
  row.flags.insert(flags);
  addFileCounter(row, out, counters, partIndex);
  if (out.total < 2 && out.fileTotal == 0) {  // a whole post in no set
    row.flags.insert(ArchiveFlags::complete);
    return out;
  }
  if (out.total >= 2) out.fileKey = fileKeyOf(subject, counters[*partIndex], row.from, out.total);
  if (out.fileTotal != 0) {
    SubjectParser::sizeTexts(subject, counters, sizes);
    sized = true;
    out.setKey = setKeyOf(subject, counters, name, sizes, row.from, out.fileTotal);
  }
  return out;
}

// The reading of a subject of the same length as the last part's, where every byte that
// differs is a digit in both and lies in the number of a counter (not its total), in the
// file name or in a size text. Those digits leave every place the reading found where it was
// (counters, quotes, the name and its extension, sizes), and the keys hash those places'
// marks in their stead; only the counters' numbers and what they decide are read again. False,
// with nothing of the row written, where the last reading does not hold: the caller then reads
// the subject whole, into `last` afresh.
bool readFromLast(ArchiveRow& row, ArchiveRowClass::Memo::Reading& last, ArchiveRowClass& out) {
  const std::string_view subject = row.subject;
  if (subject.size() != last.subject.size() || last.counters.size() > 64) return false;
  Counters& counters = last.counters;
  std::uint64_t renumbered = 0;  // the counters whose numbers differ
  bool partOnly = true;          // every difference is in the part counter's number
  bool extension = false;        // a difference is in the name's extension
  const char* before = last.subject.data();
  const std::size_t size = subject.size();
  for (std::size_t i = 0; i < size; ++i) {
    // Eight bytes a step while they agree: most of a subject does.
    while (i + 8 <= size) {
      std::uint64_t a, b;
      std::memcpy(&a, before + i, 8);
      std::memcpy(&b, subject.data() + i, 8);
      if (a != b) break;
      i += 8;
    }
    if (i >= size) break;
    if (before[i] == subject[i]) continue;
    if (!bytetext::isAsciiDigit(static_cast<std::uint8_t>(before[i])) ||
        !bytetext::isAsciiDigit(static_cast<std::uint8_t>(subject[i]))) {
      return false;
    }
    extension = extension || (last.name && last.name->ext.contains(i));
    std::size_t k = 0;
    while (k < counters.size() && !counters[k].range.contains(i)) ++k;
    if (k < counters.size()) {
      if (!counters[k].numberRange.contains(i)) return false;
      renumbered |= std::uint64_t{1} << k;
      partOnly = partOnly && k == last.partIndex;
      continue;
    }
    partOnly = false;
    const bool inName = last.name && last.name->name.contains(i);
    const bool inSize = last.sized && std::any_of(last.sizes.begin(), last.sizes.end(),
                                                  [&](const ByteRange& size) { return size.contains(i); });
    if (!inName && !inSize) return false;
  }
  for (std::size_t k = 0; k < counters.size(); ++k) {
    if ((renumbered >> k & 1) == 0) continue;
    // As many digits as the number the counter was read with (six at most).
    const ByteRange digits = counters[k].numberRange;
    counters[k].n = bytetext::decimalValue(subject.substr(digits.lower, digits.upper - digits.lower));
  }
  // The numbers decide which counter counts the parts, and a part 0 is a description: read
  // whole where that changes.
  const auto partIndex = SubjectParser::partCounterIndex(subject, counters);
  if (!partIndex || *partIndex != last.partIndex || counters[*partIndex].n == 0) return false;
  const auto& counter = counters[*partIndex];
  markPart(row, out, counter);
  if (extension) last.kindFlags = kindFlags(subject, last.name);
  row.flags.insert(last.kindFlags);
  addFileCounter(row, out, counters, partIndex);
  if (out.total < 2 && out.fileTotal == 0) {
    row.flags.insert(ArchiveFlags::complete);
  } else {
    if (out.total >= 2) {
      out.fileKey = partOnly && last.facts.total == out.total ? last.facts.fileKey
                                                              : fileKeyOf(subject, counter, row.from, out.total);
    }
    if (out.fileTotal != 0) {
      // The same places make the same marks; the key holds where the bytes it keeps agree.
      const auto keyKept = [&] {
        bool same = true;
        walkSetKey(
            subject, counters, last.name, last.sizes,
            [&](std::size_t lower, std::size_t upper) {
              same = same && std::memcmp(before + lower, subject.data() + lower, upper - lower) == 0;
            },
            [](char) {});
        return same;
      };
      if (last.sized && last.facts.fileTotal == out.fileTotal && keyKept()) {
        out.setKey = last.facts.setKey;
      } else {
        if (!last.sized) SubjectParser::sizeTexts(subject, counters, last.sizes);
        last.sized = true;
        out.setKey = setKeyOf(subject, counters, last.name, last.sizes, row.from, out.fileTotal);
      }
    }
  }
  last.subject.assign(subject);
  last.facts = out;
  return true;
}

}  // namespace

ArchiveRowClass ArchiveRowClass::classify(ArchiveRow& row) {
  // Lists the thread keeps from one row to the next: every header of a fetch passes here,
  // and fresh ones were an allocation and a free (on another thread) for each.
  static thread_local Counters counters;
  static thread_local std::vector<ByteRange> sizes;
  std::optional<SubjectParser::NameRange> name;
  std::optional<std::size_t> partIndex;
  ArchiveFlags flags;
  bool sized = false;
  return readClass(row, counters, name, partIndex, flags, sizes, sized);
}

ArchiveRowClass::Memo::Reading& ArchiveRowClass::Memo::of(std::string_view poster) {
  // The table's hash takes Abseil's own view of the bytes.
  const auto found = byPoster_.find(absl::string_view(poster.data(), poster.size()));
  if (found != byPoster_.end()) return found->second;
  return byPoster_[std::string(poster)];
}

ArchiveRowClass ArchiveRowClass::classify(ArchiveRow& row, Memo& memo) {
  if (row.kind == static_cast<std::uint8_t>(ArchiveKind::malformed)) return {};
  Memo::Reading& last = memo.of(row.from);
  ArchiveRowClass out;
  if (last.valid && readFromLast(row, last, out)) {
    ++memo.reused_;
    return out;
  }
  std::optional<std::size_t> partIndex;
  out = readClass(row, last.counters, last.name, partIndex, last.kindFlags, last.sizes, last.sized);
  // A subject that may hold a bare counter is read whole every time: whether one is taken
  // depends on its numbers.
  last.valid = out.kind == Kind::part && !SubjectParser::mayHoldBareCounter(row.subject);
  if (last.valid) {
    last.subject.assign(row.subject);
    last.partIndex = *partIndex;
    last.facts = out;
  }
  return out;
}

void ArchiveIngest::link(ArchiveRow& row, Lane& lane) { link(row, lane, ArchiveRowClass::classify(row)); }

void ArchiveIngest::link(ArchiveRow& row, Lane& lane, const ArchiveRowClass& facts) {
  using Kind = ArchiveRowClass::Kind;
  switch (facts.kind) {
    case Kind::unlinked: return;
    case Kind::description: ++counts_.descriptions; return;
    case Kind::text: ++counts_.textPosts; return;
    case Kind::part: ++counts_.parts; break;
    case Kind::file: ++counts_.files; break;
  }
  const bool undated = row.flags.contains(ArchiveFlags::unknownDate);
  const std::int64_t date = undated ? 0 : row.date;
  const std::int64_t number = row.number;
  const std::int64_t p = facts.part, total = facts.total;
  const std::int64_t fileNo = facts.fileNo, fileTotal = facts.fileTotal;

  if (total < 2 && fileTotal == 0) {  // a whole post in no set: listed on its own
    ++counts_.newSets;
    if (onFile) onFile(number, number);
    return;
  }

  std::shared_ptr<SetRun> set;
  std::shared_ptr<FileRun> run;
  bool newFile = false;
  if (total < 2) {  // a whole post in a set
    set = findSet(lane, facts.setKey, number, date, undated, fileNo, fileTotal);
    newFile = true;
  } else {
    auto& runs = lane.files[facts.fileKey];
    run = matchRun(runs, number, p, date, undated);
    if (run) {
      set = run->set;
    } else {
      if (fileTotal == 0) {
        set = newSet(number, date, 0, facts.fileKey);
        byLead_[number] = set;
      } else {
        set = findSet(lane, facts.setKey, number, date, undated, fileNo, fileTotal);
      }
      run = std::make_shared<FileRun>();
      run->key = facts.fileKey;
      run->lead = number;
      run->total = total;
      run->set = set;
      run->first = run->last = number;
      run->dateLo = run->dateHi = undated ? set->agg.dateLo : date;
      runs.push_back(run);
      ++set->openFiles;
      set->runs.push_back(run.get());
      newFile = true;
    }
  }

  auto& agg = set->agg;
  set->saved = nullptr;
  if (newFile) {
    ++agg.files;
    agg.partsTotal = ArticleNumbers::add(agg.partsTotal, total);
    if (row.flags.contains(ArchiveFlags::par2)) ++agg.par2;
    if (row.flags.contains(ArchiveFlags::archive)) ++agg.archives;
    if (facts.fileCounter) set->fileNumbers.insert(fileNo);
  }
  if (run) {
    const bool lacking = static_cast<std::int64_t>(run->seen.size()) < run->total;
    if (run->seen.insert(p)) ++agg.partsSeen;
    run->first = std::min(run->first, number);
    run->last = std::max(run->last, number);
    if (!undated) {
      run->dateLo = std::min(run->dateLo, date);
      run->dateHi = std::max(run->dateHi, date);
    }
    if (lacking && static_cast<std::int64_t>(run->seen.size()) >= run->total) ++set->filesComplete;
    if (onFile) onFile(number, run->lead);
  } else {
    ++agg.partsSeen;
    ++set->filesComplete;
    if (onFile) onFile(number, number);
  }
  agg.bytes = ArticleNumbers::add(agg.bytes, std::max<std::int64_t>(row.bytes, 0));
  if (!undated) {
    agg.dateLo = std::min(agg.dateLo, date);
    agg.dateHi = std::max(agg.dateHi, date);
  }
  agg.firstNumber = std::min(agg.firstNumber, number);
  agg.lastNumber = std::max(agg.lastNumber, number);
  agg.complete = set->whole();
  agg.filesComplete = set->filesComplete;
  // Nearly always the set is there already: no copy of its pointer then.
  if (const auto [at, added] = dirty_.try_emplace(agg.lead, set); !added && at->second != set) {
    at->second = set;
  } else if (added && linkingStored_) {
    linkingStored_->dirty.push_back(agg.lead);
  }
  if (const auto [at, added] = unsaved_.try_emplace(agg.lead, set); !added && at->second != set) {
    at->second = set;
  } else if (added && linkingStored_) {
    linkingStored_->unsaved.push_back(agg.lead);
  }
  row.setRef = ArticleNumbers::subtract(number, agg.lead);
  if (set->whole()) row.flags.insert(ArchiveFlags::complete);
}

bool ArchiveIngest::settled(std::int64_t from, std::int64_t to) const {
  from = std::max(from, low_);
  to = std::min(to, high_);
  if (to < from) return true;
  for (std::int64_t block = ArchiveBlock::id(from);; ++block) {
    if (!sealed_.contains(block)) {
      const std::int64_t a = std::max(from, ArchiveBlock::firstNumber(block));
      const std::int64_t b = std::min(to, ArchiveBlock::lastNumber(block));
      const auto st = staged_.find(block);
      if (st == staged_.end()) return false;
      if (std::none_of(st->second.begin(), st->second.end(), [&](const Range& r) { return r.lo <= a && r.hi >= b; })) {
        return false;
      }
    }
    if (block >= ArchiveBlock::id(to)) return true;
  }
}

void ArchiveIngest::evict(Lane& lane, std::int64_t lo, std::int64_t hi) {
  const auto near = [&](std::int64_t first, std::int64_t last) {
    return last >= ArticleNumbers::subtract(lo, assemblyNumbers) && first <= ArticleNumbers::add(hi, assemblyNumbers);
  };
  const auto neighbourhoodSettled = [&](std::int64_t first, std::int64_t last) {
    return settled(std::max<std::int64_t>(ArticleNumbers::subtract(first, assemblyNumbers), 0),
                   ArticleNumbers::add(last, assemblyNumbers));
  };
  for (auto it = lane.files.begin(); it != lane.files.end();) {
    auto& runs = it->second;
    runs.erase(std::remove_if(runs.begin(), runs.end(),
                              [&](const std::shared_ptr<FileRun>& run) {
                                if (near(run->first, run->last) || !neighbourhoodSettled(run->first, run->last)) {
                                  return false;
                                }
                                --run->set->openFiles;
                                auto& ofSet = run->set->runs;
                                ofSet.erase(std::remove(ofSet.begin(), ofSet.end(), run.get()), ofSet.end());
                                run->set->saved = nullptr;
                                return true;
                              }),
               runs.end());
    if (runs.empty()) {
      lane.files.erase(it++);  // a flat table's erase gives no next
    } else {
      ++it;
    }
  }
  for (auto it = lane.sets.begin(); it != lane.sets.end();) {
    const auto& agg = it->second->agg;
    if (!near(agg.firstNumber, agg.lastNumber) && neighbourhoodSettled(agg.firstNumber, agg.lastNumber)) {
      it->second->listed = false;
      lane.sets.erase(it++);
    } else {
      ++it;
    }
  }
  std::vector<ArchiveStore::SetAggregate> kept;
  for (auto it = byLead_.begin(); it != byLead_.end();) {
    auto& set = *it->second;
    if (!set.listed && set.openFiles <= 0 && !near(set.agg.firstNumber, set.agg.lastNumber) &&
        neighbourhoodSettled(set.agg.firstNumber, set.agg.lastNumber)) {
      if (const auto d = dirty_.find(it->first); d != dirty_.end() && d->second == it->second) {
        kept.push_back(savedTotals(set));
        dirty_.erase(d);
      }
      byLead_.erase(it++);
    } else {
      ++it;
    }
  }
  store_.saveSets(kept);
}

}  // namespace plimsa
