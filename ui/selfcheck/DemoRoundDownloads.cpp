// The demo round's steps 12 to 15: the Holiday set downloaded, checked and unpacked; its row in
// the downloads view; the Saved list and the Remove question; Return again, a missing download
// folder and the list's problem banner. The views are read as the window holds them, each a
// widget never shown on screen, bound to the round's model.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>

#include "core/base/Clock.h"
#include "core/base/concurrency/Offload.h"
#include "core/base/Brand.h"
#include "core/base/text/Decimal.h"
#include "core/engine/Engine.h"
#include "testsupport/Demo.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/base/Formatting.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/model/menu/MenuMap.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/settings/DemoEnvironment.h"
#include "ui/selfcheck/CheckText.h"
#include "ui/selfcheck/DemoRound.h"
#include "ui/selfcheck/SelfCheckTools.h"
#include "ui/views/center/CenterView.h"
#include "ui/views/center/NoteRow.h"
#include "ui/views/center/NoticeBanners.h"
#include "ui/views/downloads/DownloadDialogs.h"
#include "ui/views/downloads/DownloadRowView.h"
#include "ui/views/downloads/DownloadsListModel.h"
#include "ui/views/downloads/DownloadsView.h"
#include "ui/views/downloads/RowList.h"
#include "ui/views/downloads/SavedListModel.h"
#include "ui/views/downloads/SavedView.h"
#include "ui/model/downloads/FileManager.h"

namespace plimsa::ui::SelfCheck {

namespace {

// The added slash keeps a sibling with the same beginning out: for the folder “/a/down”,
// “/a/down/x” is inside and “/a/down-2/x” is not. The folder itself does not count as inside, and
// the comparison is on text alone, without resolving links or “..”.
bool downloadsInside(const std::string& path, const std::string& folder) { return path.rfind(folder + "/", 0) == 0; }

// A file manager that shows nothing and notes what it was asked to show.
class DownloadsShownItems : public FileManager {
 public:
  // Each call adds one entry, so `asked` keeps both the number and the order of the requests. A
  // check that compares the whole of it also fails when something is shown twice.
  void showItems(const std::vector<std::string>& paths, Unshown) override { asked.push_back(paths); }
  void openFolder(const std::string& folder, Unshown) override { asked.push_back({folder}); }
  std::vector<std::vector<std::string>> asked;
};

}  // namespace

// Relies on earlier steps having left the Holiday set selected and targets_ holding that one set.
// What it stores in downloadID_ is dereferenced by downloadsView() and saved(), so these run only
// after a download was really queued.
Task<void> DemoRound::download() {
  auto& model = *model_;
  check("select the Holiday set: Download is enabled", MenuMap::canDownload(model) && targets_.sets.size() == 1);
  downloadID_ = co_await model.downloadSelection();
  const auto& flash = model.flash();
  // rfind with position 0 tests the beginning only, so the status line may go on after the title.
  check("return: a download was queued and the status line says so",
        downloadID_ && flash && flash->rfind("Added to Downloads: Holiday set", 0) == 0,
        model.alert.peek() ? *model.alert.peek() : flash.value_or(""));
  const auto engine = model.engine();
  // Without an id or an engine there is no download to follow. downloadAgain() still runs, since
  // it works from the model's selection and does not read downloadID_.
  if (!downloadID_ || !engine) {
    co_await downloadAgain();
    co_return;
  }

  std::optional<DownloadRow> row;
  // A wait that throws becomes an empty row, so the check below fails and the round goes on.
  try {
    row = co_await engine->waitForDownload(*downloadID_);
  } catch (const std::exception&) {
    row.reset();
  }
  // The check may already have asked for the repair files by the time the row is read (on a
  // busy machine): the download then fetches again, and its row says so.
  check("download: the moment the last part is in, the row already says what comes next (never a short “Done”)",
        row && row->stage != PostStage::none &&
            (row->state == DownloadState::done || row->stage == PostStage::fetchingRepairFiles),
        CheckText::written(row ? std::optional<PostStage>(row->stage) : std::nullopt));

  const auto finished = co_await finishedRow(engine, *downloadID_);
  // The engine's row and the downloads model are separate sources: postCount() below is asked of
  // the model, so the model is brought up to date first.
  co_await model.downloads()->refreshNow();
  check("download: done, 5 of 5 files",
        finished && finished->state == DownloadState::done && finished->filesTotal == 5 && finished->filesDone == 5,
        CheckText::written(finished ? std::optional<DownloadState>(finished->state) : std::nullopt) + " " +
            (finished ? finished->message.value_or("") : ""));
  check("after the download: it went through the steps chosen in Settings and ended “Done”",
        finished && finished->stage == PostStage::finished && model.downloads()->postCount() == 0,
        CheckText::written(finished ? std::optional<PostStage>(finished->stage) : std::nullopt) + " " +
            (finished ? finished->stageMessage.value_or("") : ""));

  const auto& expected = testsupport::Demo::holidayFiles();
  // Stays 0 when there is no unpack folder, and the check below then fails.
  std::int64_t matches = 0;
  // Reading the unpacked files back is a disk read of some megabytes: on the work pool.
  if (finished && finished->unpackFolder)
    matches = co_await Offload::run([folder = *finished->unpackFolder](const Offload::CancelCheck&) {
      std::int64_t equal = 0;
      for (const auto& file : testsupport::Demo::holidayFiles())
        if (fileHolds(folder + "/" + file.name, file.data)) ++equal;
      // Files that do not match are left out of the count, so only a result equal to the number of
      // expected files means the whole archive came out right.
      return equal;
    });
  const std::string& downloadFolder = env_->downloadFolder();
  check("after the download: the archive was unpacked into a folder next to it, byte for byte, and the archive files "
        "are kept",
        finished && finished->stageMessage == "Unpacked into \u201choliday\u201d." &&
            matches == static_cast<std::int64_t>(expected.size()) && finished->unpackFolder &&
            downloadsInside(*finished->unpackFolder, downloadFolder),
        (finished ? finished->stageMessage.value_or("") : "") + " " + decimal(matches) + " equal");

  const auto fileRows = co_await model.downloads()->files(*downloadID_);
  // Counted separately: a file whose name is not among the posted ones can still be inside the
  // folder but never adds to `equal`. A file without a final path adds to neither, so both must
  // reach 5.
  std::int64_t inside = 0, equal = 0;
  const auto& originals = env_->scenario().originals;
  for (const auto& file : fileRows) {
    if (!file.finalPath) continue;
    if (downloadsInside(*file.finalPath, downloadFolder)) ++inside;
    const auto posted = originals.find(file.name);
    if (posted != originals.end() && fileHolds(*file.finalPath, posted->second)) ++equal;
  }
  check("download: 5 files byte-for-byte equal to what was posted", equal == 5, decimal(equal) + " equal");
  check("download: all files are inside the chosen download folder", inside == 5, downloadFolder);

  // saved() reads listedRow_ and unpackFolder_, which downloadsView() fills once it has found the
  // row; without them it is skipped. downloadAgain() needs neither.
  if (co_await downloadsView()) co_await saved();
  co_await downloadAgain();
}

// Checks the finished row as the list paints it, then its button, then the speed figure.
// downloadID_ must hold a value. Returns false only when the row never turns up, which tells
// download() to leave out saved().
Task<bool> DemoRound::downloadsView() {
  auto& downloads = *model_->downloads();
  // The page as the window shows it, never on screen: the check reads what its row paints.
  DownloadsView view;
  view.setAttribute(Qt::WA_DontShowOnScreen);
  view.bind(model_);
  // The list takes up the model's rows in its own time, so the row is waited for before it is
  // read.
  co_await settle([&] { return view.rows()->rowOf(*downloadID_).has_value(); });
  const auto at = view.rows()->rowOf(*downloadID_);
  if (!at) {
    check("downloads view: the row is listed", false);
    co_return false;
  }
  // Kept in the member because saved() builds the title of the expected Remove question from it.
  listedRow_ = view.rows()->rowAt(*at);
  const DownloadRow listed = *listedRow_;
  const DownloadRowView::Content content = view.rows()->contentAt(*at);
  unpackFolder_ = listed.unpackFolder;
  const std::string done = downloadStateText(listed);
  // The counts text has to begin with “Done” and the separator, so a longer word that merely
  // starts the same way does not pass.
  const bool saysDone = done == "Done" && content.counts.rfind(done + DownloadRowView::separator, 0) == 0 &&
                        content.fraction == 1.0 && downloads.activeCount() == 0 && view.showsList();
  check("downloads view: the row says Done at 100 %", saysDone, saysDone ? "" : content.counts);

  // The row's own button, with a file manager that only notes what it was asked to show.
  const auto shown = std::make_shared<DownloadsShownItems>();
  // The file manager belongs to the shared downloads model, so the real one is remembered here and
  // put back after the wait below; otherwise later requests to show a file would end up in the
  // recorder.
  const auto desktop = downloads.fileManager;
  downloads.fileManager = shown;
  const bool hasButton = !content.buttons.empty() && content.buttons.back() == DownloadRowView::Button::show &&
                         DownloadRowView::title(content.buttons.back()) == "Show in File Manager";
  if (hasButton) DownloadRowView::act(model_, listed, DownloadRowView::Button::show);
  // An alert also ends the wait, so a request that was refused does not use up the full ten
  // seconds.
  co_await settle([&] { return !shown->asked.empty() || model_->alert.peek().has_value(); });
  downloads.fileManager = desktop;
  // Equality with a single one-path entry means exactly one request, for the unpack folder and
  // nothing else.
  const bool showsFolder =
      hasButton && shown->asked == std::vector<std::vector<std::string>>{{listed.unpackFolder.value_or("")}};
  check("downloads view: Show in File Manager shows the folder the archive was unpacked into", showsFolder,
        showsFolder ? ""
        : shown->asked.empty() ? "nothing shown"
                               : CheckText::joined(shown->asked.front(), ", "));

  // A model of its own, attached to no engine, so the engine's list never reaches it.
  const auto probe = DownloadsModel::make(run_.runtime.main);
  // The finished row is turned back into a running one with no bytes, which gives the speed a
  // starting point.
  DownloadRow moving = listed;
  moving.state = DownloadState::running;
  moving.bytesDone = 0;
  const auto t0 = Clock::system()->now();
  // The times are handed in, so no real second has to pass: 0 bytes at t0 and 2,000,000 bytes at
  // t0 + 1 s make 2,000,000 bytes per second. The check allows a difference below 1 for
  // floating-point rounding.
  probe->apply({moving}, t0);
  moving.bytesDone = 2000000;
  probe->apply({moving}, t0 + std::chrono::seconds(1));
  const double speed = probe->totalSpeed();
  check("downloads view: 2,000,000 bytes in 1 s shows as " + byteRateText(speed), std::abs(speed - 2000000) < 1);
  co_return true;
}

// Runs after downloadsView(), whose listedRow_ and unpackFolder_ are the expected values here. It
// leaves the download in the list, because downloadAgain() expects to find exactly one.
Task<void> DemoRound::saved() {
  auto& downloads = *model_->downloads();
  SavedView savedView;
  savedView.setAttribute(Qt::WA_DontShowOnScreen);
  savedView.bind(model_);
  co_await downloads.refreshSaved();
  co_await settle([&] { return savedView.rows()->rowOf(*downloadID_).has_value(); });
  const auto savedAt = savedView.rows()->rowOf(*downloadID_);
  // Empty for a row that is not listed as well as for one without a place, which is why the check
  // below also asks for savedAt.
  const std::optional<std::string> place = savedAt ? savedView.rows()->rowAt(*savedAt).place : std::nullopt;
  const bool marked = savedAt && savedView.rows()->contentAt(*savedAt).note.has_value();
  // Two signs of missing files must both be absent: the note on the row and the id in the model's
  // missing() set.
  const bool listed = savedAt && place == unpackFolder_ && !marked && !downloads.missing().count(*downloadID_);
  check("saved: the finished download is listed in Saved with the folder it was unpacked into", listed,
        listed ? "" : savedAt ? place.value_or("") : "not listed");

  // Remove… the way the list takes it: the row selected, then the Delete key.
  DownloadsView view;
  view.setAttribute(Qt::WA_DontShowOnScreen);
  view.bind(model_);
  co_await settle([&] { return view.rows()->rowOf(*downloadID_).has_value(); });
  if (const auto at = view.rows()->rowOf(*downloadID_))
    view.list()->selectionModel()->select(view.rows()->index(*at), QItemSelectionModel::ClearAndSelect);
  // Sent straight to the list, so it needs no keyboard focus. sendEvent() returns only after the
  // event was handled, so the question can be read on the next line without a wait.
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
  QCoreApplication::sendEvent(view.list(), &press);
  const auto question = DownloadDialogs::next(*model_);
  const std::string title = question ? question->title.toStdString() : "";
  const std::string message = question ? question->message.toStdString() : "no question";
  // The selection must be this one id and nothing more, and the title must name the same row the
  // downloads view showed.
  check("downloads view: Remove… asks first, and says the files stay and the download stays in Saved",
        downloads.selection.peek() == DownloadsModel::Ids{*downloadID_} && downloads.pendingRemove.peek() &&
            title == "Remove \u201c" + listedRow_->title + "\u201d?" &&
            message == "Remove from List keeps the files and keeps the downloads in Saved.",
        message);
  // The question is dropped unanswered, so nothing is removed, and the selection is emptied for
  // the steps that follow.
  downloads.pendingRemove.set(std::nullopt);
  downloads.selection.set({});
}

// Asks for the same selection a second time, then answers yes while the download folder is
// missing, and last puts a made-up error on the list. The order matters: confirmRedownload()
// answers the question that the first call left pending.
Task<void> DemoRound::downloadAgain() {
  auto& model = *model_;
  const auto again = co_await model.downloadSelection();
  // -1 stands for “could not be read”, so a missing engine or a failed call is not mistaken for an
  // empty list.
  std::int64_t listed = -1;
  if (const auto engine = model.engine()) {
    try {
      listed = static_cast<std::int64_t>((co_await engine->downloadList()).rows.size());
    } catch (const std::exception&) {
      listed = -1;
    }
  }
  // One row in the engine's list is the first download; a second row would mean the set was queued
  // again without asking.
  check(std::string("return again on a set that was downloaded: nothing is queued, ") + Brand::appName + " asks first",
        !again && model.pendingRedownload.peek() && listed == 1, decimal(listed) + " downloads listed");

  // Remembered so that the real folder can be put back once confirmRedownload() has returned;
  // later steps share these settings.
  const auto oldFolder = model.settings().downloadFolder.peek();
  const std::string missing = env_->root() + "/not-there";
  model.settings().downloadFolder.set(missing);
  const auto redone = co_await model.confirmRedownload();
  // With an error code, a path that does not exist is reported as “not found” and does not throw.
  // symlink_status() looks at the path itself, so even a link leading nowhere would count as
  // something created.
  std::error_code error;
  check("download folder missing: nothing is queued, nothing is created, a sentence is shown",
        !redone && model.alert.peek() && !std::filesystem::exists(std::filesystem::symlink_status(missing, error)));
  model.alert.set(std::nullopt);
  model.settings().downloadFolder.set(oldFolder);

  // The centre as the window holds it, never on screen: the banner is read from it.
  CenterView center;
  center.setAttribute(Qt::WA_DontShowOnScreen);
  center.bind(model_);
  const std::string problem = "made-up database problem";
  // The error is set directly on the browser model, so the banner is tested without a damaged
  // database.
  browser_->setErrorText(problem);
  NoteRow* banner = center.banners()->errorBanner();
  // isHidden() is asked because isVisible() stays false for a child of a window that was never
  // shown, whatever the banner's own state.
  co_await settle([&] { return banner->text().toStdString() == problem && !banner->isHidden(); });
  const bool shown = model.centerState().kind == CenterState::Kind::table && browser_->errorText() &&
                     center.screen() == center.table() && !banner->isHidden() && banner->text().toStdString() == problem;
  check("list problem: a banner over the table says so", shown, shown ? "" : banner->text().toStdString());
  // The browser is shared with the rest of the round, so the made-up problem must not stay on it.
  browser_->clearError();
}

}  // namespace plimsa::ui::SelfCheck
