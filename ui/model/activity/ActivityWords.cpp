/*
 * Builds each text from the records handed in and keeps no state, so the functions may be called
 * in any order. An empty optional means there is nothing to say, while the functions that return a
 * plain string have words for every case. The texts build on one another: connections and
 * connectionsNarrow take in what share says, warning asks for the three waits in turn, and
 * timeLeft passes a header job on to headerTimeLeft. A snapshot that isIdle finds at rest gives
 * neither a rate nor a download time, whatever speeds it carries.
 */
#include "ui/model/activity/ActivityWords.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/base/text/Decimal.h"
#include "core/base/Brand.h"
#include "core/net/activity/ActivityRecords.h"
#include "core/refresh/FetchWords.h"
#include "ui/model/base/Figures.h"
#include "ui/model/base/Formatting.h"

namespace plimsa::ui::ActivityWords {
namespace {

constexpr const char* kDash = "\u2014";

// The snapshot's own sums would wrap on figures no pool reports; the words stay sound.
std::int64_t inUse(const ActivitySnapshot& snapshot) {
  std::int64_t sum = 0;
  for (const auto& server : snapshot.servers) sum = figures::add(sum, server.inUse);
  return sum;
}

// Idle takes all three: no connection in use, no header job and no server with opensIn set. A wait
// to open a connection therefore counts as work even while nothing is in use.
bool isIdle(const ActivitySnapshot& snapshot) {
  const bool waitsToOpen = std::any_of(snapshot.servers.begin(), snapshot.servers.end(),
                                       [](const ServerActivity& server) { return server.opensIn.has_value(); });
  return inUse(snapshot) == 0 && snapshot.headerJobs.empty() && !waitsToOpen;
}

// A server that said it is full shows so only while one of its connections is in use.
const char* fullNote(const ServerActivity& server) {
  // The note brings its own leading space, so callers append it straight to the count and an empty
  // note leaves no gap.
  return server.sharedLimit && server.inUse >= 1 ? " (the server is full)" : "";
}

// Changes an ASCII capital only; an empty text, or one that starts with any other byte, comes back
// as it was. It lets share's sentence follow a comma: "Downloads 18, headers 2" becomes "downloads
// 18, headers 2".
std::string lowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

}  // namespace

std::string connections(const ActivitySnapshot& snapshot) {
  const auto& servers = snapshot.servers;
  if (servers.empty()) return "0 connections";
  if (servers.size() == 1) {
    const auto& server = servers[0];
    // One server: the note follows the whole count ("2 of 8 connections (the server is full)").
    std::string text = decimal(server.inUse) + " of " + decimal(server.limit) + " connections" + fullNote(server);
    if (const auto split = share(server)) text += " \u00B7 " + *split;
    return text;
  }
  // With several servers the word "connections" comes once, at the very end: "A: 2 of 8, downloads
  // 1, headers 1 · B: 0 of 4 connections".
  std::string text;
  for (const auto& server : servers) {
    if (!text.empty()) text += " \u00B7 ";
    text += server.name + ": " + decimal(server.inUse) + " of " + decimal(server.limit) + fullNote(server);
    if (const auto split = share(server)) text += ", " + lowerFirst(*split);
  }
  return text + " connections";
}

std::optional<std::string> share(const ServerActivity& server) {
  // A split needs both counts; with one missing, the callers show the plain count.
  if (!server.downloadsInUse || !server.headersInUse) return std::nullopt;
  // Zero headers in use reads as waiting only when headersWaiting says so; otherwise 18 downloads
  // give "Downloads 18, headers 0".
  if (*server.headersInUse == 0 && server.headersWaiting) return "Header fetch waits for downloads";
  return "Downloads " + decimal(*server.downloadsInUse) + ", headers " + decimal(*server.headersInUse);
}

std::string connectionsShort(const ActivitySnapshot& snapshot) {
  // Without servers this gives "0 of 0 connections", where connections says "0 connections".
  std::int64_t limits = 0;
  for (const auto& server : snapshot.servers) limits = figures::add(limits, server.limit);
  return decimal(inUse(snapshot)) + " of " + decimal(limits) + " connections";
}

std::string connectionsNarrow(const ActivitySnapshot& snapshot) {
  if (!snapshot.servers.empty()) {
    if (auto split = share(snapshot.servers.front())) return *split;
  }
  return connectionsShort(snapshot);
}

std::optional<std::string> rate(const ActivitySnapshot& snapshot) {
  if (isIdle(snapshot)) return std::nullopt;
  std::vector<std::string> pieces;
  if (snapshot.headersPerSecond >= 1) pieces.push_back(headerRateText(snapshot.headersPerSecond));
  if (snapshot.groupsPerSecond >= 1) pieces.push_back(groupRateText(snapshot.groupsPerSecond));
  if (snapshot.bytesPerSecond >= 1) pieces.push_back(byteRateText(snapshot.bytesPerSecond));
  if (pieces.empty()) return std::nullopt;
  // The empty case has returned above, so the first piece exists; the separator goes before each
  // later piece and never leads or trails.
  std::string text = pieces[0];
  for (std::size_t i = 1; i < pieces.size(); ++i) text += " \u00B7 " + pieces[i];
  return text;
}

std::optional<std::string> stall(const ActivitySnapshot& snapshot) {
  // Presence decides, not size: a silentFor of 0 still gives a text.
  if (!snapshot.silentFor) return std::nullopt;
  return "No answer for " + decimal(*snapshot.silentFor) + " s, still waiting";
}

std::optional<std::string> keyring(const ActivitySnapshot& snapshot) {
  if (!snapshot.waitsForKeyring()) return std::nullopt;
  return std::string(waitingForKeyring);
}

std::optional<std::string> opening(const ActivitySnapshot& snapshot) {
  for (const auto& server : snapshot.servers) {
    // The first server with a wait speaks for all; later ones are not looked at.
    if (!server.opensIn) continue;
    std::string text =
        "Waiting " + decimal(std::max<std::int64_t>(*server.opensIn, 1)) + " s before opening another connection";
    if (server.newPerMinute >= 1) {
      text += std::string(" (") + Brand::appName + " opens at most " + decimal(server.newPerMinute) + " a minute)";
    }
    return text;
  }
  return std::nullopt;
}

std::optional<Warning> warning(const ActivitySnapshot& snapshot) {
  if (auto text = keyring(snapshot)) return Warning{std::move(*text), "key.fill"};
  if (auto text = stall(snapshot)) return Warning{std::move(*text), "exclamationmark.triangle.fill"};
  if (auto text = opening(snapshot)) return Warning{std::move(*text), "hourglass"};
  // Reached only when none of the three waits has a text; the event is shown in its own words.
  if (snapshot.event) return Warning{*snapshot.event, "arrow.triangle.2.circlepath"};
  return std::nullopt;
}

std::optional<std::string> timeLeft(const ActivitySnapshot& snapshot, const std::optional<std::string>& group,
                                    std::int64_t downloadBytesLeft) {
  const HeaderJobActivity* job = nullptr;
  if (group) {
    for (const auto& candidate : snapshot.headerJobs) {
      if (candidate.group == *group) {
        job = &candidate;
        break;
      }
    }
  }
  // A group without a job of its own falls back to the only job, even when that job belongs to
  // another group. With two or more jobs none is picked.
  if (!job && snapshot.headerJobs.size() == 1) job = &snapshot.headerJobs.front();
  // Once a job is chosen its answer is final: a job without an estimate gives none, and the
  // download's time does not take its place.
  if (job) return headerTimeLeft(*job);
  if (downloadBytesLeft > 0 && snapshot.bytesPerSecond >= 1 && !isIdle(snapshot)) {
    // The speed is at least 1 here, so the division is sound. Rounded up: 5,000 bytes left at
    // 2,000 a second is 2.5, shown as 3 seconds.
    const double seconds = std::ceil(static_cast<double>(downloadBytesLeft) / snapshot.bytesPerSecond);
    return timeLeftText(figures::whole(seconds));
  }
  return std::nullopt;
}

std::optional<std::string> headerTimeLeft(const HeaderJobActivity& job) {
  // The job's note replaces any estimate, and a range is preferred to a single figure.
  if (job.note) return *job.note;
  if (job.leftRange) {
    return FetchWords::timeLeft(
        SecondsRange{static_cast<double>(job.leftRange->first), static_cast<double>(job.leftRange->second)});
  }
  if (job.secondsLeft) return timeLeftText(*job.secondsLeft);
  return std::nullopt;
}

std::string doing(const ConnectionDoing& what) {
  using Kind = ConnectionDoing::Kind;
  switch (what.kind) {
    case Kind::headers:
      return "Headers of " + what.text + ", " + groupedNumber(what.lo) + " to " + groupedNumber(what.hi);
    case Kind::headersAgain:
      return "Asking again: headers of " + what.text + ", " + groupedNumber(what.lo) + " to " + groupedNumber(what.hi);
    case Kind::article:
      return what.text;
    case Kind::cardPicture:
      return "Card picture: " + what.text;
    case Kind::connecting:
      return "Connecting\u2026";
    case Kind::idle:
      return "Idle";
    case Kind::groupList:
      return "Group list";
    case Kind::waitingTurn:
      return "Waiting while the headers fetched are saved";
    case Kind::asking:
      return "Asking the server\u2026";
    case Kind::finishing:
      return "Finishing its last answer after Stop";
    case Kind::keyring:
      return waitingForKeyring;
  }
  // Reached only for a kind outside the cases above. The switch has no default label, so a
  // compiler that checks enum switches can point at a kind that has no words yet.
  return "Idle";
}

std::string rate(const ConnectionActivity& connection) {
  using Kind = ConnectionDoing::Kind;
  switch (connection.doing.kind) {
    case Kind::article:
    case Kind::cardPicture:
      if (connection.bytesPerSecond >= 1) return byteCountText(figures::whole(connection.bytesPerSecond)) + "/s";
      return kDash;
    case Kind::headers:
    case Kind::headersAgain:
      // linesPerSecond counts headers here and groups under groupList, so the kind has to choose
      // the wording.
      if (connection.linesPerSecond >= 1) return headerRateText(connection.linesPerSecond);
      return kDash;
    case Kind::groupList:
      if (connection.linesPerSecond >= 1) return groupRateText(connection.linesPerSecond);
      return kDash;
    default:
      return kDash;
  }
}

std::string lastData(const ConnectionActivity& connection) {
  if (!connection.secondsSinceData) return kDash;
  // Zero and negative figures also read "now", so no minus sign can show.
  if (*connection.secondsSinceData < 1) return "now";
  return decimal(*connection.secondsSinceData) + " s ago";
}

}  // namespace plimsa::ui::ActivityWords
