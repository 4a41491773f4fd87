// AppSettings: every setting of the interface and the window state it remembers. The values
// are read once, when the settings are made, from a settings store (none for the demo and the
// sample server, whose settings last for the run); afterwards the interface works on the
// observed fields below, and the store is written only at the save points: save,
// saveWindowState, skipServerSetup and the place, view and grouping operations. Assigning a
// field never writes.
//
// Besides its fields the settings answer the questions the application model and the
// settings window ask of them (the default fetch, the list sort, the post-download steps, the
// main server and what to say about it, the connections kept for headers) and hold the
// settings window's fixed texts. Confined to the main executor's thread, like the models.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/db/GroupRecords.h"
#include "core/db/SetRecords.h"
#include "core/net/ServerConfig.h"
#include "core/queue/PostOptions.h"
#include "ui/model/downloads/DownloadSort.h"
#include "ui/model/base/ListPlace.h"
#include "ui/model/observe/Observed.h"

namespace plimsa::ui {

class SettingsStore;

enum class GroupViewMode { cards, list };

class AppSettings {
 public:
  // The group name under which the home view's place is kept.
  static constexpr const char* homePlace = "";
  // The most places kept; the least recently set go first.
  static constexpr std::size_t mostPlaces = 300;
  // The pipeline depth of a server whose "Ask for several parts at once" is on.
  static constexpr int severalPartsAtOnce = 2;

  // Reads every setting from `defaults` (nothing without one). Never fails: a value missing
  // or unusable falls back to its default, and an entry that does not read is dropped alone.
  AppSettings(std::shared_ptr<SettingsStore> defaults, bool doorLocked);
  AppSettings(const AppSettings&) = delete;
  AppSettings& operator=(const AppSettings&) = delete;

  // The observed fields. Reading one through get() inside a watch's pass enlists the pass;
  // set() tells the watches only of a real change, modify() always.
  Observed<std::vector<ServerConfig>> servers;
  Observed<std::optional<std::string>> downloadFolder;
  Observed<std::optional<std::string>> dataFolder;
  Observed<std::string> fetchKind{"days"};
  Observed<std::int64_t> daysToFetch{7};
  Observed<std::int64_t> fetchCount{200000};
  Observed<bool> autoPreview{false};
  Observed<std::optional<std::string>> lastGroup;
  Observed<std::string> sortKey{"date"};
  Observed<bool> sortAscending{false};
  Observed<bool> showPreviewPane{true};
  Observed<SubscribedSort> groupSort{SubscribedSort::name};
  Observed<DownloadSort> downloadSort{DownloadSort::dateAdded};
  Observed<bool> downloadSortAscending{false};
  Observed<std::map<std::string, std::string>> groupViews;
  Observed<GroupViewMode> firstView{GroupViewMode::cards};
  Observed<std::set<std::string>> ungroupedGroups;
  Observed<bool> fetchCardPictures{false};
  Observed<bool> keepAwakeDuringFetch{true};
  Observed<bool> postVerify{true};
  Observed<bool> postUnpack{true};
  Observed<bool> postRemoveArchives{false};

  // The user declined the server setup; changed only by skipServerSetup.
  bool serverSetupSkipped() const { return serverSetupSkipped_.get(); }
  const std::shared_ptr<SettingsStore>& defaults() const noexcept { return defaults_; }
  // Set for the built-in news server's settings: its server list is not the user's to change.
  bool doorLocked() const noexcept { return doorLocked_; }
  // A store is attached, so the window state outlasts the run.
  bool remembersWindow() const noexcept { return defaults_ != nullptr; }

  // Save points. Each writes its keys and then ends the store's save point once.
  // save: the servers, the folders, the fetch amount and the card-picture and post-download
  // options, then the window state.
  void save();
  // The group shown, the sorts, the preview pane, the group views and the ungrouped groups.
  void saveWindowState();
  void skipServerSetup();

  // The servers as JSON with sorted keys, each with its connections kept for headers cleared:
  // equal texts mean the engine need not be rebuilt for the servers. Empty when a server
  // cannot be written.
  std::string serversKey() const;

  // Places, views and title grouping of the groups.
  // The place remembered for `group` when the places belong to `folder` (none and none match).
  std::optional<ListPlace> place(const std::string& group, const std::optional<std::string>& folder) const;
  // Remembers `place` (none forgets it) for `group` in `folder`; a new folder first forgets
  // every place of the old one. Writes all places unless nothing changed.
  void setPlace(std::optional<ListPlace> place, const std::string& group, const std::optional<std::string>& folder);
  GroupViewMode viewMode(const std::string& group) const;
  void setViewMode(GroupViewMode mode, const std::string& group);
  bool groupsByTitle(const std::string& group) const;
  void setGroupsByTitle(bool byTitle, const std::string& group);

  // The rules, computed from the fields on every call.
  FetchAmount defaultFetch() const;
  void setDefaultFetch(FetchAmount amount);
  SetSort sort() const;
  static std::string key(SetSort sort);
  PostOptions postOptions() const;
  PostOptions checkByHandOptions() const;
  std::optional<ServerConfig> mainServer() const;
  std::optional<std::string> serversProblem() const;
  std::string doorText() const;
  std::optional<std::string> role(const ServerConfig& server) const;
  bool fetchesHeaders(const ServerConfig& server) const;
  static bool isUsable(const ServerConfig& server) { return server.enabled; }
  bool needsServerSetup() const;
  bool isComplete() const;

  // Connections kept for header fetches while a download runs: a chosen count `kept` of
  // `connections` is held to 0 ... connections - 1; keptForHeaders gives none when that equals
  // the default (so that the server follows the default), keptShown puts the default for none,
  // keptStored keeps none.
  static std::optional<std::int64_t> keptForHeaders(std::int64_t kept, std::int64_t connections);
  static std::int64_t keptShown(std::optional<std::int64_t> kept, std::int64_t connections);
  static std::optional<std::int64_t> keptStored(std::optional<std::int64_t> kept, std::int64_t connections);

  // "News server · news.example.com:563 · encrypted · 8 connections".
  static std::string summary(const ServerConfig& server);
  // The sentence to show when the server cannot be used as set up (no host, a port out of
  // range, a host name that is not usable); none when it can. Whether it answers is the
  // door check's business.
  static std::optional<std::string> problem(const ServerConfig& server);
  // How `connections` are shared when `kept` of them are kept for header fetches.
  static std::string shareWords(std::int64_t connections, std::int64_t kept);

  // The settings window's texts.
  static constexpr const char* noServerProblem = "No server is switched on. Add one or switch one on.";
  static constexpr const char* noServerDoor = "no server";
  static constexpr const char* mainRole = "Main";
  static constexpr const char* backupRole = "Backup";
  static constexpr const char* cardPicturesTitle = "Fetch pictures for cards automatically";
  static constexpr const char* cardPicturesCaption =
      "One small picture per set, only for sets on screen, fetched after downloads. Nothing is fetched for cards "
      "unless this is on. The pictures come from the posts themselves and may show anything.";
  static constexpr const char* postSectionTitle = "After a download";
  static constexpr const char* postSectionCaption = "Applies to downloads you add from now on.";
  static constexpr const char* postVerifyTitle = "Check the files and repair them when needed";
  static constexpr const char* postUnpackTitle = "Unpack archives into a folder next to the download";
  static constexpr const char* postRemoveTitle = "Remove the archive files after a good unpack";
  static constexpr const char* postRemoveCaption =
      "They are moved to the Trash, and only when everything unpacked without an error.";
  static constexpr const char* keptForHeadersLabel = "Kept for headers while downloading";
  static constexpr const char* keptForHeadersHelp =
      "Only while a download runs. Otherwise header fetches use every connection.";
  static constexpr const char* keptNotMainNote =
      "Used when this is the main server. Only the main server fetches headers.";
  static constexpr const char* severalPartsNote =
      "Each connection then asks for the next part before the last one has arrived, which saves the short wait "
      "between two parts. Some news servers do not allow this: if downloads get slower or connections drop, turn "
      "it off.";

 private:
  void load();
  void writeSettings();
  void writeWindowState();
  void writePlaces();
  // Sets the places' keys in the store, for the next save point to write.
  void keepPlaces();

  std::shared_ptr<SettingsStore> defaults_;
  bool doorLocked_;
  Observed<bool> serverSetupSkipped_{false};
  // The places belong to placesFolder_; placeOrder_ lists the groups whose place was set in
  // this run, the oldest first, and is never kept.
  std::map<std::string, ListPlace> places_;
  std::optional<std::string> placesFolder_;
  std::vector<std::string> placeOrder_;
};

}  // namespace plimsa::ui
