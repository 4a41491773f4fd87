// The demo round's look, sidebar and cards step: the sidebar's rows, the demo group's shelves
// of cards, card pictures and their setting, the banner's legibility, the arrow keys, Space
// and Return on a card and on the set page, Save NZB, search and filters over the cards, Show
// All, Home and the sidebar's Search row. The round's model is driven the way the keys and
// buttons drive it; the sidebar and the set page are read as widgets never shown on screen.
//
// Linux builds carry no SDK stamp that the desktop reads for its look, so there is nothing to
// check about it here, as when the step runs in a test host.
#include <QAbstractButton>
#include <QString>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/base/Clock.h"
#include "core/base/Brand.h"
#include "core/base/text/Decimal.h"
#include "core/engine/Engine.h"
#include "core/headers/PosterParts.h"
#include "core/net/activity/ActivityRecords.h"
#include "testsupport/Demo.h"
#include "testsupport/FakeNNTPServer.h"
#include "ui/model/activity/ActivityWords.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/model/menu/MenuMap.h"
#include "ui/model/reader/PreviewModel.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/settings/DemoEnvironment.h"
#include "ui/model/settings/SettingsStore.h"
#include "ui/model/shelves/ShelvesModel.h"
#include "ui/model/shelves/ThumbnailModel.h"
#include "ui/selfcheck/CheckText.h"
#include "ui/selfcheck/DemoRound.h"
#include "ui/selfcheck/SelfCheckTools.h"
#include "ui/selfcheck/NZBCounter.h"
#include "ui/views/window/Sidebar.h"
#include "ui/views/cards/KindPlaceholder.h"
#include "ui/views/cards/SetCard.h"
#include "ui/views/look/Palette.h"
#include "ui/views/pages/SaveNZBPanel.h"
#include "ui/views/pages/SetBanner.h"
#include "ui/views/pages/SetPageView.h"

namespace plimsa::ui::SelfCheck {

namespace {

// The pointer leads into the vector passed in and holds only while that vector is unchanged; an
// unknown id gives null. Rows needed after a search or a change of view must be copied first.
const ShelvesModel::Shelf* lookShelf(const std::vector<ShelvesModel::Shelf>& shelves, const std::string& id) {
  for (const auto& shelf : shelves)
    if (shelf.id == id) return &shelf;
  return nullptr;
}

// Keeps the shelves' order, so comparing the result with a list tests which shelves are shown and
// in what order at once.
std::vector<std::string> lookTitles(const std::vector<const ShelvesModel::Shelf*>& shelves) {
  std::vector<std::string> titles;
  for (const auto* shelf : shelves) titles.push_back(shelf->title);
  return titles;
}

// "Results: 0": every shelf, also an empty one, with its number of cards.
std::string lookCounts(const std::vector<ShelvesModel::Shelf>& shelves) {
  std::vector<std::string> counts;
  for (const auto& shelf : shelves)
    counts.push_back(shelf.title + ": " + decimal(static_cast<std::int64_t>(shelf.rows.size())));
  return CheckText::joined(counts, ", ");
}

// Keeps row order and duplicates, so an equality test also fails on an extra or repeated card.
std::vector<std::int64_t> lookSetIDs(const std::vector<SetRow>& rows) {
  std::vector<std::int64_t> ids;
  for (const auto& row : rows) ids.push_back(row.id);
  return ids;
}

// (L1 + 0.05) / (L2 + 0.05), the lighter colour's luminance over the darker's.
double lookContrast(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  // Taking the larger luminance as the numerator makes the order of the arguments irrelevant and
  // the result at least 1. The added 0.05 keeps the divisor above zero for black: white on black
  // is 1.05 / 0.05 = 21.
  const double la = relativeLuminance(a[0], a[1], a[2]);
  const double lb = relativeLuminance(b[0], b[1], b[2]);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Builds throwaway settings over just these stored values and returns what the switch reads as.
// The round's own settings are not touched.
bool lookCardPictures(SettingsValue::Dictionary values) {
  AppSettings settings(std::make_shared<DictionarySettingsStore>(std::move(values)), false);
  return settings.fetchCardPictures.peek();
}

// Both messages may be present at once, so the caller chooses which one wins; the other is the
// fallback, and with neither the text is empty.
std::string lookFlashOrAlert(const AppModel& model, bool alertFirst) {
  const auto& flash = model.flash();
  const auto& alert = model.alert.peek();
  if (alertFirst) return alert ? *alert : flash.value_or("");
  return flash ? *flash : alert.value_or("");
}

}  // namespace

Task<void> DemoRound::lookChecks() {
  auto& model = *model_;
  const std::string demoGroup = DemoEnvironment::demoGroup();

  // The sidebar as the window holds it, never on screen.
  {
    // Lives only in this block, so the widget is gone before the steps below change the view and
    // the selection.
    Sidebar sidebar;
    sidebar.setAttribute(Qt::WA_DontShowOnScreen);
    sidebar.bind(model_);
    const std::vector<std::string> expected{"Search", "Home", demoGroup, "Downloads", "Saved", "Add group\u2026"};
    // Gives the widget time to show its rows. The outcome of the wait is not used; the comparison
    // is made afresh below, so a wait that ran out shows up as a failed check.
    co_await settle([&] { return sidebar.shownTitles() == expected; });
    // Compares two sources with the same list: the titles worked out from the model's groups and
    // the ones the widget really shows. An error in either fails the check.
    const bool rows = Sidebar::rowTitles(model.groups()) == expected && sidebar.shownTitles() == expected;
    check("sidebar rows, top to bottom: Search, Home, the groups, Downloads, Saved, Add group\u2026", rows,
          rows ? "" : CheckText::joined(sidebar.shownTitles(), ", "));
  }

  co_await model.setViewMode(GroupViewMode::cards);
  check("cards: chosen for the group, the shelves of cards are shown in place of the list",
        model.viewMode() == GroupViewMode::cards && model.showsCards() && !model.showsList());
  // One reference is used for the whole step, through searches, filters and changes of view.
  auto& shelves = *model.shelves();
  std::vector<std::string> counts;
  for (const auto* shelf : shelves.visible()) counts.push_back(shelf->title + ": " + decimal(static_cast<std::int64_t>(shelf->rows.size())));
  // The same set may stand on several shelves and each card counts: 2 + 2 + 1 + 1 = 6 live cards
  // from only two sets.
  check("cards: the demo group's shelves are " + CheckText::joined(counts, ", "),
        counts == std::vector<std::string>{"Newest: 2", "Largest: 2", "Pictures: 1", "Complete with repair files: 1"} &&
            shelves.liveCards() == 6);

  const auto* withRepair = lookShelf(shelves.shelves(), "completeWithRepair");
  const auto* pictures = lookShelf(shelves.shelves(), "pictures");
  // Nearly everything below needs these two rows, so when either is missing the step records one
  // failure and ends, instead of reading the front of an empty shelf.
  if (!withRepair || withRepair->rows.empty() || !pictures || pictures->rows.empty()) {
    check("cards: Holiday and Beach are on their shelves", false);
    co_return;
  }
  // Copies, not references: the searches and filters further down change what the shelves hold,
  // while these two rows are used to the end of the step.
  const SetRow holidayRow = withRepair->rows.front();
  const SetRow beachRow = pictures->rows.front();
  // May be null, unlike the two shelves tested above, so each use below checks the pointer first.
  const auto* largest = lookShelf(shelves.shelves(), "largest");
  // Should the order ever be off again, the failure names what the shelves held.
  const auto described = [](const SetRow& row) {
    return row.name + " #" + decimal(row.id) + " " + decimal(row.bytes) + " B";
  };
  std::vector<std::string> largestRows;
  if (largest)
    for (const auto& row : largest->rows) largestRows.push_back(described(row));
  check("cards: Largest starts with Holiday, Pictures holds Beach",
        largest && !largest->rows.empty() && largest->rows.front().id == holidayRow.id &&
            beachRow.kind == FileKind::picture,
        "Largest: " + CheckText::joined(largestRows, ", ") + "; Holiday " + described(holidayRow) + "; Pictures: " +
            described(beachRow) + ", kind " + decimal(static_cast<std::int64_t>(beachRow.kind)));
  const std::string cardLine = SetCard::sizeLine(holidayRow);
  check("card: " + cardLine, cardLine.rfind("about ", 0) == 0 && cardLine.size() >= std::string("\u00B7 5 files").size() &&
                                 cardLine.compare(cardLine.size() - std::string("\u00B7 5 files").size(),
                                                  std::string::npos, "\u00B7 5 files") == 0);

  {
    // Two settings objects share one store; the second, made after the first has written, stands
    // for the program after a restart. The second group has nothing stored, which shows that cards
    // are the default.
    const auto store = std::make_shared<DictionarySettingsStore>();
    AppSettings before(store, false);
    before.setViewMode(GroupViewMode::list, "alt.binaries.one");
    AppSettings after(store, false);
    check("cards or list: the choice comes back for its group after a restart, other groups show cards",
          after.viewMode("alt.binaries.one") == GroupViewMode::list &&
              after.viewMode("alt.binaries.two") == GroupViewMode::cards);
  }

  co_await model.setViewMode(GroupViewMode::list);
  // The settings must answer "list" for the group although defaults() is empty, so the choice is
  // held in memory and not in a store.
  check("cards or list: List shows the list with its preview pane, and demo mode saves nothing",
        model.showsList() && !model.showsCards() && model.settings().viewMode(demoRow_.name) == GroupViewMode::list &&
            !model.settings().defaults());

  // Back to the cards, which the arrow keys and the Space and Return steps below work on.
  co_await model.setViewMode(GroupViewMode::cards);
  auto& server = env_->server();
  // One mark serves both picture loads. Holiday must leave the counter unchanged, so whatever has
  // been added after Beach's load belongs to Beach alone.
  const int cardBodyMark = server.totalBodyRequests();
  const bool holidayPicture = co_await model.thumbnails()->load(holidayRow.id, true);
  check("card picture: an archive set with no picture keeps its drawn placeholder, nothing is fetched",
        !holidayPicture && server.totalBodyRequests() == cardBodyMark &&
            std::string(KindPlaceholder::symbolOf(holidayRow.kind)) == "archivebox");

  const auto engine = model.engine();
  // Collects the part counts of Beach's files of 20000 bytes or more. Exactly one is expected, and
  // the bodies fetched must equal its parts: this is how the check knows that one file was fetched
  // and not all four.
  std::vector<std::int64_t> bigParts;
  if (engine) {
    try {
      for (const auto& file : co_await engine->files(beachRow.id, 0, 500))
        if (file.bytes >= 20000) bigParts.push_back(file.totalParts);
    } catch (const std::exception&) {
      // Drops what was gathered before the failure, so that a half-read list cannot pass for the
      // single large file.
      bigParts.clear();
    }
  }
  const bool beachPicture = co_await model.thumbnails()->load(beachRow.id, true);
  const auto image = model.thumbnails()->image(beachRow.id);
  const int fetched = server.totalBodyRequests() - cardBodyMark;
  // Empty when there is no engine or the query fails, and the check then fails. The first number
  // is compared with one kept picture, the second is printed as bytes.
  std::optional<std::pair<std::int64_t, std::int64_t>> cacheUse;
  if (engine) {
    try {
      cacheUse = co_await engine->cardPictureCacheUse();
    } catch (const std::exception&) {
      cacheUse.reset();
    }
  }
  // With an error code passed in, is_directory() reports a failure as false instead of throwing.
  std::error_code error;
  const bool cacheFolder = std::filesystem::is_directory(env_->dataFolder() + "/card-pictures", error);
  const int width = image ? image->width : 0;
  const int height = image ? image->height : 0;
  // The width must be exactly 240, while the height is only printed. The fetch count, the cache
  // entry and the folder on disk are tested together, so a picture that was shown but not kept
  // fails as well.
  check("card picture: the Beach set gets one small picture (one file of it fetched, kept scaled down in the "
        "header-list folder)",
        beachPicture && image && width == 240 && bigParts.size() == 1 && fetched == bigParts.front() && cacheUse &&
            cacheUse->first == 1 && cacheFolder,
        decimal(width) + " x " + decimal(height) + ", " + decimal(fetched) +
            " parts fetched, " + decimal(cacheUse ? cacheUse->second : 0) + " bytes kept");

  // The cases in turn: the round's model has it on; no store, an empty store, and
  // "fetchCardPictures" stored alone all read as off; only together with "cardPicturesChosen" does
  // a stored true count. The caption must not begin with "Off".
  const bool cardSettings = model.settings().fetchCardPictures.peek() && !AppSettings(nullptr, false).fetchCardPictures.peek() &&
                            !lookCardPictures({}) && !lookCardPictures({{"fetchCardPictures", SettingsValue(true)}}) &&
                            lookCardPictures({{"fetchCardPictures", SettingsValue(true)},
                                              {"cardPicturesChosen", SettingsValue(true)}}) &&
                            std::string(AppSettings::cardPicturesCaption).rfind("Off", 0) != 0;
  check(std::string("card picture: the setting \u201c") + "Fetch pictures for cards automatically" +
            "\u201d is off until it is turned on (demo mode turns it on for its made-up pictures)",
        cardSettings, "a copy from before, which has \u201con\u201d stored from the old default, starts with it off once");
  const std::string caption = AppSettings::cardPicturesCaption;
  const std::string captionEnd = "The pictures come from the posts themselves and may show anything.";
  // An ends-with test; the length comes first so that the unsigned subtraction cannot wrap on a
  // shorter caption.
  check("card picture: the caption says where the pictures come from",
        caption.size() >= captionEnd.size() &&
            caption.compare(caption.size() - captionEnd.size(), std::string::npos, captionEnd) == 0);
  const std::string doing = ActivityWords::doing(ConnectionDoing::cardPicture("beach4.png"));
  check("activity panel row for a card picture: " + doing, doing == "Card picture: beach4.png");
  const std::array<double, 3> white{1, 1, 1};
  // White text has the least contrast on the lighter grey, so 0.38 is the worst case and the
  // number shown in the check's name. The darker 0.34 can only give more. The bound of 4.5 to 1 is
  // the WCAG AA minimum for normal text.
  const double onVeil = lookContrast(white, {0.38, 0.38, 0.38});
  check("text over a bright picture: white on the banner's dark veil stays readable (" + fixedDecimal(onVeil, 1) +
            " to 1 at its lightest)",
        onVeil >= 4.5 && lookContrast(white, {0.34, 0.34, 0.34}) >= 4.5);

  // Starts from no marked card, whatever was marked before. Both the "Download is off" check and
  // the first arrow key depend on that.
  if (shelves.focus()) shelves.clearFocus();
  check("cards: with no card marked, Download is off", !MenuMap::canDownload(model) && !model.canOpen());
  // With nothing marked, the first move lands on the "newest" shelf. Two moves down then pass
  // "largest" and reach "pictures", whose only card is Beach.
  shelves.move(ShelvesModel::Move::right);
  // Copied as a string because the next two moves change the focus it is read from.
  const std::string firstShelf = shelves.focus() ? shelves.focus()->shelf : "";
  shelves.move(ShelvesModel::Move::down);
  shelves.move(ShelvesModel::Move::down);
  const auto focused = shelves.focusedRow();
  check("cards: the arrow keys mark a card and move between shelves",
        firstShelf == "newest" && shelves.focus() && shelves.focus()->shelf == "pictures" && focused &&
            focused->id == beachRow.id && MenuMap::canDownload(model) && model.canOpen());

  // Acts on the marked card, so it relies on the arrow keys having ended on Beach. The preview is
  // then allowed to settle before its state is read.
  co_await model.cardSpace();
  co_await model.preview()->settle();
  {
    const auto& state = model.preview()->state();
    const bool shown = state.kind == PreviewModel::State::Kind::picture;
    check("space on a card: the set's first picture is shown over the page",
          shown && state.text == "beach1.png" && state.picture && state.picture->pixelWidth == 96 &&
              model.showPreviewSheet.peek(),
          shown ? "" : CheckText::written(state));
  }
  // Closes the sheet and empties the preview, so that the later Space on Holiday's page is judged
  // by its own result and not by Beach's picture.
  model.showPreviewSheet.set(false);
  model.preview()->clear();

  // Beach is still the marked card, so this queues its four files. An empty id means that nothing
  // was queued.
  const auto cardID = co_await model.cardReturn();
  check("return on a card: the set goes to Downloads, as from the list",
        cardID && model.flash() && model.flash()->rfind("Added to Downloads: ", 0) == 0, lookFlashOrAlert(model, true));
  if (cardID && engine) {
    // Waits for the download to end before Return is pressed again: the second press is meant to
    // meet a set that has already been downloaded.
    const auto cardRow = co_await finishedRow(engine, *cardID);
    co_await model.downloads()->refreshNow();
    check("return on a card: the download finishes, 4 of 4 files",
          cardRow && cardRow->state == DownloadState::done && cardRow->filesDone == 4,
          CheckText::written(cardRow ? std::optional<DownloadState>(cardRow->state) : std::nullopt));
  }
  // The same card once more. This time no id may come back, and the question whether to download
  // again must be pending instead.
  const auto secondID = co_await model.cardReturn();
  check(std::string("return again on that card: nothing is queued, ") + Brand::appName + " asks first",
        !secondID && model.pendingRedownload.peek());
  // Withdraws the question unanswered, so it is not left open during the steps that follow.
  model.pendingRedownload.set(std::nullopt);

  // openCurrent() opens whichever card is marked, so the focus has to move from Beach to Holiday
  // first. The file cards are loaded separately and must be waited for before they are counted.
  shelves.setFocus("completeWithRepair", holidayRow.id);
  model.openCurrent();
  co_await model.waitForSetFiles();
  // The badges are read by position, so their order is part of what is checked. facts() is also
  // given the current time; the badge at position 5 is therefore only required to be non-empty,
  // not to have a fixed text.
  const auto badges = SetBanner::facts(holidayRow, unixSeconds());
  const std::vector<std::string> badgeList(badges.begin(), badges.end());
  check("set page of Holiday: 5 file cards, and the badges read " + CheckText::joined(badgeList, " | "),
        model.openSet() && model.openSet()->id == holidayRow.id && model.setFiles().size() == 5 &&
            !model.setPageAsList.peek() && badges[0].rfind("about ", 0) == 0 && badges[1] == "5 of 5 files" &&
            badges[2] == "100 %" && badges[3] == "Repair files" &&
            badges[4] == PosterParts::parse(testsupport::Demo::poster).name && !badges[5].empty() &&
            !model.showsCards() && MenuMap::canDownload(model));
  {
    // The set page as the window holds it, never on screen: its banner's buttons.
    SetPageView page(model_, model.openSet().value_or(holidayRow));
    page.setAttribute(Qt::WA_DontShowOnScreen);
    // Stays empty when the page has no banner, so the comparison below fails without a null
    // pointer being followed. The comparison also fixes the buttons' order.
    std::vector<std::string> titles;
    if (page.banner())
      for (const auto* button : page.banner()->buttons()->shown()) titles.push_back(button->text().toStdString());
    const bool three = titles == std::vector<std::string>{BannerButtons::downloadTitle, BannerButtons::previewTitle,
                                                          BannerButtons::saveTitle};
    check("set page: one big \u201cDownload\u201d button, with \u201cPreview\u201d and \u201cSave NZB\u2026\u201d "
          "beside it",
          three, three ? "" : CheckText::joined(titles, ", "));
  }

  // Holiday holds only archive and repair files, so the answer must be a sentence saying so, shown
  // in the same sheet that a picture would use.
  co_await model.setPageSpace();
  co_await model.preview()->settle();
  {
    const auto& state = model.preview()->state();
    const bool message = state.kind == PreviewModel::State::Kind::message;
    check("space on a set page with no picture: a sentence, no fetch",
          message && state.text.find("no picture") != std::string::npos && model.showPreviewSheet.peek(),
          message ? "" : CheckText::written(state));
  }
  // Closes the sheet again before Return is tried on the page.
  model.showPreviewSheet.set(false);

  // Picks the first file card, or none when the page is empty; without a selected file, Return
  // would not be asked about a single file.
  model.selectedFileID.set(model.setFiles().empty() ? std::nullopt
                                                    : std::optional<std::int64_t>(model.setFiles().front().id));
  const auto fileID = co_await model.setPageReturn();
  check("return on a selected file card: that one file is queued",
        fileID && model.flash().value_or("").find("holiday.zip.001") != std::string::npos,
        lookFlashOrAlert(model, false));
  // What the file's download ended as is not this check's concern.
  if (fileID) co_await finishedRow(engine, *fileID);
  // Brings the downloads list up to date after the single file, before the step moves on to
  // saving.
  co_await model.downloads()->refreshNow();

  // Written under the round's own root folder, and read back from there below to prove that the
  // path asked for was used.
  const std::string target = env_->root() + "/holiday.nzb";
  const bool saved = co_await model.saveNZB(holidayRow, target);
  NZBCounter counter;
  bool parsed = false;
  // Opened in binary so the parser gets the bytes exactly as written. If the file cannot be
  // opened, parsed stays false and the counts stay out of play.
  if (std::ifstream file{target, std::ios::binary}) {
    const std::string document((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    parsed = counter.parse(document);
  }
  check("save NZB: a well-formed file with the set's 5 files is written where it was asked for",
        saved && parsed && counter.files() == 5 && counter.segments() > 0,
        decimal(counter.files()) + " files, " + decimal(counter.segments()) + " parts");
  // Shows the rule for names: slash and colon each become a hyphen and the space stays, so "a/b:
  // c" gives "a-b- c.nzb". A name of just ".." is replaced by "set.nzb".
  const std::string suggested = nzbFileName(QStringLiteral("a/b: c")).toStdString();
  check("save NZB: the suggested file name is " + suggested,
        suggested == "a-b- c.nzb" && nzbFileName(QStringLiteral("..")) == QStringLiteral("set.nzb"));

  // The search below is judged by the shelves, so the set page has to be closed first and the
  // cards be in view again.
  model.closeSet();
  check("esc and Back: the set page closes and the cards are shown again", !model.openSet() && model.showsCards());

  auto& browser = *model.browser();
  browser.searchText.set("holiday");
  co_await model.searchChanged();
  // The model's search and the shelves finish separately; without this second wait the old four
  // shelves could still be read.
  co_await shelves.settle();
  {
    const auto visible = shelves.visible();
    // The titles are compared first: front() is reached only when exactly one shelf is visible, so
    // an empty list ends the test early.
    const bool results = lookTitles(visible) == std::vector<std::string>{"Results"} &&
                         lookSetIDs(visible.front()->rows) == std::vector<std::int64_t>{holidayRow.id};
    check("cards: a search shows one \u201cResults\u201d shelf", results,
          results ? "" : lookCounts(shelves.shelves()));
  }
  // The text goes before the filter comes on. Left in place, "holiday" together with "pictures
  // only" would match neither set, as Beach fails the one and Holiday the other.
  browser.searchText.set("");
  co_await model.searchChanged();
  browser.kind.set(FileKind::picture);
  co_await model.filtersChanged();
  {
    const auto visible = shelves.visible();
    const bool results = lookTitles(visible) == std::vector<std::string>{"Results"} &&
                         lookSetIDs(visible.front()->rows) == std::vector<std::int64_t>{beachRow.id};
    check("cards: a filter does the same", results, results ? "" : CheckText::joined(lookTitles(visible), ", "));
  }
  // Clears the last condition; with text and kind both empty the "Results" shelf must give way to
  // the usual four.
  browser.kind.set(std::nullopt);
  co_await model.filtersChanged();
  const bool fourBack = shelves.visible().size() == 4;
  check("cards: with the search and filters cleared the four shelves are back", fourBack,
        fourBack ? "" : CheckText::joined(lookTitles(shelves.visible()), ", "));

  if (const auto* picturesAgain = lookShelf(shelves.shelves(), "pictures")) {
    // A copy, because showing everything in the list changes the view and the filter, and the
    // pointer into the shelves might not outlast that.
    const ShelvesModel::Shelf shelf = *picturesAgain;
    co_await model.showAllInList(shelf);
    check("show all on Pictures: the list, filtered to pictures",
          model.showsList() && browser.kind.peek() == FileKind::picture && browser.setCount() == 1);
    // Only the view is switched here. The kind filter that Show All put on is not cleared by this
    // code, so the check below proves that going back to the cards removes it.
    co_await model.setViewMode(GroupViewMode::cards);
    std::vector<std::string> quoted;
    for (const auto& title : lookTitles(shelves.visible())) quoted.push_back("\"" + title + "\"");
    check("show all: Cards leads back to the four shelves, the filter is off again, and Cards is still what the "
          "group remembers",
          model.showsCards() && !browser.kind.peek() && shelves.visible().size() == 4 &&
              model.settings().viewMode(demoRow_.name) == GroupViewMode::cards,
          "shelves: [" + CheckText::joined(quoted, ", ") + "]");
    // Returns the list to ascending names, the order in which Beach is set 0 and Holiday set 1.
    co_await browser.setSort(SetSort::name, true);
  }

  co_await model.select(SidebarItem::home(), false);
  {
    auto& home = *model.home();
    const auto visible = home.visible();
    // The group has only two sets, so its one shelf must hold exactly two rows. The titles are
    // compared before front() is read, which covers a home page without shelves.
    check("home: the newest complete set is on the banner, with a \u201cNewest in \u2026\u201d shelf for the group",
          model.showsHome() && home.banner() && lookTitles(visible) == std::vector<std::string>{"Newest in " + demoGroup} &&
              visible.front()->rows.size() == 2,
          "banner: " + (home.banner() ? home.banner()->name : std::string("none")));
  }

  // Taken beforehand because the counter keeps growing: the check asks for exactly one more
  // request. The sidebar must end on the demo group, not on the Search row that was chosen.
  const std::int64_t findRequests = model.findRequests();
  co_await model.select(SidebarItem::search(), false);
  check("search in the sidebar: goes to the group used last and puts the cursor in its search field",
        model.sidebar() == SidebarItem::ofGroup(demoRow_.id) && model.findRequests() == findRequests + 1);
}

}  // namespace plimsa::ui::SelfCheck
