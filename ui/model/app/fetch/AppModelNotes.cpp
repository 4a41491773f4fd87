// AppModel: the words of a header fetch: its progress count and the notes a run leaves on
// its group.
#include <cmath>
#include <limits>

#include "core/base/Brand.h"
#include "core/refresh/FetchWords.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/base/Formatting.h"
#include "core/base/text/Decimal.h"

namespace plimsa::ui {

std::string AppModel::progressCount(const HeaderProgress& p) {
  // Until there is a total, no count can be shown. After that, numbers looked at and headers
  // received are told apart, since the two counts can differ.
  if (p.total < 1) return "Asking the server\u2026";
  return "Numbers: " + groupedNumber(p.scanned) + " of " + groupedNumber(p.total) + ", " +
         countedText(p.rows, "header", "headers") + " received";
}

namespace {

// A measured rate as a whole number: cut, not rounded; a rate that is not finite or does not
// fit reads 0 or the largest count rather than wrapping.
std::int64_t wholeRate(double rate) noexcept {
  // Written as a negation so that NaN, for which every comparison is false, also gives 0.
  if (!(rate > 0)) return 0;
  // Catches infinity as well, and keeps the cast below within 64 bits.
  if (rate >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(std::trunc(rate));
}

}  // namespace

// Builds one line from the parts that are known, in a fixed order: the slow side, the time left,
// the share of the whole job, the free space. A lost connection replaces all of them.
std::optional<std::string> AppModel::progressLine(const HeaderProgress& p, std::int64_t now) {
  if (p.phase.kind == HeaderProgress::Phase::Kind::waitingForNetwork) {
    // The phase's value is the moment of the next try, so 1,030 at now 1,000 leaves 30; a moment
    // already past reads 0. The subtraction is done in double, where it cannot overflow.
    const double wait = std::max(0.0, static_cast<double>(p.phase.value) - static_cast<double>(now));
    return std::string("The connection is down. ") + Brand::appName + " tries again by itself in " +
           durationText(wait) + ".";
  }
  // With neither rate above zero there is no line, even if a note or the free space is known.
  if (!(p.storeRate > 0) && !(p.fetchRate > 0)) return std::nullopt;
  std::vector<std::string> parts;
  if (p.limitedBy == HeaderProgress::Limit::connection) {
    parts.push_back("The connection is the slow part (" + groupedNumber(wholeRate(p.fetchRate)) + " headers a second)");
  } else if (p.limitedBy == HeaderProgress::Limit::storing) {
    parts.push_back("Saving is the slow part (" + groupedNumber(wholeRate(p.storeRate)) + " headers a second)");
  }
  // At most one of these speaks about time. The order is the precedence: a waiting note hides any
  // estimate, and the plain seconds are the last resort.
  if (p.waitingNote) {
    parts.push_back(*p.waitingNote);
  } else if (p.timeLeft) {
    parts.push_back(FetchWords::timeLeft(*p.timeLeft));
  } else if (p.estimating) {
    parts.push_back(FetchWords::estimating);
  } else if (p.secondsLeft) {
    parts.push_back("about " + durationText(*p.secondsLeft) + " left");
  }
  // Shown just when this run covers less than the whole job. With total 200, jobTotal 1,000 and
  // jobDone 456 it reads 45%, as the division drops the fraction. The first test also keeps the
  // divisor above zero.
  if (p.jobTotal > 0 && p.total < p.jobTotal) {
    // Both counts are the engine's; the product is taken wide so no count can wrap it.
    const auto share = static_cast<__int128>(p.jobDone) * 100 / p.jobTotal;
    parts.push_back(decimal(static_cast<long long>(share)) + "% of the whole fetch");
  }
  if (p.freeBytes) parts.push_back(diskSizeText(*p.freeBytes) + " free");
  // Reached with nothing to say when a rate is known but no side is named as slow and the other
  // fields are empty.
  if (parts.empty()) return std::nullopt;
  std::string line;
  for (const auto& part : parts) line += (line.empty() ? "" : ", ") + part;
  return line;
}

// Puts up to three sentences together, one for each count above zero, and returns nothing when
// there are none, so summaryNote adds no stray space.
std::optional<std::string> AppModel::emptyRepliesNote(const HeaderProgress& p) {
  std::vector<std::string> sentences;
  // These stretches came back empty and will be asked for again, unlike those counted in
  // emptyTwice, which are treated as settled.
  if (p.emptyReplies >= 1) {
    sentences.push_back("The server sent nothing for " +
                        (p.emptyReplies == 1 ? std::string("one stretch") : groupedNumber(p.emptyReplies) + " stretches") +
                        "; the next Update asks again.");
  }
  if (p.emptyTwice > 0) {
    sentences.push_back((p.emptyTwice == 1 ? std::string("One stretch was") : groupedNumber(p.emptyTwice) + " stretches were") +
                        " empty again and " + (p.emptyTwice == 1 ? "is" : "are") + " taken as having no posts.");
  }
  // Holes are stretches that could not be fetched, as opposed to ones the server answered with
  // nothing.
  if (p.holes > 0) {
    sentences.push_back(p.holes == 1 ? std::string("One stretch could not be fetched now; the next Update asks for it again.")
                                     : groupedNumber(p.holes) +
                                           " stretches could not be fetched now; the next Update asks for them again.");
  }
  if (sentences.empty()) return std::nullopt;
  std::string joined;
  for (const auto& sentence : sentences) joined += (joined.empty() ? "" : " ") + sentence;
  return joined;
}

std::string AppModel::leftForLaterNote(const HeaderProgress& p) {
  // leftReachable decides the advice: where it is set, another Update reaches the rest; otherwise
  // the user is sent to Load Older or Fetch a Gap.
  if (p.leftReachable) return groupedNumber(p.leftForLater) + " older new articles are left; press Update again to fetch them.";
  return "The older " + headerAmountText(p.leftForLater, false) +
         " were not fetched; Load Older or Fetch a Gap in the Update button's menu fetches them.";
}

std::string AppModel::stoppedNote(std::int64_t stored, const RefreshMode& mode, bool remembered) {
  std::string note = "Stopped after " + countedText(stored, "header", "headers") + ".";
  // Resume Paused Fetch is named just for a remembered fetch of another kind than update. An
  // update, or a fetch that was not remembered, is said to go on with Update.
  if (mode.kind == RefreshMode::Kind::update || !remembered) return note + " Update continues where it stopped.";
  return note + " To go on with it, choose Resume Paused Fetch in the Update button's menu.";
}

// The reason is added unchanged after a full stop, so it has to read as a sentence of its own.
std::string AppModel::unkeptStopNote(std::int64_t stored, const std::string& why) {
  return "Stopped after " + countedText(stored, "header", "headers") + ", but the stop could not be kept: the fetch " +
         "goes on by itself the next time " + Brand::appName + " starts. " + why;
}

std::string AppModel::capNote(std::optional<std::int64_t> cap) {
  // Without a limit of its own the group has met the app's ceiling, so this text does not suggest
  // raising anything.
  if (!cap) {
    return std::string("This group holds as many headers as ") + Brand::appName +
           " keeps for one group; new posts are not fetched.";
  }
  return "This group has reached its header limit of " + groupedNumber(*cap) +
         "; new posts are not fetched. Raise the limit with Header Limit in the Update button's menu.";
}

// Opens with the result and then adds what was left undone: older articles, empty stretches, large
// gaps. Those follow "Nothing new." too, since a run without new headers can still leave work
// behind.
std::string AppModel::summaryNote(const HeaderProgress& p, std::int64_t newRows) {
  const std::int64_t headers = p.counts.newHeaders();
  // The header count alone decides the opening, so new sets are not mentioned when it is 0. A
  // negative set count reads 0.
  std::string note = headers != 0 ? countedText(headers, "new header", "new headers") + ", " +
                                                countedText(std::max<std::int64_t>(newRows, 0), "new set", "new sets") +
                                                "."
                                          : std::string("Nothing new.");
  if (p.leftForLater > 0) note += " " + leftForLaterNote(p);
  if (const auto empty = emptyRepliesNote(p)) note += " " + *empty;
  // One gap and several need different wording; a count of 0 adds nothing.
  if (p.gapsLeft == 1) {
    note += " A large gap was left alone; fetch it from the line above the list.";
  } else if (p.gapsLeft > 1) {
    note += " " + decimal(p.gapsLeft) + " large gaps were left alone; fetch them from the line above the list.";
  }
  return note;
}

}  // namespace plimsa::ui
