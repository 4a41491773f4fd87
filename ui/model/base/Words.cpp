/*
 * Turns counts, shares and set rows into the English sentences the interface shows. The fixed help
 * texts are built on their first call and returned by reference to a function-local static; the
 * other texts are built anew for each call. Nothing here changes a model or a row, so a caller
 * asks again when its figures change. Percentages go through one helper that bounds them, and file
 * totals are raised to the count beside them so that no text reads "12 of 10".
 */
#include "ui/model/base/Words.h"

#include <algorithm>
#include <cmath>

#include "core/base/text/Decimal.h"
#include "core/db/LibraryRows.h"
#include "core/db/SetRecords.h"
#include "core/base/Brand.h"
#include "ui/model/browser/BrowserWaiting.h"
#include "ui/model/base/Figures.h"
#include "ui/model/base/Formatting.h"
#include "ui/model/base/ShownText.h"

namespace plimsa::ui::Words {
namespace {

// The product name, as a string to build texts with.
std::string app() { return Brand::appName; }

// p of a share of 100, cut toward zero and never above 100.
std::string percentOf(double hundredths) {
  // NaN is tested for first because std::min(NaN, 100.0) would hand it back. Only the upper end is
  // bounded: a negative share stays negative.
  const double p = std::isnan(hundredths) ? 0 : std::min(hundredths, 100.0);
  return decimal(figures::whole(p));
}

}  // namespace

const std::string& openingHelp() {
  static const std::string text =
      app() +
      " is opening its list of headers and downloads. On a slow drive, or one that was asleep, this can take "
      "a minute.";
  return text;
}

const std::string& quitHelp() {
  static const std::string text = "They stop now and continue the next time " + app() + " is started.";
  return text;
}

const std::string& quitStepsHelp() {
  static const std::string text = "It stops now and is checked again the next time " + app() +
                                  " is started. The downloaded files stay as they are.";
  return text;
}

const std::string& goneHelp() {
  static const std::string text =
      "The news server said these posts are no longer there the last time " + app() + " asked for them.";
  return text;
}

std::string storedOn(std::string_view volume, std::int64_t bytes) {
  return "Stored on \u201C" + std::string(volume) + "\u201D, in the group's own folder (" + byteCountText(bytes) + ").";
}

// A count of one has its own wording. The `changed` case leaves the switch for the sentence at the
// end, which also answers for a kind without a case.
std::string newPosts(const BrowserWaiting& waiting) {
  switch (waiting.kind) {
    case BrowserWaiting::Kind::count:
      if (waiting.number == 1) return "1 new, show it";
      return groupedNumber(waiting.number) + " new, show them";
    case BrowserWaiting::Kind::search:
      return "New posts arrived, search again";
    case BrowserWaiting::Kind::changed:
      break;
  }
  return "The list changed, show it";
}

std::string newPostsShown(std::int64_t count) {
  if (count == 1) return "1 new post is in the list now.";
  return groupedNumber(count) + " new posts are in the list now.";
}

std::string preparingHelp(bool byDateAtOnce) {
  if (byDateAtOnce) {
    return "This group is very large, and in this order or with these filters " + app() +
           " has to read all of it once. Sorted by date, newest first, the list is there at once.";
  }
  return app() + " reads all of this group once for this list. In a very large group, or one " + app() +
         " is still counting, that takes a while. Press Stop to do something else first.";
}

std::string preparingLine(std::int64_t done, std::int64_t total) {
  // Without a known total there is nothing to divide by, so the sets found stand in for a
  // percentage.
  if (total < 1) return countedText(done, "set", "sets") + " found so far";
  // Cut, not rounded: 999 of 1000 gives 99.9 and reads "99% read", so 100% waits until `done`
  // reaches `total`.
  return percentOf(std::trunc(static_cast<double>(done) * 100 / static_cast<double>(total))) + "% read";
}

// `share` is a fraction of one, not a percentage: 0.5 reads "50%", and 0.999 still reads "99%".
std::string searchLine(std::int64_t found, double share) {
  return "Searched " + percentOf(std::floor(share * 100)) + "% of the group, " + groupedNumber(found) + " found so far";
}

std::string listStoppedHelp(bool byDateAtOnce) {
  if (byDateAtOnce) {
    return "Nothing was changed. Prepare it again, or sort by date, newest first: that list is there at once.";
  }
  return "Nothing was changed. Prepare it again when you want it.";
}

std::string clearedOlder(std::int64_t headers) {
  if (headers == 0) return "Nothing older was stored.";
  return "Removed " + headerAmountText(headers, false) + " of older posts.";
}

std::string gonePartly(std::int64_t gone, std::int64_t total) {
  // The total is never less than `gone`: 3 gone of a stated 2 reads "3 of 3".
  return "Partly gone (" + decimal(gone) + " of " + decimal(std::max(gone, total)) + " files)";
}

std::optional<std::string> goneMark(const SetRow& set) {
  if (set.goneParts <= 0) return std::nullopt;
  const std::int64_t dataFiles = figures::subtract(set.filesSeen, set.par2Files);
  // Gone parts must cover the parts seen, or dead files the data files: with 10 files seen, 4 of
  // them par2, 6 dead ones are enough. Without `dataFiles > 0`, a set of par2 files alone would
  // pass with no dead file, as 0 >= 0.
  if (set.goneParts >= set.partsSeen || (dataFiles > 0 && set.deadFiles >= dataFiles)) return std::string(goneAll);
  // Some part is gone here, so at least one file is named even when `goneFiles` is 0.
  return gonePartly(std::max<std::int64_t>(set.goneFiles, 1), std::max(set.fileTotal, set.filesSeen));
}

std::string titleFiles(const SetRow& set) {
  return decimal(set.posts) + " posts, " + decimal(set.filesSeen) + " of " +
         decimal(std::max(set.fileTotal, set.filesSeen)) + " files";
}

std::string goneQuestion(std::string_view title, const GoneCount& count, bool nzb) {
  // Wholly gone: every part asked for, or every data file, is gone; no part gone counts as partly.
  const bool wholly = count.all();
  // The question spans lines; the title in it is one.
  const std::string shownTitle = ShownText::line(title);
  std::string text;
  if (wholly) {
    text = "\u201C" + shownTitle + "\u201D is no longer on the server.";
  } else {
    text = "Part of \u201C" + shownTitle + "\u201D is gone from the server (" + decimal(count.files) + " of " +
           decimal(std::max(count.files, count.totalFiles)) + " files).";
  }
  text += " The server said so the last time " + app() + " asked for it.";
  // The paused download takes precedence: a partly gone set added from an NZB gets this sentence
  // and not the one about repair files.
  if (nzb) {
    text += " It was added to Downloads, paused.";
  } else if (!wholly) {
    text += " Repair files may fill the gaps.";
  }
  return text;
}

}  // namespace plimsa::ui::Words
