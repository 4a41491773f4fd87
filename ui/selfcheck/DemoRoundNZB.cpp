// The demo round's NZB open step: the file Save NZB wrote is opened again the way the File
// menu opens one, followed through fetching and unpacking; opening it once more waits as a
// duplicate; a damaged file adds nothing and says why.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/base/Brand.h"
#include "core/base/text/Decimal.h"
#include "core/engine/Engine.h"
#include "testsupport/FakeNNTPServer.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/model/menu/MenuCommand.h"
#include "ui/model/menu/MenuKey.h"
#include "ui/model/menu/MenuMap.h"
#include "ui/model/settings/DemoEnvironment.h"
#include "ui/selfcheck/CheckText.h"
#include "ui/selfcheck/DemoRound.h"
#include "ui/selfcheck/SelfCheckTools.h"

namespace plimsa::ui::SelfCheck {

namespace {

// An NZB cut off in its first segment, with the segment's end tag misspelt: 65 bytes.
constexpr const char* nzbBroken = "<nzb><file subject=\"x\"><segments><segment number=\"1\">a@b</segmen>";

// Gives nothing both for an id the menu does not know and for a command without a key; the caller
// treats the two alike.
std::optional<MenuKey> nzbKeyOf(const char* id, const AppModel& model) {
  const auto command = MenuMap::command(id, model);
  return command ? command->key : std::nullopt;
}

}  // namespace

// Needs the holiday.nzb that an earlier step wrote in the demo's root. The same copy is opened
// twice, first confirmed and then cancelled, and the damaged file comes last, when no question is
// waiting any more.
Task<void> DemoRound::nzbChecks() {
  auto& model = *model_;
  const auto engine = model.engine();
  if (!engine) co_return;
  auto& downloads = *model.downloads();
  auto& server = env_->server();
  const std::string root = env_->root();
  // The password between double braces is the archive's; the import takes it from the name.
  const std::string copy = root + "/Holiday again{{lime-tangerin}}.nzb";
  // The overload with an error code does not throw, so a copy that fails shows in the checks below
  // and does not end the round.
  std::error_code error;
  std::filesystem::copy_file(root + "/holiday.nzb", copy, error);

  // Kept so that the detail of the later check can give the connections opened since here, not
  // those of the whole round.
  const int connectionsBefore = server.connectionCount();
  co_await model.openNZBs({copy});
  // Its set was downloaded from the headers before: the import asks first, and Download
  // again adds the second copy.
  const bool askedFirst = model.duplicateNZBs().size() == 1;
  // Confirmed only if exactly one file is waiting. Otherwise the check below fails through
  // askedFirst, and nothing is confirmed by mistake.
  if (askedFirst) co_await model.confirmDuplicateNZB();
  // The front row is taken as the one just added, which the fromNZB test and the flash then back
  // up. It is a copy, so its id outlives the refresh below.
  const std::optional<DownloadRow> added =
      downloads.rows().empty() ? std::nullopt : std::optional<DownloadRow>(downloads.rows().front());
  const auto& flash = model.flash();
  check("open NZB: the file \u201cSave NZB\u2026\u201d wrote is read and added to Downloads, and Downloads is shown",
        askedFirst && added && added->fromNZB && model.sidebar() == SidebarItem::downloads() && flash &&
            flash->rfind("Added to Downloads: ", 0) == 0,
        model.alert.peek() ? *model.alert.peek() : flash.value_or(""));
  const auto openKey = nzbKeyOf("file.openNZB", model);
  const auto openSetKey = nzbKeyOf("group.open", model);
  // Whole keys are compared, so Shift is all that tells the two apart: Ctrl+O on file.openNZB
  // would fail.
  const bool keys = openKey && *openKey == MenuKey("O", MenuKey::ctrl | MenuKey::shift) && openSetKey &&
                    *openSetKey == MenuKey("O", MenuKey::ctrl);
  // The + binds tighter than ?:, so everything after the colon is one string: both keys as found,
  // or nothing when they are right.
  check("open NZB: the shortcut is Ctrl+Shift+O (Ctrl+O opens the selected set)", keys,
        keys ? "" : (openKey ? openKey->words() : std::string("no key")) + ", " +
                        (openSetKey ? openSetKey->words() : std::string("no key")));

  if (added) {
    // Waits for the download to end before its files are read; an earlier look would find final
    // paths still unset.
    const auto finished = co_await finishedRow(engine, added->id);
    co_await downloads.refreshNow();
    std::vector<DownloadFileRow> files;
    try {
      files = co_await engine->downloadFiles(added->id);
    } catch (const std::exception&) {
      files.clear();
    }
    const auto& originals = env_->scenario().originals;
    std::int64_t equal = 0;
    // Each file is matched to the posted original by name and then compared by content. A file
    // without a final path or with an unknown name is passed over, which leaves the count below 5
    // and fails the check.
    for (const auto& file : files) {
      if (!file.finalPath) continue;
      const auto posted = originals.find(file.name);
      if (posted != originals.end() && fileHolds(*file.finalPath, posted->second)) ++equal;
    }
    const auto state = finished ? std::optional<DownloadState>(finished->state) : std::nullopt;
    const auto stage = finished ? std::optional<PostStage>(finished->stage) : std::nullopt;
    check("open NZB: its 5 files are fetched by their message-ids, byte-for-byte equal to what was posted",
          equal == 5 && finished && finished->state == DownloadState::done,
          CheckText::written(state) + ", " + decimal(equal) + " equal, " +
              decimal(server.connectionCount() - connectionsBefore) + " new connections");
    const std::string message = finished ? finished->stageMessage.value_or("") : "";
    // The bracket after "holiday" is what shows a second folder: a message that names a folder
    // called just “holiday” does not match.
    check("open NZB: its archive is unpacked into a second folder beside the first",
          finished && finished->stage == PostStage::finished &&
              message.rfind("Unpacked into \u201choliday (", 0) == 0 && finished->unpackFolder,
          CheckText::written(stage) + " " + message);
  }

  // This time the question is left open long enough to read it, and is then cancelled.
  co_await model.openNZBs({copy});
  const auto& waiting = model.duplicateNZBs();
  const std::string tail = "was downloaded before. A second copy would be saved beside the first.";
  const std::string question = waiting.size() == 1 ? AppModel::duplicateNZBQuestion(waiting.front().title) : "";
  // The length is compared first because the sizes are unsigned: with a shorter question the
  // subtraction would wrap round to a huge position, and compare would throw. An empty question,
  // used when not exactly one file waits, stops there too.
  const bool asks = waiting.size() == 1 && question.size() >= tail.size() &&
                    question.compare(question.size() - tail.size(), std::string::npos, tail) == 0;
  check(std::string("open the same NZB again: nothing is added, ") + Brand::appName + " asks first", asks,
        asks ? "" : decimal(static_cast<std::int64_t>(waiting.size())) + " waiting");
  // Leaves nothing waiting, so that the damaged file is opened from a clean state.
  model.cancelDuplicateNZB();

  const std::string broken = root + "/broken.nzb";
  // The stream lives only for this statement, so the file is closed and complete before openNZBs
  // reads it.
  if (std::ofstream out{broken, std::ios::binary}) out << nzbBroken;
  const auto rowsBefore = downloads.rows().size();
  co_await model.openNZBs({broken});
  // The list is read afresh before it is counted, so that a row stored for the damaged file could
  // not be missed.
  co_await downloads.refreshNow();
  const std::string alert = model.alert.peek().value_or("");
  check("open a damaged NZB: a sentence, and nothing is added",
        downloads.rows().size() == rowsBefore &&
            alert.find(std::string("not an NZB file ") + Brand::appName + " can read") != std::string::npos,
        model.alert.peek() ? alert : "no sentence");
  model.alert.set(std::nullopt);
}

}  // namespace plimsa::ui::SelfCheck
