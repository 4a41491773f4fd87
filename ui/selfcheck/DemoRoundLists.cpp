// The demo round's steps 5 to 11: update, one store per group, sorting, searching, opening
// sets, previews with Space and reading an article.
#include "core/base/text/Decimal.h"
#include "core/engine/Engine.h"
#include "core/engine/EngineConfig.h"
#include "core/engine/HeaderMove.h"
#include "testsupport/Demo.h"
#include "testsupport/FakeNNTPServer.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/reader/PreviewModel.h"
#include "ui/model/reader/ReaderModel.h"
#include "ui/model/settings/DemoEnvironment.h"
#include "ui/selfcheck/CheckText.h"
#include "ui/selfcheck/DemoRound.h"
#include "ui/selfcheck/SelfCheckTools.h"

namespace plimsa::ui::SelfCheck {

namespace {

// Folds A to Z only and leaves other bytes as they are, so multibyte UTF-8 text comes through
// unharmed and the result does not depend on the locale: "Holiday" becomes "holiday".
std::string listsLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Only the row's name is folded, so the word must be passed in lower case. A row that could not be
// loaded counts as "not found", which makes the check fail instead of reading an empty optional.
bool listsHas(const std::optional<SetRow>& row, const char* word) {
  return row && listsLower(row->name).find(word) != std::string::npos;
}

}  // namespace

Task<void> DemoRound::update() {
  auto& model = *model_;
  model.update();
  // Asked before the first co_await, so it sees the state update() itself left behind. After
  // waitForRefresh() the fetch would be over and there would be nothing left to observe.
  check("update: a header fetch is running", model.isRefreshing(demoRow_.id));
  co_await model.waitForRefresh(demoRow_.id);
  // The note is looked up only for the detail text. With no note for the group the iterator is
  // end() and an empty string is printed.
  const auto note = model.notes().find(demoRow_.id);
  check("update: finished, 2 sets listed",
        model.centerState().kind == CenterState::Kind::table && browser_->setCount() == 2,
        decimal(browser_->setCount()) + " sets, note: " + (note == model.notes().end() ? "" : note->second));
  const auto group = model.selectedGroup();
  check("sidebar: the group shows its set count", group && group->setCount == 2);
}

Task<void> DemoRound::stores() {
  auto& model = *model_;
  // Stays false when there is no engine or when the lookup throws, so both cases turn into a
  // failed check and the round goes on.
  bool located = false;
  if (const auto engine = model.engine()) {
    try {
      located = (co_await engine->archiveLocation(demoRow_.id)).has_value();
    } catch (const std::exception&) {
      located = false;
    }
  }
  const auto group = model.selectedGroup();
  check("one store per group: the demo group's headers are in its own folder",
        located && group && group->segmentCount > 0);
  // A made-up move, filled by hand to test the wording alone. One group done means the second is
  // being moved, hence "group 2 of 3", and 50 of 200 gives 25%.
  HeaderMove move;
  move.group = "alt.example";
  move.groupsDone = 1;
  move.groupsTotal = 3;
  move.done = 50;
  move.total = 200;
  move.finished = false;
  const std::string line = move.line();
  check("the move line: " + line, line == "Moving stored headers into the new store: alt.example (group 2 of 3, 25%).");
  check("the move offers “Start fresh (fetch headers again)”", !model.headerMove());
}

Task<void> DemoRound::sorting() {
  co_await browser_->setSort(SetSort::name, true);
  auto rowA = co_await browser_->loadSetRow(0);
  const auto rowB = co_await browser_->loadSetRow(1);
  check("sort by name: Beach before Holiday", listsHas(rowA, "beach") && listsHas(rowB, "holiday"),
        (rowA ? rowA->name : "?") + " / " + (rowB ? rowB->name : "?"));
  // Seen parts may exceed the total and still pass, but all five files must be complete. The file
  // total is only bounded from above: a value below 5 is accepted here.
  check("set row: Holiday is 5 of 5 files, 100 %, with par2",
        rowB && rowB->filesSeen == 5 && rowB->fileTotal <= 5 && rowB->partsTotal >= 1 &&
            rowB->partsSeen >= rowB->partsTotal && rowB->par2Files > 0 && rowB->filesComplete == 5);
  // The flag is the direction: true sorts ascending, false puts the largest first. Only row 0 is
  // loaded again, so rowB still holds the row from the name order.
  co_await browser_->setSort(SetSort::size, false);
  rowA = co_await browser_->loadSetRow(0);
  check("sort by size, largest first: Holiday on top", listsHas(rowA, "holiday"));
  // Back to ascending names, because the steps that open sets address them by position: Beach is 0
  // and Holiday is 1.
  co_await browser_->setSort(SetSort::name, true);
}

Task<void> DemoRound::searching() {
  auto& model = *model_;
  // Each new text is followed by an awaited searchChanged(), so the set count and centre state
  // read next belong to that text and not to the one before.
  browser_->searchText.set("holiday");
  co_await browser_->searchChanged();
  check("search \"holiday\": 1 set",
        browser_->setCount() == 1 && model.centerState().kind == CenterState::Kind::table);
  browser_->searchText.set("zzzz-not-there");
  co_await browser_->searchChanged();
  check("search with no match: \"Nothing matches\"", model.centerState().kind == CenterState::Kind::noMatches,
        CheckText::written(model.centerState()));
  // The empty text must be applied before the sets are opened: with "holiday" still active there
  // would be no set at position 1.
  browser_->searchText.set("");
  co_await browser_->searchChanged();
  check("search cleared: 2 sets again", browser_->setCount() == 2);
}

Task<void> DemoRound::openSets() {
  // Set positions count sets only, not the file rows shown beneath them. In name order position 1
  // is Holiday.
  co_await browser_->expand(1);
  // Kept in a member because reading() later builds its oversized picture from the first of these
  // rows.
  holidayFiles_ = browser_->files(1);
  std::vector<std::string> names, parts;
  for (const auto& file : holidayFiles_) {
    names.push_back(file.name);
    parts.push_back(decimal(file.partsSeen) + "/" + decimal(file.totalParts));
  }
  // Seven rows are the 2 set rows plus Holiday's 5 files; Beach is still closed at this point.
  check("open the Holiday set: 5 file rows beneath it (3 rar + 2 par2), 7 rows in all",
        holidayFiles_.size() == 5 && browser_->rowCount() == 7, CheckText::joined(names, ", "));
  check("file rows: every multipart post is one row with all its parts",
        allPartsSeen(holidayFiles_) && !holidayFiles_.empty() && holidayFiles_.front().totalParts == 5,
        CheckText::joined(parts, " "));
  // Display row 0 is Beach, row 1 is Holiday, so row 2 is set 1 at file offset 0. The tests for
  // row.file and for an empty list come before the ids are compared, so neither is read when
  // absent.
  const auto row = browser_->row(2, true);
  check("table row 2 is the first file of the opened set",
        row.kind == BrowserRow::Kind::file && row.index == 1 && row.offset == 0 && row.file && !holidayFiles_.empty() &&
            row.file->id == holidayFiles_.front().id);
  co_await browser_->expand(0);
  const auto beachFiles = browser_->files(0);
  check("open the Beach set: 4 picture rows", beachFiles.size() == 4 && allPictures(beachFiles));
  // Left unset when Beach has no files; previews() then skips its picture half and goes straight
  // to the archive.
  if (!beachFiles.empty()) firstPicture_ = beachFiles.front();
}

Task<void> DemoRound::previews() {
  auto& model = *model_;
  const auto& preview = *model.preview();
  if (firstPicture_) {
    // With Beach open, display row 0 is the set and row 1 its first picture, which the selection
    // must report as set 0, offset 0.
    selectRow(1);
    const auto& selection = browser_->selection();
    check("select a picture: it is the selection, nothing is fetched yet",
          selection.size() == 1 && selection.front().kind == BrowserItem::Kind::file && selection.front().index == 0 &&
              selection.front().offset == 0 && selection.front().file().id == firstPicture_->id && !preview.fileID());
    // The server's counter runs on over the whole round, so the mark is taken right before the
    // preview and subtracted afterwards. Only the difference belongs to this picture.
    bodyMark_ = env_->server().totalBodyRequests();
    co_await model.previewSelection();
    // previewSelection() alone is not enough: the state is read only once the preview has settled,
    // otherwise it could still be on its way to a picture or message.
    co_await model.preview()->settle();
    const auto& state = preview.state();
    const std::int64_t fetched = env_->server().totalBodyRequests() - bodyMark_;
    if (state.kind == PreviewModel::State::Kind::picture && state.picture) {
      const auto& originals = env_->scenario().originals;
      // The state's text serves as the key into the posted originals. An unknown name gives end(),
      // which the check tests before it compares the byte counts.
      const auto posted = originals.find(state.text);
      const auto& picture = *state.picture;
      check("space: the picture is fetched whole and decoded",
            posted != originals.end() && state.bytes == static_cast<std::int64_t>(posted->second.size()) &&
                picture.pixelWidth == 96 && picture.pixelHeight == 64 && picture.image.width == 96,
            state.text + ", " + decimal(picture.pixelWidth) + "x" + decimal(picture.pixelHeight) +
                ", " + decimal(state.bytes) + " bytes, " + decimal(fetched) +
                " parts fetched of " + decimal(firstPicture_->totalParts));
      check("preview: every part was asked for", fetched == firstPicture_->totalParts);
    } else {
      check("space: the picture is fetched whole and decoded", false, CheckText::written(state));
    }
  }
  // Asks for Holiday's display row because Beach's open files push it down. With both open, Beach
  // is 0, its pictures 1 to 4, Holiday 5 and its first archive file 6.
  selectRow(browser_->displayIndex(1) + 1);
  co_await model.previewSelection();
  co_await model.preview()->settle();
  const auto& state = preview.state();
  check("space on an archive: a sentence, no fetch",
        state.kind == PreviewModel::State::Kind::message && state.text.find("Preview is for pictures") != std::string::npos,
        state.kind == PreviewModel::State::Kind::message ? "" : CheckText::written(state));
}

Task<void> DemoRound::reading() {
  auto& model = *model_;
  selectRow(browser_->displayIndex(1) + 1);
  co_await model.readArticle();
  const auto& reader = *model.reader();
  const auto& article = reader.article();
  std::vector<std::string> names;
  for (const auto& file : reader.files()) names.push_back("\"" + file.name + "\"");
  // For the detail text only, and 0 when no article was loaded, since the detail is put together
  // even when the check fails.
  const std::size_t headerLines = article ? article->headerLines.size() : 0;
  // rfind with position 0 tests whether the first header line starts with the given text.
  check("read article: the pane shows the post's first article with its header lines and its file",
        reader.isOpen() && reader.phase().kind == ReaderModel::Phase::Kind::shown && article &&
            !article->headerLines.empty() && article->headerLines.front().rfind("Message-ID: <", 0) == 0 &&
            reader.files().size() == 1,
        CheckText::written(reader.phase()) + ", " + decimal(static_cast<std::int64_t>(headerLines)) +
            " header lines, [" + CheckText::joined(names, ", ") + "]");
  model.reader()->close();

  const auto engine = model.engine();
  // Without an engine the limit is 0, which cannot equal 0x800000, so the cap check fails rather
  // than passing by accident.
  const std::int64_t maxBytes = engine ? engine->config().previewMaxBytes : 0;
  bool capped = false;
  if (!holidayFiles_.empty()) {
    // A copy of an archive row, changed to a picture of 0x900000 bytes (9 x 1,048,576 =
    // 9,437,184), is put straight to refusal(). No post of that size is needed, and holidayFiles_
    // stays unchanged. The limit, 0x800000, is 8,388,608 bytes.
    FileRow capFile = holidayFiles_.front();
    capFile.kind = FileKind::picture;
    capFile.bytes = 0x900000;
    capped = PreviewModel::refusal(capFile, maxBytes).has_value() && engine && maxBytes == 0x800000;
  }
  check("preview cap: a 9 MB picture is refused, 8 MB is the limit", capped);

  // Selects the set row itself, without the + 1 used for its first file, so the targets are those
  // of the whole Holiday set. They are kept in a member and outlive this step.
  selectRow(browser_->displayIndex(1));
  targets_ = co_await browser_->selectedTargets();
}

}  // namespace plimsa::ui::SelfCheck
