// The settings file: the settings through it and back, what it keeps of a file written by
// hand or by a later version, one whole write per save point, a file that does not read,
// and a save killed part way, which leaves the old file or the new one.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/text/Base64.h"
#include "support/ChildProcess.h"
#include "support/EnvironmentScope.h"
#include "support/KilledChild.h"
#include "support/ScratchFolder.h"
// This file defines the test program's syslog.
#define PLIMSA_SYSTEM_LOG_HERE
#include "support/SystemLog.h"
#include "ui/platform/RecordingDisk.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/settings/SettingsDocument.h"
#include "ui/platform/FileSettingsStore.h"

namespace plimsa::ui {
namespace {

namespace fs = std::filesystem;
using Dictionary = SettingsValue::Dictionary;

// The kill test hands these two to its child process: the settings file to save to, and the number
// of the step at which to stop.
constexpr const char* kChildPath = "PLIMSA_SETTINGS_KILL_PATH";
constexpr const char* kChildStep = "PLIMSA_SETTINGS_KILL_STEP";
// Long enough for any disk; a flush that takes it is a failure, never a wait the test relies on.
constexpr std::chrono::milliseconds kWait = std::chrono::minutes(2);

std::string readFile(const std::string& path) { return plimsa::test::readWholeFile(path); }

// The stream is a temporary, so it is flushed and closed when the statement ends, and a store made
// next reads the whole text.
void writeFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Gives the permission bits alone, without the file type. A path that cannot be looked up gives 0,
// which fails the checks for 0600 and 0700.
unsigned modeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

using plimsa::ui::test::RecordingDisk;

class FileSettingsStoreTest : public ::testing::Test {
 protected:
  plimsa::test::ScratchFolder scratch;
  // The folder does not exist at the start, so the first save has to make it. `scratch` is
  // declared first because this path is built from it.
  const std::string path = scratch.file("config/veldrian/settings.json");
};

TEST_F(FileSettingsStoreTest, SettingsComeBackThroughTheFile) {
  {
    // The settings hold the only reference to this store. At the end of the block both go, and the
    // store finishes its writing before the file is looked at below.
    AppSettings settings(std::make_shared<FileSettingsStore>(path), false);
    settings.servers.set({ServerConfig("a", "Main", ServerKind::direct, "news.example.com", 563, true, "me", 20, true,
                                       2, 4),
                          ServerConfig::direct("Backup", "backup.example.net", 119, false, "", 4, "b")});
    settings.downloadFolder.set("/home/me/Downloads");
    settings.dataFolder.set("/home/me/.local/share/veldrian");
    settings.setDefaultFetch(FetchAmount::newest(50000));
    settings.daysToFetch.set(30);
    settings.autoPreview.set(true);
    settings.lastGroup.set("alt.binaries.test");
    settings.sortKey.set("poster");
    settings.sortAscending.set(true);
    settings.showPreviewPane.set(false);
    settings.groupSort.set(SubscribedSort::updated);
    settings.downloadSort.set(DownloadSort::queue);
    settings.downloadSortAscending.set(false);
    settings.groupViews.set({{"alt.a", "list"}, {"alt.b", "cards"}});
    settings.ungroupedGroups.set({"alt.b"});
    settings.fetchCardPictures.set(true);
    settings.keepAwakeDuringFetch.set(false);
    settings.postVerify.set(false);
    settings.postUnpack.set(false);
    settings.postRemoveArchives.set(true);
    settings.save();
    // This and skipServerSetup() come after save(), and both are read back below: they reach the
    // file without another save() here.
    settings.setPlace(ListPlace{ListSpot({5, 6}), std::nullopt}, "alt.a", "/home/me/.local/share/veldrian");
    settings.skipServerSetup();
  }
  // Only the owner may read the file or enter the folder, since server names and user names are in
  // there.
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(scratch.file("config/veldrian")), 0700u);
  EXPECT_EQ(readFile(path).find("password"), std::string::npos) << "logins live in the credential store";

  // A second store on the same path, so everything below comes from the file and nothing from the
  // first object's memory.
  const AppSettings settings(std::make_shared<FileSettingsStore>(path), false);
  ASSERT_EQ(settings.servers.get().size(), 2u);
  EXPECT_EQ(settings.servers.get()[0],
            ServerConfig("a", "Main", ServerKind::direct, "news.example.com", 563, true, "me", 20, true, 2, 4));
  EXPECT_EQ(settings.servers.get()[1], ServerConfig::direct("Backup", "backup.example.net", 119, false, "", 4, "b"));
  EXPECT_EQ(settings.downloadFolder.get(), "/home/me/Downloads");
  EXPECT_EQ(settings.dataFolder.get(), "/home/me/.local/share/veldrian");
  EXPECT_EQ(settings.defaultFetch(), FetchAmount::newest(50000));
  EXPECT_EQ(settings.daysToFetch.get(), 30);
  EXPECT_TRUE(settings.autoPreview.get());
  EXPECT_EQ(settings.lastGroup.get(), "alt.binaries.test");
  // The key is stored as the text "poster" and comes back as the enum value; the views of groups
  // above are texts in the same way.
  EXPECT_EQ(settings.sort(), SetSort::posterName);
  EXPECT_TRUE(settings.sortAscending.get());
  EXPECT_FALSE(settings.showPreviewPane.get());
  EXPECT_EQ(settings.groupSort.get(), SubscribedSort::updated);
  EXPECT_EQ(settings.downloadSort.get(), DownloadSort::queue);
  EXPECT_FALSE(settings.downloadSortAscending.get());
  EXPECT_EQ(settings.viewMode("alt.a"), GroupViewMode::list);
  // The list holds the groups that are not grouped by title, so being in it reads as false.
  EXPECT_FALSE(settings.groupsByTitle("alt.b"));
  EXPECT_TRUE(settings.fetchCardPictures.get());
  EXPECT_FALSE(settings.keepAwakeDuringFetch.get());
  EXPECT_FALSE(settings.postVerify.get());
  EXPECT_FALSE(settings.postUnpack.get());
  EXPECT_TRUE(settings.postRemoveArchives.get());
  EXPECT_TRUE(settings.serverSetupSkipped());
  EXPECT_EQ(settings.place("alt.a", "/home/me/.local/share/veldrian"), (ListPlace{ListSpot({5, 6}), std::nullopt}));
}

TEST_F(FileSettingsStoreTest, AFileWrittenByHandOrByALaterVersion) {
  const std::string servers = R"([{"id":"a","name":"A","kind":"direct","host":"h","port":119,"useTLS":false,)"
                              R"("user":"","connections":2,"enabled":true}])";
  // "$data" marks data only when it stands alone in its object. Here it has a neighbour, so the
  // object is an ordinary one and must come back with both keys.
  const std::string unknown = R"({"nested": [1, "two", {"three": false}], "$data": "x"})";
  writeFile(path, R"({"postVerify": 0, "fetchCardPictures": 1, "cardPicturesChosen": true, "comingLater": )" +
                      unknown + R"(, "servers": {"$data": ")" + Base64::encode(servers) +
                      R"("}, "groupPlaces": {"alt.a": "not data"}})");
  auto store = std::make_shared<FileSettingsStore>(path);
  // Nothing set aside means the file was read, odd values and all; one bad value does not condemn
  // the rest.
  EXPECT_EQ(store->setAside(), std::nullopt);
  AppSettings settings(store, false);
  EXPECT_FALSE(settings.postVerify.get()) << "0 is a flag that is off";
  EXPECT_TRUE(settings.fetchCardPictures.get()) << "1 is a flag that is on";
  ASSERT_EQ(settings.servers.get().size(), 1u) << "data kept as {\"$data\": Base64} is data";
  EXPECT_EQ(settings.servers.get()[0].host, "h");
  EXPECT_EQ(settings.place("alt.a", std::nullopt), std::nullopt) << "a place that is not data is dropped";

  settings.save();
  ASSERT_TRUE(store->flush(kWait));
  const auto written = SettingsDocument::read(readFile(path));
  ASSERT_TRUE(written);
  // read() takes a whole object, so the fragment is wrapped under "k" and taken out again. Values
  // are compared, not text, because a save may lay the file out differently.
  EXPECT_EQ(written->at("comingLater"), SettingsDocument::read(R"({"k":)" + unknown + "}")->at("k"))
      << "a key the program does not know is kept as it was";
  EXPECT_TRUE(written->at("servers").data());
  // The 0 from the hand-written file goes out as a proper false, so reading a flag also tidies it
  // at the next save.
  EXPECT_EQ(written->at("postVerify"), SettingsValue(false));
}

TEST_F(FileSettingsStoreTest, OneWholeWritePerSavePoint) {
  auto store = std::make_shared<FileSettingsStore>(path);
  int writes = 0;
  // The store reports each step of a save here. `renamed` comes once for a write that has replaced
  // the file, so counting it counts finished writes. The count is read only after flush() has
  // returned.
  store->savePoint = [&](FileSettingsStore::Step step) {
    if (step == FileSettingsStore::Step::renamed) ++writes;
  };
  AppSettings settings(store, false);
  EXPECT_FALSE(fs::exists(path)) << "making the settings writes nothing";
  settings.save();
  ASSERT_TRUE(store->flush(kWait));
  EXPECT_EQ(writes, 1) << "every key of a save in one write";
  // A save point with the same values as the file is dropped before it reaches the disk.
  settings.saveWindowState();
  ASSERT_TRUE(store->flush(kWait));
  EXPECT_EQ(writes, 1) << "nothing changed, nothing written";
  settings.sortKey.set("size");
  settings.saveWindowState();
  ASSERT_TRUE(store->flush(kWait));
  EXPECT_EQ(writes, 2);
  const std::string folder = scratch.file("config/veldrian");
  // One entry is the settings file itself. The new text is first written to a work file in the
  // same folder, which must be gone after the rename.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "no work file is left";
}

TEST_F(FileSettingsStoreTest, AFileThatDoesNotReadIsKeptAsideAndTheDefaultsApply) {
  writeFile(path, R"({"daysToFetch": 30, "cut short)");
  auto store = std::make_shared<FileSettingsStore>(path);
  EXPECT_EQ(store->setAside(), path + ".unreadable");
  EXPECT_EQ(readFile(path + ".unreadable"), R"({"daysToFetch": 30, "cut short)");
  // The file was moved and not copied, which leaves the path free for the next save.
  EXPECT_FALSE(fs::exists(path));
  const auto lines = plimsa::test::systemLogLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Veldrian: the settings file " + path + " could not be read; it was kept as " + path +
                          ".unreadable, and the settings start from their defaults."),
            lines.end());
  AppSettings settings(store, false);
  // The default is 7. The cut file still shows 30, but nothing is picked out of a file that does
  // not read as a whole.
  EXPECT_EQ(settings.daysToFetch.get(), 7);
  EXPECT_EQ(store->problem(), "The settings file could not be read, so the settings start from their defaults. It was "
                              "kept as " + path + ".unreadable.")
      << "the file kept aside is said, and the settings are saved again";
  settings.save();
  ASSERT_TRUE(store->flush(kWait));
  EXPECT_TRUE(SettingsDocument::read(readFile(path)));

  // A second one is kept too, under the next free name, and nothing is replaced.
  writeFile(path, "[]");
  // "[]" is valid JSON, but settings must be an object, so it counts as unreadable. The plain name
  // is taken, and numbering goes on at 2.
  EXPECT_EQ(FileSettingsStore(path).setAside(), path + ".unreadable-2");
  EXPECT_EQ(readFile(path + ".unreadable"), R"({"daysToFetch": 30, "cut short)");
  // A folder where the file belongs is no file either.
  fs::create_directories(path + "/inner");
  // The folder is moved as it is, with what it holds, and takes the next number.
  EXPECT_EQ(FileSettingsStore(path).setAside(), path + ".unreadable-3");
  EXPECT_TRUE(fs::is_directory(path + ".unreadable-3/inner"));
}

TEST_F(FileSettingsStoreTest, AFailedSaveLeavesTheOldFileAndSaysWhy) {
  // An ordinary file stands where a folder is needed, so making the folder fails for any user,
  // root included. Permissions alone would not stop root.
  const std::string blocked = scratch.file("blocked");
  writeFile(blocked, "a file where the folder should be");
  auto store = std::make_shared<FileSettingsStore>(blocked + "/veldrian/settings.json");
  store->set(SettingsValue(5), "daysToFetch");
  store->synchronize();
  // flush() says that the writer has finished, not that it succeeded. It gives true for a failed
  // save too, and lastFailure() holds the outcome.
  ASSERT_TRUE(store->flush(kWait));
  ASSERT_TRUE(store->lastFailure());
  EXPECT_FALSE(store->lastFailure()->empty());
  EXPECT_EQ(readFile(blocked), "a file where the folder should be");

  // The change is still waiting, and goes out with the next save point that can write.
  writeFile(path, "{}");
  FileSettingsStore other(path);
  // set() changes the value in memory only; synchronize() is the save point that sends it to the
  // writer.
  other.set(SettingsValue("x"), "k");
  fs::remove(scratch.file("config/veldrian/settings.json"));
  // A file cannot be renamed over a folder, so this save fails at its last step.
  fs::create_directory(scratch.file("config/veldrian/settings.json"));
  other.synchronize();
  ASSERT_TRUE(other.flush(kWait));
  EXPECT_TRUE(other.lastFailure()) << "a folder in the file's place is not replaced";
  fs::remove(scratch.file("config/veldrian/settings.json"));
  // No set() before this one. The value "x" goes out because a failed save leaves its change
  // marked as unsaved.
  other.synchronize();
  ASSERT_TRUE(other.flush(kWait));
  // A save that succeeds clears the failure of the one before.
  EXPECT_EQ(other.lastFailure(), std::nullopt);
  EXPECT_EQ(SettingsDocument::read(readFile(path)), (Dictionary{{"k", "x"}}));
}

// A group switch saves the place and the group shown; with 300 places the file is large, and
// none of its writes or flushes to the disk may run on the thread that switches.
TEST_F(FileSettingsStoreTest, SavePointsWriteOnTheWriterThreadNeverTheCaller) {
  const auto disk = std::make_shared<RecordingDisk>();
  auto store = std::make_shared<FileSettingsStore>(path, disk);
  AppSettings settings(store, false);
  const std::string library = "/home/me/Library";
  // Fills the places up to their limit, so that each later save has the largest file to write.
  for (std::size_t i = 0; i < AppSettings::mostPlaces; ++i) {
    settings.setPlace(ListPlace{ListSpot({static_cast<std::int64_t>(i), 1}), std::nullopt}, "alt.place." + std::to_string(i),
                      library);
  }
  for (int i = 0; i < 40; ++i) {
    // Multiples of 7 from 0 to 273 name places that exist already, so the number of places stays
    // the same and none is pushed out.
    const std::string group = "alt.place." + std::to_string(i * 7);
    settings.setPlace(ListPlace{ListSpot({i, 2}), std::nullopt}, group, library);
    settings.lastGroup.set(group);
    settings.saveWindowState();
  }
  ASSERT_TRUE(store->flush(kWait));
  const auto calls = disk->calls();
  // none_of() is true for an empty list, so the check below would prove nothing if no call had
  // been recorded.
  ASSERT_FALSE(calls.empty());
  EXPECT_TRUE(std::none_of(calls.begin(), calls.end(),
                           [](const auto& call) { return call.thread == std::this_thread::get_id(); }))
      << "no write or sync of a save on the thread of the save point";
  // Shows that flushes to the disk are among the calls checked above, and were not just missing
  // from the record.
  EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const auto& call) { return call.what == "sync"; }));

  const AppSettings read(std::make_shared<FileSettingsStore>(path), false);
  EXPECT_EQ(read.lastGroup.get(), "alt.place.273") << "the newest save point is the one on disk";
  EXPECT_EQ(read.place("alt.place.273", library), (ListPlace{ListSpot({39, 2}), std::nullopt}));
  // Place 299 was not touched by the second loop, so it keeps the 1 from the first; place 273
  // above has the 2 from the last switch.
  EXPECT_EQ(read.place("alt.place.299", library), (ListPlace{ListSpot({299, 1}), std::nullopt}));
}

// Save points that come while a write is on its way replace each other: once that write
// ends, only the newest goes out.
TEST_F(FileSettingsStoreTest, ABurstOfSavePointsIsOneWriteOfTheNewest) {
  const auto disk = std::make_shared<RecordingDisk>();
  auto store = std::make_shared<FileSettingsStore>(path, disk, std::chrono::milliseconds(0));
  int renames = 0;
  store->savePoint = [&](FileSettingsStore::Step step) {
    if (step == FileSettingsStore::Step::renamed) ++renames;
  };
  // Stops the disk, so that the first write stays under way while the burst comes in.
  disk->hold();
  store->set(SettingsValue(0), "count");
  store->synchronize();
  // The write of 0 has to have begun. If the burst came earlier, 0 would be replaced like the
  // others and there would be one rename, not two.
  disk->waitUntilHeld();
  for (int i = 1; i <= 20; ++i) {
    store->set(SettingsValue(i), "count");
    store->synchronize();
  }
  // Reading gives the newest value while the disk still stands still: readers do not wait for the
  // writer.
  EXPECT_EQ(store->object("count"), SettingsValue(20)) << "the values change at once";
  disk->release();
  ASSERT_TRUE(store->flush(kWait));
  EXPECT_EQ(renames, 2) << "the held write, then the newest of the burst";
  EXPECT_EQ(SettingsDocument::read(readFile(path)), (Dictionary{{"count", 20}}));

  // A store that goes before its writer has written still leaves the newest on disk.
  {
    FileSettingsStore last(path);
    last.set(SettingsValue(21), "count");
    // No flush() follows. The store goes out of scope at once, and its destructor has to see the
    // pending write through.
    last.synchronize();
  }
  EXPECT_EQ(SettingsDocument::read(readFile(path)), (Dictionary{{"count", 21}}));
}

// The settings files of the audit: each reads as what it holds, in one pass, and whatever is
// saved afterwards reads again at the next start.
TEST_F(FileSettingsStoreTest, LargeAndHostileFilesReadAndWhatIsSavedReadsAgain) {
  struct Case {
    const char* name;
    std::string text;
    bool fitsAfterSave;  // the file a save writes is within the largest read
  };
  std::string empties = "{";
  // Keys "0" to "39999", each with an empty object. The first and last are looked up after the
  // save to show that neither end was lost.
  for (int i = 0; i < 40000; ++i) empties += (i ? ",\"" : "\"") + std::to_string(i) + "\":{}";
  empties += "}";
  // Exactly the largest file read, written compactly: a save writes it one key a line, with
  // every setting of the program besides, and so larger.
  const std::string head = R"({"daysToFetch":30,"later":")";
  // The length is chosen to the byte: the head, the filler and the two closing characters add up
  // to largestFile, the most that is still read.
  const std::string full = head + std::string(FileSettingsStore::largestFile - head.size() - 2, 'b') + "\"}";
  const std::vector<Case> cases = {
      {"40,000 empty objects", empties, true},
      {"a valid file of the largest size", full, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LE(c.text.size(), FileSettingsStore::largestFile);
    writeFile(path, c.text);
    auto store = std::make_shared<FileSettingsStore>(path);
    ASSERT_EQ(store->setAside(), std::nullopt) << "the file reads";
    AppSettings settings(store, false);
    // A real change, so that the save has something to write; an unchanged file would not be
    // written at all.
    settings.daysToFetch.set(31);
    settings.save();
    ASSERT_TRUE(store->flush(kWait));
    if (c.fitsAfterSave) {
      EXPECT_EQ(store->lastFailure(), std::nullopt);
      const auto read = SettingsDocument::read(readFile(path));
      ASSERT_TRUE(read);
      EXPECT_EQ(read->at("daysToFetch"), SettingsValue(31));
      EXPECT_EQ(read->at("0"), SettingsValue(Dictionary{}));
      EXPECT_EQ(read->at("39999"), SettingsValue(Dictionary{}));
    } else {
      // The size is checked before the old file is replaced. Writing a larger file would leave one
      // that the next start refuses to read.
      EXPECT_EQ(store->lastFailure(),
                "the settings would take more than 16 MB, more than the file may hold, so the file was left as it "
                "was");
      // Compared whole, but not printed: the text is 16 MB.
      EXPECT_TRUE(readFile(path) == c.text) << "the file the program read stays, byte for byte";
    }
    const auto again = std::make_shared<FileSettingsStore>(path);
    EXPECT_EQ(again->setAside(), std::nullopt) << "the next start reads what is there";
    // 31 is the value saved. For the file that grew too large the save was refused, so the next
    // start finds the old 30.
    EXPECT_EQ(AppSettings(again, false).daysToFetch.get(), c.fitsAfterSave ? 31 : 30);
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.file("config/veldrian")), fs::directory_iterator()), 1)
        << "no work file is left";
  }
}

// Every name a file can be kept aside under is taken: the file that does not read stays
// where it is, untouched by any save, and the settings say that they are not kept.
TEST_F(FileSettingsStoreTest, AnUnreadableFileThatCannotBeKeptAsideIsNeverReplaced) {
  // Takes ".unreadable" and then "-2" to "-100", a hundred names in all.
  for (int n = 1; n <= 100; ++n) writeFile(path + ".unreadable" + (n == 1 ? "" : "-" + std::to_string(n)), "aside");
  writeFile(path, R"({"daysToFetch": 30, "the user's own text)");
  auto store = std::make_shared<FileSettingsStore>(path);
  // No name is given here although the file did not read, so an empty setAside() alone does not
  // mean that all is well. problem() tells the two apart.
  EXPECT_EQ(store->setAside(), std::nullopt);
  EXPECT_EQ(store->problem(),
            "The settings file could not be read, so the settings start from their defaults. Changes are not saved "
            "while Veldrian runs, so that the file stays as it is: " +
                path);
  const auto lines = plimsa::test::systemLogLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Veldrian: the settings file " + path +
                          " could not be read nor kept under another name; the settings start from their defaults "
                          "and are not saved while the program runs, so that the file stays as it is."),
            lines.end());
  {
    AppSettings settings(store, false);
    EXPECT_EQ(settings.daysToFetch.get(), 7);
    settings.daysToFetch.set(12);
    settings.save();
    // Both a full save and a change that saves by itself are tried; neither may reach the file.
    settings.setPlace(ListPlace{ListSpot({1, 1}), std::nullopt}, "alt.a", std::nullopt);
    // With saving switched off there is nothing to wait for, and flush() still returns true.
    ASSERT_TRUE(store->flush(kWait));
  }
  // Drops the last reference. The destructor writes what is pending in other stores, and here it
  // must leave the file alone.
  store.reset();
  EXPECT_EQ(readFile(path), R"({"daysToFetch": 30, "the user's own text)");
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch.file("config/veldrian")), fs::directory_iterator()), 101)
      << "the file, the hundred kept aside, and nothing else";
}

TEST_F(FileSettingsStoreTest, TheDefaultPathFollowsXDGConfigHome) {
  plimsa::test::EnvironmentScope home("HOME", "/home/someone");
  {
    // The inner scope ends before the loop, so each case below starts without this value.
    plimsa::test::EnvironmentScope config("XDG_CONFIG_HOME", "/srv/config");
    EXPECT_EQ(FileSettingsStore::defaultPath(), "/srv/config/veldrian/settings.json");
  }
  // A relative path, an empty one and none at all are treated alike: the folder falls back to
  // ".config" under HOME.
  for (const std::optional<std::string>& config : {std::optional<std::string>("relative"), std::optional<std::string>(""),
                                                   std::optional<std::string>()}) {
    plimsa::test::EnvironmentScope scope("XDG_CONFIG_HOME", config);
    EXPECT_EQ(FileSettingsStore::defaultPath(), "/home/someone/.config/veldrian/settings.json");
  }
}

// Runs only as the child of the kill test: saves a change to the file it was given and
// waits to be killed at the step it was given.
TEST(FileSettingsStoreKillChild, SaveUntilKilled) {
  const char* path = std::getenv(kChildPath);
  const char* step = std::getenv(kChildStep);
  // In an ordinary run of the test program the variables are not set, and this test steps aside.
  if (!path || !step) GTEST_SKIP() << "runs only as the child of FileSettingsStoreTest";
  const int holdAt = std::atoi(step);
  const std::string marker = std::string(path) + ".reached";
  auto store = std::make_shared<FileSettingsStore>(path);
  store->savePoint = [&](FileSettingsStore::Step reached) {
    if (static_cast<int>(reached) != holdAt) return;
    // The marker file is closed at the end of this statement, so it is complete before the process
    // stops. Its appearance tells the parent that the step was reached.
    std::ofstream(marker) << holdAt;
    // pause() returns after a handled signal, hence the loop. The save must not go on past this
    // step.
    for (;;) ::pause();
  };
  AppSettings settings(store, false);
  settings.daysToFetch.set(30);
  // A long value makes the new file far larger than the old one, and the parent compares all of it
  // after the rename.
  settings.lastGroup.set(std::string(100000, 'g'));
  settings.save();
  (void)store->flush(std::chrono::hours(1));
  // Reached only if the save never stopped at the step asked for, which would make the kill test
  // prove nothing.
  FAIL() << "the save ended before it was killed";
}

TEST_F(FileSettingsStoreTest, ASaveKilledPartWayLeavesTheOldFileOrTheNew) {
  using Step = FileSettingsStore::Step;
  // Holds a key the program does not know, to show that it survives a cut save as well as a
  // finished one.
  const std::string old = SettingsDocument::write({{"daysToFetch", 10}, {"unknown", "kept"}});
  for (const Step step : {Step::partWritten, Step::written, Step::renamed}) {
    const int n = static_cast<int>(step);
    SCOPED_TRACE(n);
    writeFile(path, old);
    // A marker left from the round before would have the child killed before it reached its step.
    fs::remove(path + ".reached");
    // Runs the test above by its name in a process of its own. The log lies outside the settings
    // folder, so it does not count among the entries there.
    plimsa::test::killChildAtMarker("FileSettingsStoreKillChild.SaveUntilKilled",
                            {std::string(kChildPath) + "=" + path, std::string(kChildStep) + "=" + std::to_string(n)},
                            path + ".reached", scratch.file("child.log"));
    // Making the store is the next start: it reads the file and clears away the work file that the
    // killed save left.
    auto store = std::make_shared<FileSettingsStore>(path);
    EXPECT_EQ(store->setAside(), std::nullopt) << "the file reads whole";
    const AppSettings settings(store, false);
    // The rename is the turning point. Before it the path still names the old file, however much
    // of the new one was written; after it, the new one.
    if (step == Step::renamed) {
      EXPECT_EQ(settings.daysToFetch.get(), 30) << "the new file";
      EXPECT_EQ(settings.lastGroup.get(), std::string(100000, 'g'));
    } else {
      EXPECT_EQ(readFile(path), old) << "the old file, byte for byte";
    }
    EXPECT_EQ(store->object("unknown"), SettingsValue("kept"));
    // The marker lies beside the settings file, so it has to go before the entries are counted.
    fs::remove(path + ".reached");
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.file("config/veldrian")), fs::directory_iterator()), 1)
        << "the work file of the cut save is gone at the next start";
  }
}

}  // namespace
}  // namespace plimsa::ui
