// The settings: what a new one holds, how each stored key loads, what the save points write,
// the servers' fingerprint, and the words they give about one news server.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "core/net/ServerConfig.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/settings/SettingsStore.h"

namespace plimsa::ui {
namespace {

// Checks AppSettings from its sentences about one server to whole rounds of loading and saving.
// Values go from a stored dictionary through the constructor into the fields, and back into the
// store when one of the saving calls runs; setting a field alone writes nothing. The tests read
// the store's values and its count of save points to see what was written and how often. A
// settings object made from a few stored keys shows the rule for those keys, and server lists are
// built as JSON text wrapped as data, the form in which they are stored.
ServerConfig serverAt(std::string host, int port, bool tls = true, int connections = 8) {
  ServerConfig server;
  server.id = "main";
  server.name = "Main";
  server.host = std::move(host);
  server.port = port;
  server.useTLS = tls;
  server.connections = connections;
  return server;
}

TEST(AppSettingsTest, Summaries) {
  EXPECT_EQ(AppSettings::summary(serverAt("news.example.com", 563)),
            "News server \u00B7 news.example.com:563 \u00B7 encrypted \u00B7 8 connections");
  EXPECT_EQ(AppSettings::summary(serverAt("news.example.com", 119, false, 1)),
            "News server \u00B7 news.example.com:119 \u00B7 not encrypted \u00B7 1 connection");
  // Just the count 1 takes the singular; zero is written with the plural.
  EXPECT_EQ(AppSettings::summary(serverAt("news.example.com", 119, false, 0)),
            "News server \u00B7 news.example.com:119 \u00B7 not encrypted \u00B7 0 connections");
}

TEST(AppSettingsTest, ProblemsOfAServerAsSetUp) {
  struct Case {
    const char* what;
    std::string host;
    int port;
    std::optional<std::string> problem;
  };
  const std::string noHost = "Enter the host name of the news server.";
  const std::string badPort = "The port must be a number from 1 to 65535.";
  // Spaces and tabs around the host do not count, and a host with nothing else in it is reported
  // before the port is judged. A port passes from 1 to 65535, so 0, 70000 and the smallest int all
  // get the same sentence.
  for (const auto& c : {
           Case{"three spaces", "   ", 119, noHost},
           Case{"spaces and tabs", " \t ", 119, noHost},
           Case{"empty host and port 0: the host is judged first", "", 0, noHost},
           Case{"usable host with spaces around it", " news.example.com ", 119, std::nullopt},
           Case{"usable host", "news.example.com", 563, std::nullopt},
           Case{"port 70000", "news.example.com", 70000, badPort},
           Case{"port 0", "news.example.com", 0, badPort},
           Case{"port below zero", "news.example.com", std::numeric_limits<int>::min(), badPort},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(AppSettings::problem(serverAt(c.host, c.port)), c.problem);
  }
  // A host name that cannot be used gets the door's own sentence, which names the host.
  const auto unusable = AppSettings::problem(serverAt("news_server!", 119));
  ASSERT_TRUE(unusable);
  // Looks for the host and not for the whole sentence, so the wording may change as long as it
  // names the host.
  EXPECT_NE(unusable->find("news_server!"), std::string::npos) << *unusable;
  // A line break is no space to trim: it is part of the host, which then cannot be used.
  EXPECT_TRUE(AppSettings::problem(serverAt("news.example.com\n", 119)));
}

TEST(AppSettingsTest, ShareWords) {
  struct Case {
    std::int64_t connections, kept;
    const char* words;
  };
  const char* one = "With one connection, header fetches wait while a download runs.";
  // The kept count is brought into 0 to connections - 1, so downloads keep at least one: 9 of 4
  // gives headers 3 and downloads 1. Nothing kept has a sentence of its own, and with one
  // connection or fewer the kept count no longer matters. The extreme values show that the bounds
  // hold without overflow.
  for (const auto& c : {
           Case{1, 5, one},
           Case{0, 0, one},
           Case{std::numeric_limits<std::int64_t>::min(), 3, one},
           Case{8, 2, "Downloads use 6, headers 2"},
           Case{4, 9, "Downloads use 1, headers 3"},
           Case{4, -2, "Downloads use all 4. Header fetches get only what downloads leave unused."},
           Case{4, 0, "Downloads use all 4. Header fetches get only what downloads leave unused."},
           Case{std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(),
                "Downloads use 1, headers 9223372036854775806"},
           Case{2, std::numeric_limits<std::int64_t>::min(),
                "Downloads use all 2. Header fetches get only what downloads leave unused."},
       }) {
    SCOPED_TRACE(testing::Message() << c.connections << " connections, " << c.kept << " kept");
    EXPECT_EQ(AppSettings::shareWords(c.connections, c.kept), c.words);
  }
}

using Dictionary = SettingsValue::Dictionary;

// A stored server object: every member, the host left out when none; `extra` is spliced in
// at the end.
std::string serverObject(const std::string& id, std::optional<std::string> host = "news.example.com",
                         int connections = 8, const std::string& extra = "") {
  // The pieces are joined as they are, so id and host must need no escaping, and extra must bring
  // its own leading comma. It may repeat a member already written, as the case of another kind
  // does. Without a host the whole member is left out, its comma included.
  return R"({"id":")" + id + R"(","name":"News","kind":"direct",)" + (host ? R"("host":")" + *host + R"(",)" : "") +
         R"("port":563,"useTLS":true,"user":"me","connections":)" + std::to_string(connections) +
         R"(,"enabled":true)" + extra + "}";
}

// Wraps the text as data, which the settings tell apart from a plain text value with the same
// characters.
SettingsValue::Data data(std::string text) { return {std::move(text)}; }

// The store is not handed back, so tests that use this look at the loaded fields and not at what
// is written.
std::unique_ptr<AppSettings> loaded(Dictionary stored) {
  return std::make_unique<AppSettings>(std::make_shared<DictionarySettingsStore>(std::move(stored)), false);
}

TEST(AppSettingsTest, ANewOneWithoutAStoreHoldsTheDefaultsAndWritesNothing) {
  AppSettings settings(nullptr, false);
  EXPECT_TRUE(settings.servers.get().empty());
  EXPECT_EQ(settings.downloadFolder.get(), std::nullopt);
  EXPECT_EQ(settings.dataFolder.get(), std::nullopt);
  EXPECT_EQ(settings.fetchKind.get(), "days");
  EXPECT_EQ(settings.daysToFetch.get(), 7);
  EXPECT_EQ(settings.fetchCount.get(), 200000);
  EXPECT_EQ(settings.sortKey.get(), "date");
  EXPECT_FALSE(settings.sortAscending.get());
  EXPECT_TRUE(settings.showPreviewPane.get());
  EXPECT_EQ(settings.groupSort.get(), SubscribedSort::name);
  EXPECT_EQ(settings.downloadSort.get(), DownloadSort::dateAdded);
  EXPECT_FALSE(settings.downloadSortAscending.get());
  EXPECT_EQ(settings.firstView.get(), GroupViewMode::cards);
  EXPECT_FALSE(settings.fetchCardPictures.get());
  EXPECT_TRUE(settings.keepAwakeDuringFetch.get());
  EXPECT_TRUE(settings.postVerify.get());
  EXPECT_TRUE(settings.postUnpack.get());
  EXPECT_FALSE(settings.postRemoveArchives.get());
  EXPECT_FALSE(settings.serverSetupSkipped());
  EXPECT_FALSE(settings.remembersWindow());
  // These four calls would write to a store; without one they must do no harm, and the skipped
  // setup must still be remembered in memory.
  settings.save();
  settings.saveWindowState();
  settings.skipServerSetup();
  settings.setPlace(ListPlace{ListSpot({1}), std::nullopt}, "alt.test", std::nullopt);
  EXPECT_TRUE(settings.serverSetupSkipped());
}

// Each case stores some keys and checks what one field loads as.
TEST(AppSettingsTest, LoadingRules) {
  // The stored dictionary holds just the keys the case is about; all others are missing and load
  // as their defaults.
  struct Case {
    const char* what;
    Dictionary stored;
    std::function<void(const AppSettings&)> check;
  };
  // The number is copied into the inner lambda, which is called long after this outer call has
  // returned. For days, a value below 1 or of the wrong type loads as the default 7 and not as the
  // nearest bound, 5000 is cut to 3650, and 30.9 loses its fraction.
  const auto days = [](std::int64_t n) { return [n](const AppSettings& s) { EXPECT_EQ(s.daysToFetch.get(), n); }; };
  // Here too a value that is too small gives the default: 999 loads as 200000, while 1000, the
  // smallest allowed, is kept. A value that is too large gives the largest.
  const auto count = [](std::int64_t n) { return [n](const AppSettings& s) { EXPECT_EQ(s.fetchCount.get(), n); }; };
  // A stored fetchCardPictures counts only together with cardPicturesChosen; alone it is ignored
  // and the field stays off.
  const auto pictures = [](bool on) { return [on](const AppSettings& s) { EXPECT_EQ(s.fetchCardPictures.get(), on); }; };
  // The size is asserted first, so the lambda returns before it would read the first element of an
  // empty list. The checks passed in show the bounds on loading: 100 connections become 60, a
  // pipeline depth of 5 becomes 3 and one of 1 becomes none, and 10 kept of 4 become 3.
  const auto oneServer = [](std::function<void(const ServerConfig&)> check) {
    return [check](const AppSettings& s) {
      ASSERT_EQ(s.servers.get().size(), 1u);
      check(s.servers.get()[0]);
    };
  };
  // The value has to be data that holds a JSON array. If the container is wrong the whole list is
  // empty, while one bad server inside a good array is dropped alone.
  const auto noServers = [](const AppSettings& s) { EXPECT_TRUE(s.servers.get().empty()); };
  // The argument is the expected value of downloadSortAscending, so descending(true) expects
  // ascending order. When the direction is missing it follows from the order: ascending by name,
  // descending by size.
  const auto descending = [](bool ascending) {
    return [ascending](const AppSettings& s) { EXPECT_EQ(s.downloadSortAscending.get(), ascending); };
  };
  for (const auto& c : std::vector<Case>{
           {"daysToFetch 0", {{"daysToFetch", 0}}, days(7)},
           {"daysToFetch -5", {{"daysToFetch", -5}}, days(7)},
           {"daysToFetch as text", {{"daysToFetch", "30"}}, days(7)},
           {"daysToFetch 5000", {{"daysToFetch", 5000}}, days(3650)},
           {"daysToFetch 30.9", {{"daysToFetch", 30.9}}, days(30)},
           {"fetchCount 999", {{"fetchCount", 999}}, count(200000)},
           {"fetchCount 1000", {{"fetchCount", 1000}}, count(1000)},
           {"fetchCount past the largest", {{"fetchCount", std::numeric_limits<std::int64_t>::max()}},
            count(FetchAmount::maxHeaders)},
           {"fetchKind of another word", {{"fetchKind", "weeks"}},
            [](const AppSettings& s) { EXPECT_EQ(s.fetchKind.get(), "days"); }},
           {"fetchKind newest", {{"fetchKind", "newest"}},
            [](const AppSettings& s) { EXPECT_EQ(s.fetchKind.get(), "newest"); }},
           {"fetchCardPictures without cardPicturesChosen", {{"fetchCardPictures", true}}, pictures(false)},
           {"fetchCardPictures after a choice", {{"fetchCardPictures", true}, {"cardPicturesChosen", true}},
            pictures(true)},
           {"a flag written as 1", {{"fetchCardPictures", 1}, {"cardPicturesChosen", 1}}, pictures(true)},
           {"a flag written as text is missing", {{"postVerify", "false"}},
            [](const AppSettings& s) { EXPECT_TRUE(s.postVerify.get()); }},
           {"a server object without host dropped alone",
            {{"servers", data("[" + serverObject("a", std::nullopt) + "," + serverObject("b") + "]")}},
            oneServer([](const ServerConfig& s) { EXPECT_EQ(s.id, "b"); })},
           {"a server of another kind dropped alone",
            {{"servers", data("[" + serverObject("a", "x", 8, R"(,"kind":"proxy")") + "," + serverObject("b") + "]")}},
            oneServer([](const ServerConfig& s) { EXPECT_EQ(s.id, "b"); })},
           {"servers as a JSON object", {{"servers", data(serverObject("a", "x"))}}, noServers},
           {"servers as text, not data", {{"servers", "[" + serverObject("a", "x") + "]"}}, noServers},
           {"servers data that is no JSON", {{"servers", data("[{")}}, noServers},
           {"pipeline depth 1", {{"servers", data("[" + serverObject("a", "x", 8, R"(,"pipelineDepth":1)") + "]")}},
            oneServer([](const ServerConfig& s) { EXPECT_EQ(s.pipelineDepth, std::nullopt); })},
           {"pipeline depth 5", {{"servers", data("[" + serverObject("a", "x", 8, R"(,"pipelineDepth":5)") + "]")}},
            oneServer([](const ServerConfig& s) { EXPECT_EQ(s.pipelineDepth, 3); })},
           {"connections 100",
            {{"servers", data("[" + serverObject("a", "x", 100) + "]")}},
            oneServer([](const ServerConfig& s) { EXPECT_EQ(s.connections, 60); })},
           {"kept 10 of 4",
            {{"servers", data("[" + serverObject("a", "x", 4, R"(,"keptForHeaders":10)") + "]")}},
            oneServer([](const ServerConfig& s) { EXPECT_EQ(s.keptForHeaders, 3); })},
           {"group views of other words and kinds", {{"groupViews", Dictionary{{"a", "cards"}, {"b", "grid"}, {"c", 1}}}},
            [](const AppSettings& s) {
              // "grid" is no view and 1 is no text, so both groups are left out and the good entry
              // stays.
              EXPECT_EQ(s.groupViews.get(), (std::map<std::string, std::string>{{"a", "cards"}}));
            }},
           {"ungrouped groups with a number", {{"ungroupedGroups", SettingsValue::Array{"z.group", 3, "a.group"}}},
            [](const AppSettings& s) {
              // The number is skipped, and the two names come out sorted because the field is a
              // set.
              EXPECT_EQ(s.ungroupedGroups.get(), (std::set<std::string>{"a.group", "z.group"}));
            }},
           {"downloads by name, direction missing", {{"downloadSort", "name"}}, descending(true)},
           {"downloads by size, direction missing", {{"downloadSort", "size"}}, descending(false)},
           {"downloads by an unknown order", {{"downloadSort", "colour"}, {"downloadSortAscending", true}},
            [](const AppSettings& s) {
              // The order and its direction load separately: the unknown word falls back to the
              // date added, yet the stored direction is kept.
              EXPECT_EQ(s.downloadSort.get(), DownloadSort::dateAdded);
              EXPECT_TRUE(s.downloadSortAscending.get());
            }},
           {"the preview pane hidden", {{"hidePreviewPane", true}},
            [](const AppSettings& s) { EXPECT_FALSE(s.showPreviewPane.get()); }},
           {"groups by an unknown order", {{"groupSort", "size"}},
            [](const AppSettings& s) { EXPECT_EQ(s.groupSort.get(), SubscribedSort::name); }},
           {"groups by the newest", {{"groupSort", "updated"}},
            [](const AppSettings& s) { EXPECT_EQ(s.groupSort.get(), SubscribedSort::updated); }},
           {"a folder that is not text", {{"downloadFolder", 5}, {"dataFolder", "/data"}},
            [](const AppSettings& s) {
              // A folder of the wrong type loads as none and does not disturb the other folder.
              EXPECT_EQ(s.downloadFolder.get(), std::nullopt);
              EXPECT_EQ(s.dataFolder.get(), "/data");
            }},
       }) {
    SCOPED_TRACE(c.what);
    // The temporary settings object lives until the end of this statement, so the reference given
    // to the check stays valid throughout the call.
    c.check(*loaded(c.stored));
  }
}

TEST(AppSettingsTest, SaveWritesEveryKeyAtOneSavePoint) {
  // The store starts with a folder that saving must remove and with two keys the settings do not
  // own, which saving must leave as they are.
  auto store = std::make_shared<DictionarySettingsStore>(
      Dictionary{{"downloadFolder", "/old"}, {"unknown", "kept"}, {"partnerClicks", Dictionary{{"x", 2}}}});
  AppSettings settings(store, false);
  settings.servers.set({ServerConfig("a", "A", ServerKind::direct, "news.example.com", 563, true, "me", 8, true,
                                     std::nullopt, 2)});
  settings.downloadFolder.set(std::nullopt);
  settings.dataFolder.set("/data");
  settings.ungroupedGroups.set({"z", "a", "m"});
  settings.lastGroup.set("alt.test");
  settings.showPreviewPane.set(false);
  settings.downloadSort.set(DownloadSort::progress);
  settings.groupSort.set(SubscribedSort::articles);
  settings.save();
  EXPECT_EQ(store->savePoints, 1);
  // A reference to the store's own values, so the checks after saveWindowState see the later state
  // without fetching it again.
  const auto& v = store->values;
  EXPECT_FALSE(v.contains("downloadFolder")) << "none removes the key";
  EXPECT_EQ(v.at("dataFolder"), SettingsValue("/data"));
  // Written as true although no one chose anything here: without this key the saved
  // fetchCardPictures would be ignored on loading.
  EXPECT_EQ(v.at("cardPicturesChosen"), SettingsValue(true));
  EXPECT_EQ(v.at("fetchCardPictures"), SettingsValue(false));
  EXPECT_EQ(v.at("daysToFetch"), SettingsValue(7));
  EXPECT_EQ(v.at("fetchKind"), SettingsValue("days"));
  EXPECT_EQ(v.at("fetchCount"), SettingsValue(200000));
  EXPECT_EQ(v.at("ungroupedGroups"), (SettingsValue::Array{"a", "m", "z"}));
  EXPECT_EQ(v.at("lastGroup"), SettingsValue("alt.test"));
  // The stored key is the reverse of the field: showPreviewPane is false, so hidePreviewPane is
  // true.
  EXPECT_EQ(v.at("hidePreviewPane"), SettingsValue(true));
  EXPECT_EQ(v.at("downloadSort"), SettingsValue("progress"));
  EXPECT_EQ(v.at("groupSort"), SettingsValue("articles"));
  EXPECT_EQ(v.at("unknown"), SettingsValue("kept"));
  EXPECT_EQ(v.at("partnerClicks"), (SettingsValue(Dictionary{{"x", 2}}))) << "the settings leave the clicks alone";
  // Asserted before data() is dereferenced, which would be invalid if the value were of another
  // kind.
  ASSERT_TRUE(v.at("servers").data());
  EXPECT_EQ(v.at("servers").data()->bytes, "[" + settings.servers.get()[0].toJSON() + "]");

  // Read back, the same settings come out.
  AppSettings again(store, false);
  EXPECT_EQ(again.servers.get(), settings.servers.get());
  EXPECT_EQ(again.ungroupedGroups.get(), settings.ungroupedGroups.get());
  EXPECT_EQ(again.downloadSort.get(), DownloadSort::progress);
  EXPECT_FALSE(again.showPreviewPane.get());

  // The window state alone, at one save point of its own, and no settings proper.
  settings.dataFolder.set("/elsewhere");
  settings.sortKey.set("size");
  settings.saveWindowState();
  EXPECT_EQ(store->savePoints, 2);
  EXPECT_EQ(v.at("sortKey"), SettingsValue("size"));
  EXPECT_EQ(v.at("dataFolder"), SettingsValue("/data"));
  // For the window state, as for the folders, none removes the key, so an old group name cannot
  // come back on loading.
  settings.lastGroup.set(std::nullopt);
  settings.saveWindowState();
  EXPECT_FALSE(v.contains("lastGroup"));
}

TEST(AppSettingsTest, AServerThatCannotBeWrittenLeavesTheStoredListAlone) {
  auto store = std::make_shared<DictionarySettingsStore>(Dictionary{{"servers", data("[]")}});
  AppSettings settings(store, false);
  // The byte 0xFF cannot occur in UTF-8, so this server has no JSON form. The list is then not
  // written at all, and the stored "[]" stays in place of a list with a gap.
  settings.servers.set({ServerConfig::direct("Broken", "news.example.com\xFF", 563, true, "", 4, "b")});
  settings.postUnpack.set(false);
  settings.save();
  EXPECT_EQ(store->values.at("servers"), SettingsValue(data("[]")));
  EXPECT_EQ(store->values.at("postUnpack"), SettingsValue(false)) << "the other keys are still written";
  // The fingerprint is built from the written form too, so a list that cannot be written gives an
  // empty one.
  EXPECT_EQ(settings.serversKey(), "");
}

TEST(AppSettingsTest, SkippingTheServerSetupIsKept) {
  auto store = std::make_shared<DictionarySettingsStore>();
  AppSettings settings(store, false);
  EXPECT_TRUE(settings.needsServerSetup());
  settings.skipServerSetup();
  EXPECT_TRUE(settings.serverSetupSkipped());
  EXPECT_FALSE(settings.needsServerSetup());
  // The whole dictionary is compared: skipping the setup writes its one key at once and none of
  // the other settings.
  EXPECT_EQ(store->values, (Dictionary{{"serverSetupSkipped", true}}));
  EXPECT_EQ(store->savePoints, 1);
  EXPECT_TRUE(AppSettings(store, false).serverSetupSkipped());
}

TEST(AppSettingsTest, TheServersKeyIgnoresOnlyTheCountsKeptForHeaders) {
  // The two arguments are all in which these servers can differ, so a changed fingerprint comes
  // from the id, the kept count or the order in the list.
  const auto server = [](std::string id, std::optional<int> kept) {
    return ServerConfig(std::move(id), "N", ServerKind::direct, "news.example.com", 563, true, "", 10, true,
                        std::nullopt, kept);
  };
  AppSettings one(nullptr, false);
  AppSettings two(nullptr, false);
  one.servers.set({server("a", 2), server("b", std::nullopt)});
  two.servers.set({server("a", 5), server("b", 1)});
  // The kept counts differ in both places, 2 against 5 and none against 1, and the fingerprint
  // stays the same.
  EXPECT_EQ(one.serversKey(), two.serversKey());
  EXPECT_FALSE(one.serversKey().empty());
  // The members stand in alphabetical order, connections before enabled before host, so the text
  // does not depend on the order in which they were added.
  EXPECT_NE(one.serversKey().find(R"("connections":10,"enabled":true,"host")"), std::string::npos)
      << "members in sorted order: " << one.serversKey();
  two.servers.set({server("b", 1), server("a", 5)});
  EXPECT_NE(one.serversKey(), two.serversKey()) << "moving a server changes it";
  // Puts the first order back, so the port changed on the next line is the one difference left
  // that counts.
  two.servers.set({server("a", 5), server("b", 1)});
  two.servers.modify([](auto& list) { list[1].port = 119; });
  EXPECT_NE(one.serversKey(), two.serversKey());
}

}  // namespace
}  // namespace plimsa::ui
