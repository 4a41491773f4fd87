#include "ui/model/settings/AppSettings.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/base/text/Decimal.h"
#include "core/base/text/Unicode.h"
#include "core/net/door/DoorPolicy.h"
#include "core/net/PlimsaMessage.h"
#include "ui/model/base/JsonWithin.h"
#include "ui/model/settings/DemoStandIns.h"
#include "ui/model/settings/SettingsStore.h"

namespace plimsa::ui {
namespace {

using Json = nlohmann::json;

// A stored server list nests no deeper than an array of objects of plain members.
constexpr std::size_t kServersDepth = 8;

// A text key needs a text; any other value counts as missing.
std::optional<std::string> textAt(const SettingsStore& store, std::string_view key) {
  const auto value = store.object(key);
  if (!value || !value->text()) return std::nullopt;
  return *value->text();
}

// A number key needs a number; any other value counts as 0.
std::optional<std::int64_t> numberAt(const SettingsStore& store, std::string_view key) {
  const auto value = store.object(key);
  if (!value) return std::nullopt;
  return value->integer().value_or(0);
}

// A flag key needs a number; any other value counts as missing.
std::optional<bool> flagAt(const SettingsStore& store, std::string_view key) {
  const auto value = store.object(key);
  if (!value) return std::nullopt;
  return value->flag();
}

// The servers kept under "servers": data holding a JSON array of server objects. Each
// element that does not read as a server is dropped alone; a pipeline depth below 2 means
// the switch is off; the rebuild clamps connections, depth and the count kept for headers.
std::vector<ServerConfig> serversIn(const SettingsStore& store) {
  const auto value = store.object("servers");
  if (!value || !value->data()) return {};
  const Json list = parseWithin(value->data()->bytes, kServersDepth);
  if (list.is_discarded() || !list.is_array()) return {};
  std::vector<ServerConfig> servers;
  for (const Json& element : list) {
    try {
      const ServerConfig s = ServerConfig::fromJSON(element.dump());
      std::optional<int> depth = s.pipelineDepth;
      if (depth && *depth < 2) depth.reset();
      servers.emplace_back(s.id, s.name, s.kind, s.host, s.port, s.useTLS, s.user, s.connections, s.enabled, depth,
                           s.keptForHeaders);
    } catch (const std::exception&) {
      // Not a server of this kind, or one with a member missing or of the wrong type.
    }
  }
  return servers;
}

// The servers as one JSON array; throws when a text of a server is not UTF-8.
std::string serversJSON(const std::vector<ServerConfig>& servers) {
  std::string out = "[";
  for (const ServerConfig& server : servers) {
    if (out.size() > 1) out += ",";
    out += server.toJSON();
  }
  return out + "]";
}

bool isFetchKind(const std::string& word) { return word == "days" || word == "newest" || word == "all"; }

}  // namespace

AppSettings::AppSettings(std::shared_ptr<SettingsStore> defaults, bool doorLocked)
    : defaults_(std::move(defaults)), doorLocked_(doorLocked) {
  if (defaults_) load();
}

void AppSettings::load() {
  const SettingsStore& store = *defaults_;
  servers.set(serversIn(store));
  downloadFolder.set(textAt(store, "downloadFolder"));
  dataFolder.set(textAt(store, "dataFolder"));
  if (const auto days = numberAt(store, "daysToFetch")) {
    daysToFetch.set(*days <= 0 ? 7 : std::min(*days, FetchAmount::maxDays));
  }
  if (auto kind = textAt(store, "fetchKind")) fetchKind.set(isFetchKind(*kind) ? std::move(*kind) : "days");
  if (const auto count = numberAt(store, "fetchCount")) {
    fetchCount.set(*count < 1000 ? 200000 : std::min(*count, FetchAmount::maxHeaders));
  }
  if (const auto on = flagAt(store, "autoPreview")) autoPreview.set(*on);
  lastGroup.set(textAt(store, "lastGroup"));
  if (auto key = textAt(store, "sortKey")) sortKey.set(std::move(*key));
  if (const auto on = flagAt(store, "sortAscending")) sortAscending.set(*on);
  if (const auto hidden = flagAt(store, "hidePreviewPane")) showPreviewPane.set(!*hidden);
  if (const auto word = textAt(store, "groupSort")) {
    groupSort.set(SubscribedSorts::fromRaw(*word).value_or(SubscribedSort::name));
  }
  if (const auto word = textAt(store, "downloadSort")) {
    downloadSort.set(DownloadSorts::fromRaw(*word).value_or(DownloadSort::dateAdded));
  }
  downloadSortAscending.set(
      flagAt(store, "downloadSortAscending").value_or(DownloadSorts::ascendingFirst(downloadSort.peek())));
  if (const auto stored = store.object("groupViews"); stored && stored->dictionary()) {
    std::map<std::string, std::string> views;
    for (const auto& [group, word] : *stored->dictionary()) {
      if (word.text() && (*word.text() == "cards" || *word.text() == "list")) views.emplace(group, *word.text());
    }
    groupViews.set(std::move(views));
  }
  if (const auto stored = store.object("ungroupedGroups"); stored && stored->array()) {
    std::set<std::string> groups;
    for (const auto& element : *stored->array()) {
      if (element.text()) groups.insert(*element.text());
    }
    ungroupedGroups.set(std::move(groups));
  }
  if (const auto stored = store.shared("groupPlaces"); stored && stored->dictionary()) {
    // A file written by hand or by another version may hold more than are ever kept; the same
    // go first as when a place is set (see setPlace), the smallest names, so only the places
    // kept are read, from the largest name down, and the places saved stay few.
    bool more = false;
    for (auto it = stored->dictionary()->rbegin(); it != stored->dictionary()->rend(); ++it) {
      const SettingsValue::Data* data = it->second.data();
      if (!data) continue;
      auto place = ListPlace::fromJSON(data->bytes);
      if (!place) continue;
      if (places_.size() == mostPlaces) {
        more = true;
        break;
      }
      places_.emplace(it->first, std::move(*place));
    }
    if (more) {
      placesFolder_ = textAt(store, "groupPlacesFolder");
      keepPlaces();
    }
  }
  placesFolder_ = textAt(store, "groupPlacesFolder");
  // Card pictures stay off until the user has chosen, whatever an older version kept.
  if (flagAt(store, "cardPicturesChosen").value_or(false)) {
    fetchCardPictures.set(flagAt(store, "fetchCardPictures").value_or(false));
  }
  if (const auto on = flagAt(store, "postVerify")) postVerify.set(*on);
  if (const auto on = flagAt(store, "keepAwakeDuringFetch")) keepAwakeDuringFetch.set(*on);
  if (const auto on = flagAt(store, "postUnpack")) postUnpack.set(*on);
  if (const auto on = flagAt(store, "postRemoveArchives")) postRemoveArchives.set(*on);
  if (const auto on = flagAt(store, "serverSetupSkipped")) serverSetupSkipped_.set(*on);
}

void AppSettings::save() {
  if (!defaults_) return;
  writeSettings();
  writeWindowState();
  defaults_->synchronize();
}

void AppSettings::saveWindowState() {
  if (!defaults_) return;
  writeWindowState();
  defaults_->synchronize();
}

void AppSettings::skipServerSetup() {
  serverSetupSkipped_.set(true);
  if (!defaults_) return;
  defaults_->set(true, "serverSetupSkipped");
  defaults_->synchronize();
}

void AppSettings::writeSettings() {
  SettingsStore& store = *defaults_;
  try {
    store.set(SettingsValue::Data{serversJSON(servers.peek())}, "servers");
  } catch (const std::exception&) {
    // A server that cannot be written leaves the stored list as it was.
  }
  const auto text = [](const std::optional<std::string>& value) -> std::optional<SettingsValue> {
    if (!value) return std::nullopt;
    return SettingsValue(*value);
  };
  store.set(text(downloadFolder.peek()), "downloadFolder");
  store.set(text(dataFolder.peek()), "dataFolder");
  store.set(daysToFetch.peek(), "daysToFetch");
  store.set(fetchKind.peek(), "fetchKind");
  store.set(fetchCount.peek(), "fetchCount");
  store.set(autoPreview.peek(), "autoPreview");
  store.set(fetchCardPictures.peek(), "fetchCardPictures");
  store.set(true, "cardPicturesChosen");
  store.set(postVerify.peek(), "postVerify");
  store.set(keepAwakeDuringFetch.peek(), "keepAwakeDuringFetch");
  store.set(postUnpack.peek(), "postUnpack");
  store.set(postRemoveArchives.peek(), "postRemoveArchives");
}

void AppSettings::writeWindowState() {
  SettingsStore& store = *defaults_;
  if (const auto& group = lastGroup.peek()) {
    store.set(*group, "lastGroup");
  } else {
    store.set(std::nullopt, "lastGroup");
  }
  store.set(sortKey.peek(), "sortKey");
  store.set(sortAscending.peek(), "sortAscending");
  store.set(!showPreviewPane.peek(), "hidePreviewPane");
  store.set(std::string(SubscribedSorts::rawValue(groupSort.peek())), "groupSort");
  store.set(std::string(DownloadSorts::rawValue(downloadSort.peek())), "downloadSort");
  store.set(downloadSortAscending.peek(), "downloadSortAscending");
  SettingsValue::Dictionary views;
  for (const auto& [group, word] : groupViews.peek()) views.emplace(group, word);
  store.set(std::move(views), "groupViews");
  // A set of texts is already in ascending order.
  SettingsValue::Array ungrouped(ungroupedGroups.peek().begin(), ungroupedGroups.peek().end());
  store.set(std::move(ungrouped), "ungroupedGroups");
}

std::string AppSettings::serversKey() const {
  try {
    // The default JSON object orders its members by key, so the text depends on values alone.
    Json list = Json::array();
    for (ServerConfig server : servers.get()) {
      server.keptForHeaders.reset();
      list.push_back(Json::parse(server.toJSON()));
    }
    return list.dump();
  } catch (const std::exception&) {
    return "";
  }
}

std::string AppSettings::summary(const ServerConfig& server) {
  const std::string count = countedDecimal(server.connections, "connection", "connections");
  return "News server \u00B7 " + DemoStandIns::address(server) + " \u00B7 " + (server.useTLS ? "encrypted" : "not encrypted") +
         " \u00B7 " + count;
}

std::optional<std::string> AppSettings::problem(const ServerConfig& server) {
  // Spaces and tabs typed around the host are no part of it; line breaks are (and make it unusable).
  ServerConfig trimmed = server;
  trimmed.host = std::string(unicode::trimSpaceSeparators(server.host));
  if (trimmed.host.empty()) return "Enter the host name of the news server.";
  try {
    (void)DoorPolicy::admit(trimmed, false);
    return std::nullopt;
  } catch (const std::exception& refusal) {
    return plimsaMessage(refusal, &trimmed);
  }
}

std::string AppSettings::shareWords(std::int64_t connections, std::int64_t kept) {
  if (connections <= 1) return "With one connection, header fetches wait while a download runs.";
  const std::int64_t k = std::clamp<std::int64_t>(kept, 0, connections - 1);
  if (k > 0) return "Downloads use " + decimal(connections - k) + ", headers " + decimal(k);
  return "Downloads use all " + decimal(connections) + ". Header fetches get only what downloads leave unused.";
}

}  // namespace plimsa::ui
