/*
 * Turns counts, rates, sizes, times and download rows into English texts, mostly by picking a unit
 * from the size of the value and then rounding within it. Digit grouping comes from one
 * process-wide locale slot, filled from the environment on first use unless it was set before, and
 * guarded by a mutex. Doubles go through figures or a clamp before they become integers, and the
 * download texts choose by state first and by post-processing stage only once the download is
 * done.
 */
#include "ui/model/base/Formatting.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <unicode/locid.h>
#include <unicode/numberformatter.h>

#include "core/base/text/Decimal.h"
#include "core/db/DownloadRecords.h"
#include "core/db/GroupRecords.h"
#include "core/queue/PostWords.h"
#include "ui/model/base/Figures.h"

namespace plimsa::ui {
namespace {

// The interface locale and its grouping formatter, made once and then only read; a new
// locale replaces both at once, so words made on other threads never see half of a change.
struct NumberLocale {
  std::string name;
  std::shared_ptr<const icu::number::LocalizedNumberFormatter> grouping;
};

std::shared_ptr<const NumberLocale> makeNumberLocale(std::string name) {
  auto made = std::make_shared<NumberLocale>();
  made->grouping = std::make_shared<const icu::number::LocalizedNumberFormatter>(
      icu::number::NumberFormatter::withLocale(icu::Locale(name.c_str())).grouping(UNUM_GROUPING_AUTO));
  // The name is moved only after the formatter has been built from it; moving it earlier would
  // hand ICU an emptied string.
  made->name = std::move(name);
  return made;
}

std::mutex localeLock;
std::shared_ptr<const NumberLocale>& localeSlot() {
  static std::shared_ptr<const NumberLocale> slot;
  return slot;
}

// Returns a shared pointer by value, so a caller can go on formatting without the lock while
// setInterfaceLocale swaps the slot; the old pair lives until its last reader lets go.
std::shared_ptr<const NumberLocale> numberLocale() {
  std::lock_guard lock(localeLock);
  auto& slot = localeSlot();
  if (!slot) {
    slot = makeNumberLocale(
        localeFromEnvironment(std::getenv("LC_ALL"), std::getenv("LC_NUMERIC"), std::getenv("LANG")));
  }
  return slot;
}

std::string withProgress(const char* word, const DownloadRow& row) {
  // Without a known total the word stands alone, which also keeps the division below from dividing
  // by zero.
  if (row.stageTotal < 1) return word;
  return std::string(word) + " \u00B7 " +
         percentText(static_cast<double>(row.stageDone) / static_cast<double>(row.stageTotal));
}

}  // namespace

std::string localeFromEnvironment(const char* lcAll, const char* lcNumeric, const char* lang) {
  const char* chosen = nullptr;
  for (const char* value : {lcAll, lcNumeric, lang}) {
    if (value && *value) {
      chosen = value;
      break;
    }
  }
  std::string name = chosen ? chosen : "";
  // The cut comes before the comparison, so "C.UTF-8" becomes "C" and reads as English too. With
  // neither mark present, find_first_of gives npos and substr keeps the whole name.
  name = name.substr(0, name.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return "en_US";
  return name;
}

std::string interfaceLocale() { return numberLocale()->name; }

void setInterfaceLocale(std::string_view name) {
  // Built before the lock is taken, so readers wait only for the pointer swap and not for ICU.
  auto made = makeNumberLocale(std::string(name));
  std::lock_guard lock(localeLock);
  localeSlot() = std::move(made);
}

std::string groupedNumber(std::int64_t count) {
  const auto locale = numberLocale();
  UErrorCode status = U_ZERO_ERROR;
  const auto formatted = locale->grouping->formatInt(count, status);
  icu::UnicodeString text = formatted.toString(status);
  // ICU calls leave an already failed status alone, so this one check covers both formatting and
  // conversion; plain digits are the fallback.
  if (U_FAILURE(status)) return decimal(count);
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string countedText(std::int64_t count, std::string_view one, std::string_view many) {
  return groupedNumber(count) + " " + std::string(count == 1 ? one : many);
}

std::string headerRateText(double perSecond) { return groupedNumber(figures::rounded(perSecond)) + " headers/s"; }

std::string groupRateText(double perSecond) { return groupedNumber(figures::rounded(perSecond)) + " groups/s"; }

std::string byteCountText(std::int64_t bytes) {
  if (bytes < 1024) return decimal(bytes) + " B";
  const double b = static_cast<double>(bytes);
  // The unit is chosen from the exact bytes, before rounding: 1,048,575 is still written in KB.
  if (bytes < 1048576) return fixedDecimal(b / 1024, 0) + " KB";
  if (bytes < 1073741824) return fixedDecimal(b / 1048576, 1) + " MB";
  return fixedDecimal(b / 1073741824, 2) + " GB";
}

std::string byteRateText(double bytesPerSecond) {
  // Written as a negation so that NaN, which compares false with everything, also gives the empty
  // text.
  if (!(bytesPerSecond > 0)) return "";
  return byteCountText(figures::whole(bytesPerSecond)) + "/s";
}

std::string timeLeftText(std::int64_t seconds) {
  const std::int64_t s = seconds < 0 ? 0 : seconds;
  if (s < 60) {
    // Rounds up to a multiple of five: 12 gives 16 / 5 * 5 = 15. Zero stays 0 here and is raised
    // to 5 below, while 56 to 59 read as 60 s.
    const std::int64_t n = (s + 4) / 5 * 5;
    return "about " + decimal(n < 5 ? 5 : n) + " s left";
  }
  // Unsigned, so that adding the half minute cannot overflow near the top of the range.
  const std::uint64_t t = static_cast<std::uint64_t>(s) + 30;
  // The half minute is already in t, so 89 s gives 119 / 60 = 1 min and 90 s gives 2. From 3,570 s
  // on, t reaches 3,600 and the text moves to hours instead of showing 60 min.
  if (t < 3600) return "about " + decimal(static_cast<std::int64_t>(t / 60)) + " min left";
  const auto h = static_cast<std::int64_t>(t / 3600);
  const auto m = static_cast<std::int64_t>((t / 60) % 60);
  if (m == 0) return "about " + decimal(h) + " h left";
  return "about " + decimal(h) + " h " + decimal(m) + " min left";
}

std::string headerAmountText(std::int64_t count, bool about) {
  std::string out = about ? "about " : "";
  if (count <= 999'999) return out + countedText(count, "header", "headers");
  // The limit lies where one decimal would round up to 1000.0 million; 999,950,000 is written in
  // billions instead.
  if (count <= 999'949'999) {
    const double millions = static_cast<double>(count) / 1e6;
    // Exact millions drop the decimal: 2,000,000 is "2 million headers", but 2,040,000 is "2.0
    // million headers".
    return out + fixedDecimal(millions, millions == std::floor(millions) ? 0 : 1) + " million headers";
  }
  return out + fixedDecimal(static_cast<double>(count) / 1e9, 1) + " billion headers";
}

std::string diskSizeText(std::int64_t bytes) {
  if (bytes < 0) return "0 KB";
  const double b = static_cast<double>(bytes);
  if (bytes < 1'000'000) return fixedDecimal(b / 1e3, 0) + " KB";
  if (bytes < 1'000'000'000) return fixedDecimal(b / 1e6, 0) + " MB";
  if (bytes < 10'000'000'000) return fixedDecimal(b / 1e9, 1) + " GB";
  if (bytes < 1'000'000'000'000) return fixedDecimal(b / 1e9, 0) + " GB";
  return fixedDecimal(b / 1e12, 1) + " TB";
}

std::string durationText(double seconds) {
  // Infinity is sorted out here because figures::whole would clamp it to the largest integer and
  // show an enormous duration.
  const std::int64_t s = (std::isfinite(seconds) && seconds > 0) ? figures::whole(seconds) : 0;
  if (s <= 59) return decimal(s) + " s";
  const std::uint64_t t = static_cast<std::uint64_t>(s) + 30;
  if (t < 3600) return decimal(static_cast<std::int64_t>(t / 60)) + " min";
  // Hours run up to two days, so the day texts below start at 2 and need no singular. The half
  // minute counts here too: 172,770 s already reads "2 days".
  if (t < 172'800) {
    const auto h = static_cast<std::int64_t>(t / 3600);
    const auto m = static_cast<std::int64_t>((t / 60) % 60);
    if (m == 0) return decimal(h) + " h";
    return decimal(h) + " h " + decimal(m) + " min";
  }
  const auto d = static_cast<std::int64_t>(t / 86'400);
  // Minutes are dropped, not rounded, once days are shown.
  const auto h = static_cast<std::int64_t>((t / 3600) % 24);
  if (h == 0) return decimal(d) + " days";
  return decimal(d) + " days " + decimal(h) + " h";
}

std::string percentText(double share) {
  // Floor rather than round, so 0.999 reads 99 % and 100 % appears only when the share times 100
  // reaches it. The clamps must precede the cast, since NaN or a huge value cannot be converted to
  // an integer.
  double p = std::floor(share * 100);
  if (std::isnan(p) || p < 0) p = 0;
  if (p > 100) p = 100;
  return decimal(static_cast<std::int64_t>(p)) + " %";
}

std::string articleCountText(std::int64_t count) {
  if (count < 1) return "no articles listed";
  if (count <= 999'999) return "about " + groupedNumber(count) + (count == 1 ? " article" : " articles");
  if (count <= 999'949'999) return "about " + fixedDecimal(static_cast<double>(count) / 1e6, 1) + " million articles";
  return "about " + fixedDecimal(static_cast<double>(count) / 1e9, 1) + " billion articles";
}

std::string fetchAmountText(const FetchAmount& amount) {
  switch (amount.kind) {
    case FetchAmount::Kind::days:
      if (amount.count == 1) return "the last day";
      return "the last " + groupedNumber(amount.count) + " days";
    case FetchAmount::Kind::newest:
      return "the newest " + countedText(amount.count, "header", "headers");
    case FetchAmount::Kind::everything:
      break;
  }
  return "everything the server has";
}

std::string downloadStateText(const DownloadRow& row) {
  // Only the two done states leave this switch by break; queued and running look at the stage
  // solely to tell a fetch of repair files from an ordinary download.
  switch (row.state) {
    case DownloadState::queued:
      return row.stage == PostStage::fetchingRepairFiles ? "Waiting to fetch repair files" : "Waiting";
    case DownloadState::running:
      return row.stage == PostStage::fetchingRepairFiles ? PostWords::fetchingRepairFiles : "Downloading";
    case DownloadState::paused:
      return "Paused";
    case DownloadState::cancelled:
      return "Cancelled";
    case DownloadState::waitingForDoor:
      return "Waiting for the news server";
    case DownloadState::done:
    case DownloadState::doneDamaged:
      break;
    case DownloadState::failed:
      return "Failed";
  }
  // Catches a state value outside the enumerators, which matches no case above, before its stage
  // is read.
  if (row.state != DownloadState::done && row.state != DownloadState::doneDamaged) return "Failed";
  switch (row.stage) {
    case PostStage::none:
      if (row.state == DownloadState::done) return PostWords::done;
      return "Done, " + decimal(row.filesDamaged) + " damaged";
    case PostStage::waiting:
      return PostWords::waiting;
    case PostStage::checking:
      return withProgress(PostWords::checking, row);
    case PostStage::fetchingRepairFiles:
      return PostWords::fetchingRepairFiles;
    case PostStage::repairing:
      return withProgress(PostWords::repairing, row);
    case PostStage::unpacking:
      return withProgress(PostWords::unpacking, row);
    case PostStage::finished:
      return PostWords::done;
    case PostStage::finishedWithProblem:
      return PostWords::doneWithProblem;
    case PostStage::needsPassword:
      return PostWords::needsPasswordState;
    case PostStage::stopped:
      return PostWords::stopped;
  }
  return PostWords::done;
}

// Holds for the rows whose text downloadStateText takes from a stage other than none. A queued or
// running row that fetches repair files has a stage as well, but does not count.
bool hasPostStage(const DownloadRow& row) {
  return (row.state == DownloadState::done || row.state == DownloadState::doneDamaged) &&
         row.stage != PostStage::none;
}

}  // namespace plimsa::ui
