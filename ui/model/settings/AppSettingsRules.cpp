// What the settings answer, computed from the fields on every call; none of it writes.
#include <algorithm>

#include "ui/model/settings/AppSettings.h"
#include "ui/model/settings/DemoStandIns.h"

namespace plimsa::ui {
namespace {

// The count a server keeps for headers when none is chosen: a tenth of its connections,
// halves rounded up, at least 1; none below 2 connections. Whole-number arithmetic, so that
// any count gives its exact answer.
std::int64_t defaultKept(std::int64_t connections) {
  // Below two connections there is nothing to divide, so this answer matches the limit of 0 that
  // mostKept gives.
  if (connections < 2) return 0;
  // Rounding on the remainder, not by adding 5 first, cannot overflow. 24 connections give 2, 25
  // give 3, and 4 give 0, which the lower bound raises to 1.
  return std::max<std::int64_t>(1, connections / 10 + (connections % 10 >= 5 ? 1 : 0));
}

// At least one connection stays free for downloads. The result is never negative, which std::clamp
// relies on below, as its lower bound must not exceed the upper one.
std::int64_t mostKept(std::int64_t connections) { return connections < 2 ? 0 : connections - 1; }

}  // namespace

// The fields can be assigned directly, so the lower bounds are applied again here: a field holding
// 0 days is fetched as 1 day. An unknown kind counts as days.
FetchAmount AppSettings::defaultFetch() const {
  const std::string& kind = fetchKind.get();
  if (kind == "newest") return FetchAmount::newest(std::max<std::int64_t>(fetchCount.get(), 1000));
  if (kind == "all") return FetchAmount::everything();
  return FetchAmount::days(std::max<std::int64_t>(daysToFetch.get(), 1));
}

// Only the count of the chosen kind changes. Going from 7 days to the newest 50 sets fetchCount to
// 1000 and leaves daysToFetch at 7 for a later switch back.
void AppSettings::setDefaultFetch(FetchAmount amount) {
  switch (amount.kind) {
    case FetchAmount::Kind::days:
      fetchKind.set("days");
      daysToFetch.set(std::clamp<std::int64_t>(amount.count, 1, FetchAmount::maxDays));
      break;
    case FetchAmount::Kind::newest:
      fetchKind.set("newest");
      fetchCount.set(std::clamp<std::int64_t>(amount.count, 1000, FetchAmount::maxHeaders));
      break;
    case FetchAmount::Kind::everything:
      fetchKind.set("all");
      break;
  }
}

SetSort AppSettings::sort() const {
  const std::string& word = sortKey.get();
  if (word == "name") return SetSort::name;
  if (word == "size") return SetSort::size;
  // key writes "poster"; the longer word is accepted when read as well.
  if (word == "poster" || word == "posterName") return SetSort::posterName;
  if (word == "posterEmail") return SetSort::posterEmail;
  if (word == "complete") return SetSort::completeness;
  return SetSort::date;
}

// The inverse of sort: each word returned here is read back there as the same case. A new sort
// needs a line in both, or it comes back as date.
std::string AppSettings::key(SetSort sort) {
  switch (sort) {
    case SetSort::date: return "date";
    case SetSort::name: return "name";
    case SetSort::size: return "size";
    case SetSort::posterName: return "poster";
    case SetSort::posterEmail: return "posterEmail";
    case SetSort::completeness: return "complete";
  }
  return "date";
}

PostOptions AppSettings::postOptions() const {
  PostOptions options;
  if (postVerify.get()) options = options | PostOptions::verify();
  if (postUnpack.get()) {
    options = options | PostOptions::unpack();
    // Asked only inside the unpack branch, so archives are never removed when nothing was unpacked
    // from them.
    if (postRemoveArchives.get()) options = options | PostOptions::removeArchives();
  }
  return options;
}

// Verifies even when postVerify is off, and leaves out removing archives whatever that setting
// says.
PostOptions AppSettings::checkByHandOptions() const {
  return postUnpack.get() ? PostOptions::verify() | PostOptions::unpack() : PostOptions::verify();
}

// The order of the list decides: the first server switched on is the main one, so reordering or
// switching servers can change it. The caller gets a copy.
std::optional<ServerConfig> AppSettings::mainServer() const {
  const auto& list = servers.get();
  const auto it = std::find_if(list.begin(), list.end(), [](const ServerConfig& s) { return s.enabled; });
  if (it == list.end()) return std::nullopt;
  return *it;
}

std::optional<std::string> AppSettings::serversProblem() const {
  const auto main = mainServer();
  if (!main) return noServerProblem;
  // A backup server's problem is not reported here.
  return problem(*main);
}

std::string AppSettings::doorText() const {
  const auto main = mainServer();
  return main ? DemoStandIns::address(*main) : noServerDoor;
}

std::optional<std::string> AppSettings::role(const ServerConfig& server) const {
  if (!server.enabled) return std::nullopt;
  const auto main = mainServer();
  // Compared by id, so a copy with edited fields still finds its role.
  return main && main->id == server.id ? mainRole : backupRole;
}

bool AppSettings::fetchesHeaders(const ServerConfig& server) const {
  const auto main = mainServer();
  // With no server switched on, the answer is true for whichever server is asked about.
  return !main || main->id == server.id;
}

bool AppSettings::needsServerSetup() const {
  if (doorLocked_ || serverSetupSkipped_.get()) return false;
  // A list holding only servers that are switched off still needs the setup.
  return !mainServer();
}

bool AppSettings::isComplete() const { return downloadFolder.get() && dataFolder.get(); }

// With 8 connections the default is 1 and the limit 7: a choice of 20 gives 7, and a choice of 1
// gives none.
std::optional<std::int64_t> AppSettings::keptForHeaders(std::int64_t kept, std::int64_t connections) {
  const std::int64_t clamped = std::clamp<std::int64_t>(kept, 0, mostKept(connections));
  if (clamped == defaultKept(connections)) return std::nullopt;
  return clamped;
}

std::int64_t AppSettings::keptShown(std::optional<std::int64_t> kept, std::int64_t connections) {
  return std::clamp<std::int64_t>(kept.value_or(defaultKept(connections)), 0, mostKept(connections));
}

// Unlike keptForHeaders, a count equal to the default stays a count: 1 of 8 remains 1.
std::optional<std::int64_t> AppSettings::keptStored(std::optional<std::int64_t> kept, std::int64_t connections) {
  if (!kept) return std::nullopt;
  return std::clamp<std::int64_t>(*kept, 0, mostKept(connections));
}

}  // namespace plimsa::ui
