// Words: the catalogue of texts that belong to the application model and the views built
// straight on it: the centre area's states, the door, the start-up header move, the quit
// questions, the gone-from-the-server marks and question, repair-file actions and the
// labels several views share. Views never spell these themselves; the self-check finds
// controls by the same entries. Numbers are plain digits unless a text says grouped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plimsa {
struct GoneCount;
struct SetRow;
}  // namespace plimsa

namespace plimsa::ui {
struct BrowserWaiting;
}

namespace plimsa::ui::Words {

// Start-up, header move and demo.
inline constexpr const char* startFresh = "Start fresh (fetch headers again)";
inline constexpr const char* startFreshHelp = "Remove the headers not moved yet. The next Update fetches them again.";
inline constexpr const char* startFreshQuestion = "Start fresh?";
inline constexpr const char* startFreshDetail =
    "The headers that are not moved yet are removed, and the next Update of each group fetches them again. "
    "Downloads stay.";
inline constexpr const char* openingTitle = "Opening your library\u2026";
// Holds the product name; made once, on first use.
const std::string& openingHelp();
inline constexpr const char* serverSetupTitle = "Add your news server";
inline constexpr const char* demoServerNote =
    "Demo mode: made-up posts from a stand-in news server inside this app. No network is used and nothing is saved.";
inline constexpr const char* demoSettingsNote =
    "Demo mode uses the stand-in news server inside this app. The servers cannot be changed here.";

// The door.
inline constexpr const char* doorDownTitle = "The news server is not reachable";
inline constexpr const char* doorDownHelp =
    "Check the host name in Settings, under Servers, and your internet connection.";
inline constexpr const char* doorRefusedTitle = "The news server refused the login";
inline constexpr const char* doorRefusedHelp =
    "Check the user name and password in Settings, under Servers, then press Try again.";
// Introduces the server's own words after doorRefusedHelp.
inline constexpr const char* doorRefusedSaid = "\n\nThe news server said: ";
inline constexpr const char* doorBusyTitle = "The news server is busy";
inline constexpr const char* doorBusyHelp =
    "Too many connections are open at once. Wait a moment, then press Try again.";
inline constexpr const char* doorFailedTitle = "The news server has a problem";
inline constexpr const char* serverDownTitle = doorDownTitle;
inline constexpr const char* serverBusyTitle = doorBusyTitle;
inline constexpr const char* serverProblemTitle = doorFailedTitle;
inline constexpr const char* checkDoorMenu = "Check the News Server";

// The centre area and lists.
inline constexpr const char* emptyOnServerTitle = "This group is empty";
inline constexpr const char* emptyOnServerHelp = "The news server has no posts in this group.";
inline constexpr const char* neverUpdatedTitle = "No headers yet";
inline constexpr const char* neverUpdatedHelp = "Press Update to fetch the list of posts for this group.";
inline constexpr const char* nothingFoundTitle = "No file posts found";
inline constexpr const char* nothingFoundHelp =
    "The part of this group fetched so far holds no file posts. Load older looks further back.";
inline constexpr const char* nothingOlderHelp =
    "This group holds no file posts, and the news server has nothing older.";
// A group whose fetched posts are all text posts (a caching server's placeholder article,
// a discussion group): they are there to read, in the group's text posts.
inline constexpr const char* onlyTextPostsTitle = "Only text posts";
inline constexpr const char* onlyTextPostsHelp =
    "The part of this group fetched so far holds only text posts. Read them with Show Text Posts in the View "
    "menu; Load older looks further back.";
inline constexpr const char* onlyTextPostsAllHelp =
    "This group holds only text posts, and the news server has nothing older. Read them with Show Text Posts in "
    "the View menu.";
// Load Older when the oldest post the news server has is stored already.
inline constexpr const char* nothingOlderOnServer = "The news server has nothing older in this group.";
// A fetch of older posts next to a chosen one, when every one of them is stored already.
inline constexpr const char* olderStoredAlready = "The older posts next to these are stored already.";
// Load Older From Here when the library holds no article of the chosen set to start from.
inline constexpr const char* olderFromUnknown =
    "Nothing older was fetched: the library holds no article of the selected set to start from.";
inline constexpr const char* listProblemTitle = "The list could not be shown";
inline constexpr const char* preparingTitle = "Still preparing this list\u2026";
inline constexpr const char* listStoppedTitle = "The list was stopped";
inline constexpr const char* prepareAgain = "Prepare It Again";
inline constexpr const char* newestFirst = "Sort by Date";
inline constexpr const char* noSuchGroupTitle = "The news server has no such group";
inline constexpr const char* removingTitle = "Removing the stored headers\u2026";
inline constexpr const char* noMatchesTitle = "Nothing matches";
inline constexpr const char* noMatchesHelp = "No set in this group matches the search and filters.";
inline constexpr const char* showAllInList = "Show all in the list";
// A search stopped at its cap; the newest-first text is matchesCapped() below.
inline constexpr const char* matchesCappedOldest = "Showing the oldest 2,000,000 matches. Add a word or a date.";
inline constexpr const char* homeEmptyTitle = "Nothing fetched yet";
inline constexpr const char* homeEmptyHelp =
    "Choose a group on the left and press Update. Its newest posts then show up here.";
inline constexpr const char* newPostsHelp = "New posts arrived. The list stays as it is until you show them.";

// Header tools.
inline constexpr const char* clearOlderDetail =
    "The stored headers of posts older than this day are removed from this group. They are not fetched again by "
    "Update. Downloads stay.";
inline constexpr const char* fetchMoreHeaders = "Fetch More Headers";

// Quitting. The two help texts hold the product name; made once, on first use.
inline constexpr const char* quitQuestion = "Downloads are running. Quit anyway?";
const std::string& quitHelp();
inline constexpr const char* quitStepsQuestion =
    "A download is still being checked, repaired or unpacked. Quit anyway?";
const std::string& quitStepsHelp();

// Labels of commands and controls.
inline constexpr const char* openNZB = "Open NZB\u2026";
inline constexpr const char* saveNZB = "Save NZB\u2026";
inline constexpr const char* download = "Download";
inline constexpr const char* preview = "Preview";
inline constexpr const char* testConnection = "Test connection";
inline constexpr const char* sidebarButton = "Sidebar";
inline constexpr const char* hideSidebar = "Hide the list on the left";
inline constexpr const char* showSidebar = "Show the list on the left";
inline constexpr const char* showFiles = "Show Files";
inline constexpr const char* showUngrouped = "Show Posts Ungrouped";
inline constexpr const char* tryAnyway = "Try anyway";

// Gone from the server.
inline constexpr const char* goneAll = "Not on the server";
inline constexpr const char* goneTitle = "Gone from the server";
// Holds the product name; made once, on first use.
const std::string& goneHelp();
inline constexpr const char* hideGone = "Hide posts gone from the server";

// Repair files and failed parts.
inline constexpr const char* repairFiles = "Repair files";
inline constexpr const char* noRepairFiles = "No repair files";
inline constexpr const char* failedFiles = "Failed Files\u2026";
inline constexpr const char* retryFailed = "Retry Failed";
inline constexpr const char* retryFailedHelp =
    "Ask for the missing and failed parts again, then check, repair and unpack as usual";
inline constexpr const char* findRepairFiles = "Find Repair Files";
inline constexpr const char* findRepairFilesHelp = "Look in the fetched headers for repair files (par2) of this download";
inline constexpr const char* addRepairFiles = "Add and Repair";

// "Stored on “Disk”, in the group's own folder (1.5 GB)."
std::string storedOn(std::string_view volume, std::int64_t bytes);
// The label of the button that shows what arrived while the list was held still.
std::string newPosts(const BrowserWaiting& waiting);
// "1 new post is in the list now." / "12 new posts are in the list now."
std::string newPostsShown(std::int64_t count);
std::string preparingHelp(bool byDateAtOnce);
// "5 sets found so far" without a total, else "42% read" (never above 100%).
std::string preparingLine(std::int64_t done, std::int64_t total);
// "Searched 99% of the group, 12 found so far".
std::string searchLine(std::int64_t found, double share);
std::string listStoppedHelp(bool byDateAtOnce);
// "Nothing older was stored." or "Removed 1,234 headers of older posts."
std::string clearedOlder(std::int64_t headers);
// A search stopped at its cap, newest or oldest first.
constexpr const char* matchesCapped(bool oldestFirst = false) {
  return oldestFirst ? matchesCappedOldest : "Showing the newest 2,000,000 matches. Add a word or a date.";
}
// "Partly gone (3 of 5 files)"; the total is never below the gone count.
std::string gonePartly(std::int64_t gone, std::int64_t total);
// The mark of a set some or all of whose posts are gone; none when nothing is gone.
std::optional<std::string> goneMark(const SetRow& set);
// "12 posts, 3 of 5 files".
std::string titleFiles(const SetRow& set);
// The question asked before downloading a set or NZB whose posts are partly or wholly gone.
std::string goneQuestion(std::string_view title, const GoneCount& count, bool nzb);

}  // namespace plimsa::ui::Words
