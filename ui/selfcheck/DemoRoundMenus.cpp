// The demo round's step 20: the menu bar's table seen from outside (its menus, the Go, View and
// Downloads titles, the keys), then the menus driven the way the bar and the keys drive them:
// Saved and Downloads from the Go menu, the Go menu off while a question is up, Remove…,
// Combine into One Folder… and Clear Finished on three finished downloads, and Join Split
// Files in a Folder… on a folder the step fills itself.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "core/base/concurrency/Offload.h"
#include "core/base/text/Decimal.h"
#include "core/queue/DownloadRemoval.h"
#include "core/download/DownloadUpkeep.h"
#include "core/base/Brand.h"
#include "core/engine/Engine.h"
#include "testsupport/Demo.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/downloads/Attempt.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/model/menu/MenuMap.h"
#include "ui/model/settings/DemoEnvironment.h"
#include "ui/selfcheck/CheckText.h"
#include "ui/selfcheck/DemoRound.h"
#include "ui/selfcheck/SelfCheckTools.h"

namespace plimsa::ui::SelfCheck {

namespace {

using MenuStrings = std::vector<std::string>;

// Looks only for each wanted title somewhere in the menu: order, repeats and extra items do not
// matter, and an empty wanted list passes. Where order counts, menuTable compares the whole list
// with == or looks at the first and last title itself.
bool menusHold(const MenuStrings& titles, const MenuStrings& wanted) {
  return std::all_of(wanted.begin(), wanted.end(), [&](const std::string& title) {
    return std::find(titles.begin(), titles.end(), title) != titles.end();
  });
}

// Gone from the Downloads list and still in Saved.
bool menusKeptInSaved(const DownloadRow& row, const AppModel& model) {
  // Only the row's id is used, so a copy taken before the row left the list will do. Both lookups
  // read what the model holds at this moment, so Saved has to be refreshed before this is asked.
  return !model.downloads()->row(row.id) && model.downloads()->savedRow(row.id);
}

// Writes the bytes; an error leaves the file as far as it got.
template <class Bytes>
void menusWrite(const std::filesystem::path& path, const Bytes& bytes) {
  // trunc replaces whatever an earlier file of that name held, and binary keeps line-end bytes
  // from being translated, so that the file holds exactly the bytes given.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  // size() counts elements and write() counts bytes, so Bytes must be a contiguous container of
  // one-byte elements, such as a std::string.
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

// The order matters: goMenu leaves Downloads shown, finishedDownloads uses up three of the round's
// rows, and the folder tool adds a row of its own only after Clear Finished has been checked.
// Without an engine the whole step is passed over and no check is recorded.
Task<void> DemoRound::menuChecks() {
  if (!model_->engine()) co_return;
  menuTable();
  co_await goMenu();
  // The round's download, NZB and repair steps have left three finished downloads.
  co_await finishedDownloads();
  // Runs whatever finishedDownloads returned, since it makes its own folder and needs none of the
  // round's downloads.
  co_await folderTool();
}

// Reads titles, keys and ids only. No command is run and nothing is awaited here, so the model
// goes on to goMenu as it came.
void DemoRound::menuTable() {
  auto& model = *model_;
  check(std::string("menu bar: File, Edit and View carry ") + Brand::appName + "'s items, then Go, Group and Downloads",
        menuTitles(MenuMap::bar()) == MenuStrings{"File", "Edit", "View", "Go", "Group", "Downloads"});
  // Go is compared as a whole, so a new, missing, renamed or moved item fails the check, and its
  // name then shows the titles that were found.
  const auto go = MenuMap::titles("Go", model);
  check("menu Go: " + CheckText::joined(go, ", "),
        go == MenuStrings{"Back", "Home", "Last Group", "Next Group", "Previous Group", "Next Article",
                          "Previous Article", "Downloads", "Saved"});
  const auto view = MenuMap::titles("View", model);
  // Looser than the check on Go: the count catches an item added or dropped, and seven titles must
  // be present, but their order and the wording of the other seven are left free.
  check("menu View: " + CheckText::joined(view, ", "),
        view.size() == 14 && menusHold(view, {"Sort By ▸", "Show Posts Ungrouped", "Show Text Posts", "Filter ▸",
                                              "Show All ▸", "Preview Selection", "Show New Posts"}));
  const auto menu = MenuMap::titles("Downloads", model);
  // front() and back() are undefined on an empty vector, so an empty menu gives empty titles and
  // then fails on the count.
  const std::string first = menu.empty() ? "" : menu.front();
  const std::string last = menu.empty() ? "" : menu.back();
  check("menu Downloads: " + decimal(static_cast<std::int64_t>(menu.size())) + " items, from “" + first +
            "” to “" + last + "”",
        menu.size() == 26 && first == "Pause" && last == "Join Split Files in a Folder…" &&
            menusHold(menu, {"Combine into One Folder…", "Clear Finished", "Remove…"}));
  {
    // Maps the shortcut as written, such as "Ctrl+Y", to the id of the command that has it.
    std::map<std::string, std::string> keys;
    bool bad = false;
    for (const auto& found : MenuMap::commands(model)) {
      const auto& key = found.command.key;
      if (!key) continue;
      const std::string words = key->words();
      // Three things make a key bad: an earlier command already has it, it is in the system set,
      // or it lacks Ctrl. If two commands both had Ctrl+Y, the second would find it in the map and
      // set bad.
      if (keys.count(words) != 0 || MenuKey::system().count(words) != 0 || (key->modifiers & MenuKey::ctrl) == 0)
        bad = true;
      // Stored after the test above; stored before it, every key would find itself and count as
      // used twice.
      keys[words] = found.command.id;
    }
    // Only these five are tied to a command. The other keys may change freely as long as they pass
    // the three tests in the loop.
    const std::map<std::string, std::string> wanted = {{"Ctrl+Shift+H", "go.home"},
                                                       {"Ctrl+Shift+D", "go.downloads"},
                                                       {"Ctrl+Shift+L", "go.saved"},
                                                       {"Ctrl+Y", "view.preview"},
                                                       {"Ctrl+Backspace", "downloads.remove"}};
    bool mapped = true;
    for (const auto& [words, id] : wanted) {
      // A key that no command has and a key that went to another command both turn mapped false.
      // Were Ctrl+Y on some other command, the lookup would succeed but the id would not be
      // "view.preview".
      const auto it = keys.find(words);
      mapped = mapped && it != keys.end() && it->second == id;
    }
    check(
        "menu keys: no key is used twice and none is one of the desktop's; Ctrl+Shift+H Home, Ctrl+Shift+D "
        "Downloads, Ctrl+Shift+L Saved, Ctrl+Y Preview Selection, Ctrl+Backspace Remove…",
        !bad && mapped);
  }
}

// Goes to Saved first and to Downloads second, so that each command has a visible change to make,
// and Downloads is left as the known place from which go.home must not move.
Task<void> DemoRound::goMenu() {
  auto& model = *model_;
  const bool savedRan = co_await runMenuCommand("go.saved", model_);
  // Read before the next command runs, because go.downloads changes the sidebar again.
  const bool savedShown = model.sidebar() == SidebarItem::saved();
  const bool downloadsRan = co_await runMenuCommand("go.downloads", model_);
  {
    // The check mark is asked for after the move, with the model as it is now. The command is
    // tested before its state is read, so an unknown id fails the check and is not dereferenced.
    const auto command = MenuMap::command("go.downloads", model);
    check("menu Go: Saved and Downloads are shown from the menu, and the shown one carries the check mark",
          savedRan && savedShown && downloadsRan && model.sidebar() == SidebarItem::downloads() && command &&
              command->state(model).checked);
  }
  // Any alert text serves here: what matters is that one is up while go.home is tried.
  model.alert.set("made-up sentence");
  const bool homeRan = co_await runMenuCommand("go.home", model_);
  // Taken down before anything else runs, since commands such as this one are off while it is up,
  // and the combine check further on also requires that no alert is there.
  model.alert.set(std::nullopt);
  // Both halves are needed: the command must report that it did not run, and the sidebar must
  // still be where go.downloads left it.
  check("menu Go: off while a sheet or a question is up", !homeRan && model.sidebar() == SidebarItem::downloads());
}

// Uses three rows in turn: the first for Remove…, the other two for Combine and then, still
// listed, for Clear Finished. Returns false only when fewer than three are found; true says the
// steps were gone through, not that their checks passed.
Task<bool> DemoRound::finishedDownloads() {
  auto& model = *model_;
  auto& downloads = *model.downloads();
  // A download reads as done a moment before the engine lets go of it (its end is stored before
  // its post-processing is handed on), and one it still holds is not cleared: the round waits
  // for each to be let go, then reads the list afresh.
  co_await downloads.refreshNow();
  if (const auto engine = model.engine()) {
    // The ids first: the list may be replaced while the round waits.
    std::vector<std::int64_t> done;
    for (const auto& row : downloads.sortedRows())
      if (row.state == DownloadState::done) done.push_back(row.id);
    for (const std::int64_t id : done) co_await attempt(engine->waitForDownload(id));
  }
  co_await downloads.refreshNow();
  // Three finished downloads of the round, in the order the list shows them.
  std::vector<DownloadRow> finished;
  // A done row counts only if it has no post-processing stage or a finished one. Jobs on a folder
  // are left out, because they are not downloads and do not go to Saved.
  for (const auto& row : downloads.sortedRows())
    if (row.state == DownloadState::done && (row.stage == PostStage::none || row.stage == PostStage::finished) &&
        !row.isFolderJob)
      finished.push_back(row);
  // finished[0] to finished[2] are read below without another test, so the step has to stop here
  // when there are fewer. Further rows beyond the third are ignored.
  if (finished.size() < 3) {
    check("downloads round: three finished downloads are listed", false,
          decimal(static_cast<std::int64_t>(finished.size())) + " listed");
    co_return false;
  }

  // Remove…, answered "Remove from List".
  const DownloadRow firstRow = finished[0];
  // The first number is the files present now, to be compared with the same count after the
  // removal.
  const auto [presentBefore, totalBefore] = co_await filesOnDisk(firstRow.id, model_);
  downloads.selection.set({firstRow.id});
  const bool removeRan = co_await runMenuCommand("downloads.remove", model_);
  // A copy, so that it can still be passed to confirmRemove and checked once pendingRemove is
  // emptied on the next line.
  const auto question = downloads.pendingRemove.peek();
  downloads.pendingRemove.set(std::nullopt);
  // Answers the question directly, as no window is there to press the button; keep is the answer
  // that leaves the files alone.
  if (question) co_await downloads.confirmRemove(*question, RemoveFiles::keep);
  co_await downloads.refreshSaved();
  const auto presentAfter = (co_await filesOnDisk(firstRow.id, model_)).first;
  const bool asked = question && question->title == "Remove “" + firstRow.title + "”?";
  const bool listed = downloads.row(firstRow.id).has_value();
  const bool saved = downloads.savedRow(firstRow.id).has_value();
  // totalBefore >= 1 keeps a download without any files from passing. Every condition that failed
  // adds its own words to the detail, so a failure says which one it was.
  check(
      "downloads round: Remove… asks, and “Remove from List” takes the row off Downloads, keeps it in Saved and "
      "touches no file",
      removeRan && asked && !listed && saved && totalBefore >= 1 && presentAfter == presentBefore,
      decimal(presentAfter) + " of " + decimal(presentBefore) + " files there" +
          (removeRan ? "" : "; Remove… did not run") + (asked ? "" : "; not asked") +
          (listed ? "; still listed" : "") + (saved ? "" : "; not in Saved"));

  // Combine into One Folder…
  const std::vector<DownloadRow> two = {finished[1], finished[2]};
  // The sum is taken before the move and is the measure for both later checks: after Combine and
  // again after Clear Finished the same number must be there.
  std::int64_t sumBefore = 0;
  for (const auto& row : two) sumBefore += (co_await filesOnDisk(row.id, model_)).first;
  {
    const auto ids = downloadIDs(two);
    downloads.selection.set(DownloadsModel::Ids(ids.begin(), ids.end()));
  }
  const bool combineRan = co_await runMenuCommand("downloads.combine", model_);
  const std::string combined = "Self-check combined";
  // A name can be given only if the command opened its sheet. If it did not, the counts below come
  // out wrong and the check fails.
  if (downloads.combine()) downloads.setCombineName(combined);
  const std::string target = (std::filesystem::path(env_->downloadFolder()) / combined).string();
  downloads.runCombine();
  // runCombine only starts the work. Without this wait the files would be counted while they are
  // still being moved.
  co_await downloads.waitForCombine();
  std::int64_t existingAfter = 0;
  std::int64_t inside = 0;
  // The paths are asked of the engine again, because the move should have changed them; paths kept
  // from before would point to the old folders.
  for (const auto& row : two) {
    std::vector<DownloadFileRow> rows;
    try {
      rows = co_await model.engine()->downloadFiles(row.id);
    } catch (const std::exception&) {
      // A failed read counts as no files, so the check fails with its numbers and the round goes
      // on.
      rows.clear();
    }
    for (const auto& path : finalPaths(rows)) {
      // With an error code, exists() gives false where it would otherwise throw, and the path is
      // then not counted.
      std::error_code error;
      if (!std::filesystem::exists(path, error)) continue;
      ++existingAfter;
      // rfind with position 0 asks whether the path starts with the target. The slash matters:
      // without it a file in "Self-check combined 2" would also count as inside "Self-check
      // combined".
      if (path.rfind(target + "/", 0) == 0) ++inside;
    }
  }
  {
    const std::string flash = model.flash().value_or("");
    const auto alert = model.alert.peek();
    check("downloads round: Combine into One Folder… moves the files of two downloads into one new folder; all " +
              decimal(sumBefore) + " are there, none replaced: " + flash,
          combineRan && sumBefore > 0 && existingAfter == sumBefore && inside == sumBefore &&
              flash.rfind("Moved ", 0) == 0 && !alert,
          decimal(existingAfter) + " of " + decimal(sumBefore) + " there, " +
              decimal(inside) + " inside; " + alert.value_or(""));
  }
  // An alert left by a failed combine would switch the menu off and make Clear Finished fail as
  // well.
  model.alert.set(std::nullopt);

  // Clear Finished.
  const bool clearRan = co_await runMenuCommand("downloads.clearFinished", model_);
  // menusKeptInSaved reads the model's Saved list, which has to be read afresh after the rows
  // moved there.
  co_await downloads.refreshSaved();
  std::int64_t presentAfterClear = 0;
  for (const auto& row : two) presentAfterClear += (co_await filesOnDisk(row.id, model_)).first;
  // finishedCount() must be 0, so any finished row still listed fails the check, not just one of
  // the two followed here.
  check(
      "downloads round: Clear Finished takes finished downloads off the list; they stay in Saved and their files "
      "stay",
      clearRan && allDownloadsPass(two, model, menusKeptInSaved) && presentAfterClear == sumBefore &&
          downloads.finishedCount() == 0,
      decimal(presentAfterClear) + " of " + decimal(sumBefore) + " files there, " +
          decimal(downloads.finishedCount()) + " still listed");
  co_return true;
}

Task<void> DemoRound::folderTool() {
  auto& model = *model_;
  auto& downloads = *model.downloads();
  // A folder of the user's own: the split holiday archive as posted, and a note of theirs.
  // The folder and the demo's own Trash, in its root (what the tool sends away would land
  // there), as they stand: written and read on the work pool, as the window's thread does no
  // disk work.
  const std::filesystem::path folder = std::filesystem::path(env_->root()) / "His folder";
  const std::string trash = (std::filesystem::path(env_->root()) / "Trash").string();
  using Looked = std::pair<std::map<std::string, std::int64_t>, std::vector<std::string>>;
  // Takes everything by value, since it runs on the work pool. It is used twice, before the join
  // and after the removal, so that both looks are made in the same way and can be compared with
  // ==.
  const auto look = [folder, trash](const Offload::CancelCheck&) {
    return Looked{folderSnapshot(folder.string()), pathsBelow(trash)};
  };
  const auto [before, trashBefore] = co_await Offload::run([env = env_, folder, look](const Offload::CancelCheck& c) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // The dot at the end picks the pieces: "holiday.zip.001" would match, "holiday.zip" itself
    // would not.
    for (const auto& [name, bytes] : env->scenario().originals)
      if (name.rfind("holiday.zip.", 0) == 0) menusWrite(folder / name, bytes);
    menusWrite(folder / "notes.txt", std::string("mine"));
    // Looked at after the files are written and before the join starts. The later comparison
    // therefore covers the join as well as the removal: a joined file left in this folder would
    // show.
    return look(c);
  });
  check("menu Downloads: the three tools on a folder are on",
        folderToolsReady({"checkAndRepair", "unpack", "join"}, model));

  const auto job = co_await model.runTool(DownloadTool::join, folder.string());
  // Without a job id there is no row to wait for or remove, so the step ends here, with the alert
  // and the selection cleared for what follows.
  if (!job) {
    check("folder tool: Join Split Files in a Folder… starts", false, model.alert.peek().value_or("no row"));
    model.alert.set(std::nullopt);
    downloads.selection.set({});
    co_return;
  }
  const auto row = co_await finishedRow(model.engine(), *job);
  co_await downloads.refreshNow();
  co_await downloads.refreshSaved();
  {
    const std::string message = row ? row->stageMessage.value_or("") : "";
    std::string lower = message;
    // tolower is undefined for negative values, and bytes of non-ASCII text can be negative as
    // plain char, so each goes through unsigned char.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto listed = downloads.row(*job);
    check("folder tool: Join Split Files in a Folder… is a row in Downloads (never in Saved): " + message,
          listed && listed->isFolderJob && !downloads.savedRow(*job) && model.sidebar() == SidebarItem::downloads() &&
              lower.find("joined into") != std::string::npos,
          CheckText::written(row ? std::optional<PostStage>(row->stage) : std::nullopt) + " " + message);
  }

  // Remove… works on the selection, so the job's row has to be selected before the command is run.
  downloads.selection.set({*job});
  const bool jobRemoveRan = co_await runMenuCommand("downloads.remove", model_);
  const auto question = downloads.pendingRemove.peek();
  downloads.pendingRemove.set(std::nullopt);
  if (question) co_await downloads.confirmRemove(*question, RemoveFiles::keep);
  const auto [after, trashAfter] = co_await Offload::run(look);
  // Each condition that fails is named, so that a failure says which.
  std::vector<std::string> wrong;
  if (!jobRemoveRan) wrong.push_back("Remove… was off");
  if (!question) wrong.push_back("no question");
  if (question && question->canTrash) wrong.push_back("it offered the Trash");
  if (question && question->message != "The folder and its files are not touched.")
    wrong.push_back("it said \"" + question->message + "\"");
  if (downloads.row(*job)) wrong.push_back("the row is still listed");
  // The maps are compared by path and number, but only the counts are reported. "4 files, 4
  // before" therefore means that a path or its number changed while the count stayed the same.
  if (after != before)
    wrong.push_back(decimal(static_cast<std::int64_t>(after.size())) + " files, " +
                    decimal(static_cast<std::int64_t>(before.size())) + " before");
  if (trashAfter != trashBefore)
    wrong.push_back(decimal(static_cast<std::int64_t>(trashAfter.size())) + " paths in the Trash, " +
                    decimal(static_cast<std::int64_t>(trashBefore.size())) + " before");
  check(
      "folder tool: its Remove… offers only “Remove from List”; the folder and every file in it are as they were, "
      "and nothing went to the Trash",
      wrong.empty(), CheckText::joined(wrong, "; "));
  downloads.selection.set({});
}

}  // namespace plimsa::ui::SelfCheck
