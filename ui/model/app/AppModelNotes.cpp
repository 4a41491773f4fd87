// AppModel: the words of a header fetch: its progress count and the notes a run leaves on
// its group.
#include "core/engine/Brand.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/base/Formatting.h"

namespace plimsa::ui {

std::string AppModel::progressCount(const HeaderProgress& p) {
  // Without a total there is nothing to count against, so the line says only that the server was
  // asked.
  if (p.total < 1) return "Asking the server\u2026";
  return "Numbers: " + groupedNumber(p.scanned) + " of " + groupedNumber(p.total) + ", " + groupedNumber(p.rows) +
         " headers received";
}

// The three counts are tested independently, so the note holds up to three sentences, in this
// order. One empty reply and two holes give the first and the third. With all counts at zero the
// result is nullopt, and summaryNote() adds nothing.
std::optional<std::string> AppModel::emptyRepliesNote(const HeaderProgress& p) {
  std::vector<std::string> sentences;
  if (p.emptyReplies >= 1) {
    sentences.push_back("The server sent nothing for " +
                        (p.emptyReplies == 1 ? std::string("one stretch") : groupedNumber(p.emptyReplies) + " stretches") +
                        "; the next Update asks again.");
  }
  if (p.emptyTwice > 0) {
    sentences.push_back((p.emptyTwice == 1 ? std::string("One stretch was") : groupedNumber(p.emptyTwice) + " stretches were") +
                        " empty again and " + (p.emptyTwice == 1 ? "is" : "are") + " taken as having no posts.");
  }
  if (p.holes > 0) {
    sentences.push_back(p.holes == 1 ? std::string("One stretch could not be fetched now; the next Update asks for it again.")
                                     : groupedNumber(p.holes) +
                                           " stretches could not be fetched now; the next Update asks for them again.");
  }
  if (sentences.empty()) return std::nullopt;
  std::string joined;
  // The space goes in only before a later sentence, so the note neither starts nor ends with one.
  for (const auto& sentence : sentences) joined += (joined.empty() ? "" : " ") + sentence;
  return joined;
}

// leftReachable picks the advice: a further Update gets the rest, or only the menu commands do.
// summaryNote() calls this only for a count above zero.
std::string AppModel::leftForLaterNote(const HeaderProgress& p) {
  if (p.leftReachable) return groupedNumber(p.leftForLater) + " older new articles are left; press Update again to fetch them.";
  return "The older " + headerAmountText(p.leftForLater, false) +
         " were not fetched; Load Older or Fetch a Gap in the Update button's menu fetches them.";
}

// finishRun() passes as `remembered` whether the run ended with a job id. Resume Paused Fetch is
// offered only when there is such a job and the mode is not a plain update; otherwise the note
// points to Update.
std::string AppModel::stoppedNote(std::int64_t stored, const RefreshMode& mode, bool remembered) {
  std::string note = "Stopped after " + groupedNumber(stored) + " headers.";
  if (mode.kind == RefreshMode::Kind::update || !remembered) return note + " Update continues where it stopped.";
  return note + " To go on with it, choose Resume Paused Fetch in the Update button's menu.";
}

std::string AppModel::capNote(std::optional<std::int64_t> cap) {
  // finishRun() passes the headerCap of the group's row, which is empty also when no row matches;
  // the note then names no number and offers no way to raise it.
  if (!cap) {
    return std::string("This group holds as many headers as ") + Brand::appName +
           " keeps for one group; new posts are not fetched.";
  }
  return "This group has reached its header limit of " + groupedNumber(*cap) +
         "; new posts are not fetched. Raise the limit with Header Limit in the Update button's menu.";
}

std::string AppModel::summaryNote(const HeaderProgress& p) {
  // The stored count alone decides between the counts and "Nothing new."; a negative set count is
  // shown as 0, so 40 headers with -2 sets read as 40 new headers, 0 new sets.
  std::string note = p.counts.stored != 0 ? groupedNumber(p.counts.stored) + " new headers, " +
                                                groupedNumber(std::max<std::int64_t>(p.counts.newSets, 0)) + " new sets."
                                          : std::string("Nothing new.");
  if (p.leftForLater > 0) note += " " + leftForLaterNote(p);
  if (const auto empty = emptyRepliesNote(p)) note += " " + *empty;
  // Zero gaps add nothing; one and several differ only in wording.
  if (p.gapsLeft == 1) {
    note += " A large gap was left alone; fetch it from the line above the list.";
  } else if (p.gapsLeft > 1) {
    note += " " + std::to_string(p.gapsLeft) + " large gaps were left alone; fetch them from the line above the list.";
  }
  return note;
}

}  // namespace plimsa::ui
