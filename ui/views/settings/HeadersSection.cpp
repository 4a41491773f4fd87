/*
 * Lays out the fetch amount, the picture and wake switches, in-word search and a line about the
 * library's disk. The controls write straight to the settings, except in-word search, which goes
 * through the model to the engine. The watcher calls draw, which copies the model's state back
 * into the widgets with their signals blocked where a handler would otherwise answer. The disk
 * line is worked out on the work pool and put into its label afterwards.
 */
#include "ui/views/settings/HeadersSection.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QSignalBlocker>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/base/concurrency/Offload.h"
#include "core/base/Brand.h"
#include "core/platform/DiskSpace.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/base/Formatting.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/settings/DemoStandIns.h"
#include "ui/views/ModelWatch.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/ViewTask.h"
#include "ui/views/settings/SettingsWindow.h"
#include "ui/views/settings/SheetColumn.h"

namespace plimsa::ui {

namespace {

// Upper and lower bounds that commit applies on Return; the lower bound for days, 1, stands in
// commit itself.
constexpr std::int64_t daysAtMost = 3650;
constexpr std::int64_t headersAtLeast = 1000;
constexpr std::int64_t headersAtMost = 2305843009213693951;

// The handler keeps a reference to the setting, so the settings must outlive the parent. The box
// starts unchecked here; draw gives it the stored state.
QCheckBox* headerSwitch(const QString& title, Observed<bool>& setting, QWidget* parent) {
  auto* box = new QCheckBox(title, parent);
  QObject::connect(box, &QCheckBox::toggled, parent, [&setting](bool on) { setting.set(on); });
  return box;
}

// The disk's free room and the library's size are asked on the work pool, not the window's
// thread: a sleeping drive or a lost share may take seconds to answer.
Task<void> showLibraryLine(QPointer<QLabel> label, std::optional<std::string> folder, asio::any_io_executor work) {
  // The folder moves into the job, so nothing on the pool depends on the section or its widgets.
  const auto line = co_await Offload::run(
      [folder = std::move(folder)](const Offload::CancelCheck&) { return HeadersSection::libraryLine(folder); }, {},
      std::move(work));
  // The label may have been destroyed during the wait. Without a line it is hidden and takes no
  // room.
  if (!label) co_return;
  label->setText(qt(line.value_or("")));
  label->setVisible(line.has_value());
}

}  // namespace

std::string HeadersSection::helpSentence(const AppModel& model) {
  return "This is what Update fetches the first time for a group: " + fetchAmountText(model.settings().defaultFetch()) +
         ". The small arrow on the Update button chooses another amount for one group; " + Brand::appName +
         " remembers it for that group.";
}

// Runs on a pool thread, so it must not touch widgets or the model; the folder is its only input.
std::optional<std::string> HeadersSection::libraryLine(const std::optional<std::string>& folder) {
  if (!folder) return std::nullopt;
  // The self-check's stand-in disk where it has one, as the engine's checks of room take it.
  auto disk = DemoStandIns::disk(*folder);
  if (!disk) disk = DiskSpace::of(*folder);
  if (!disk) return std::nullopt;
  std::error_code error;
  const auto size = std::filesystem::file_size(*folder + "/plimsa.sqlite", error);
  // A database that is missing or cannot be read counts as 0 bytes, so a folder chosen before
  // anything is stored still gets its line.
  const std::int64_t bytes = error ? 0 : static_cast<std::int64_t>(size);
  return "The library is on \u201C" + (disk->name.empty() ? std::string(DiskSpace::unnamed) : disk->name) +
         "\u201D: " + diskSizeText(disk->free) + " free; the header list takes " + diskSizeText(bytes) + ".";
}

HeadersSection::HeadersSection(SettingsWindow& window, QWidget* parent) : QWidget(parent), window_(window) {
  const auto& model = window.model();
  AppSettings& settings = model->settings();
  auto* form = new QFormLayout(this);
  form->setContentsMargins(0, 0, 0, 0);
  kind_ = new QComboBox(this);
  kind_->setObjectName(QStringLiteral("fetchKind"));
  kind_->addItem(QStringLiteral("The last days"), QStringLiteral("days"));
  kind_->addItem(QStringLiteral("The newest headers"), QStringLiteral("newest"));
  kind_->addItem(QStringLiteral("Everything the server has"), QStringLiteral("all"));
  // What is stored is the item's data, such as "newest", not its position. The order of the items
  // still matters, since draw picks them by index 0, 1 and 2.
  connect(kind_, &QComboBox::currentIndexChanged, this, [this, &settings](int index) {
    settings.fetchKind.set(kind_->itemData(index).toString().toStdString());
  });
  form->addRow(QStringLiteral("A first Update fetches"), kind_);
  // Makes one number field in a row widget of its own and returns that widget, so that draw can
  // show or hide the field together with its label. Return commits with the bounds applied, while
  // finishing the edit commits without them.
  const auto numberRow = [this, form](const char* title, QLineEdit*& field, int width) {
    auto* row = new QWidget(this);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    field = new QLineEdit(row);
    field->setObjectName(QString::fromUtf8(title));
    field->setFixedWidth(width);
    field->setAlignment(Qt::AlignRight);
    line->addWidget(field);
    line->addStretch(1);
    QLineEdit* typed = field;
    connect(field, &QLineEdit::returnPressed, this, [this, typed] { commit(typed, true); });
    connect(field, &QLineEdit::editingFinished, this, [this, typed] { commit(typed, false); });
    form->addRow(QString::fromUtf8(title), row);
    return row;
  };
  daysRow_ = numberRow("Days", days_, 90);
  countRow_ = numberRow("Headers", count_, 130);
  help_ = noteLabel({}, this);
  help_->setObjectName(QStringLiteral("fetchHelp"));
  form->addRow(help_);
  preview_ = headerSwitch(QStringLiteral("Show a picture as soon as it is selected (otherwise press Space)"),
                    settings.autoPreview, this);
  form->addRow(preview_);
  cards_ = headerSwitch(QString::fromUtf8(AppSettings::cardPicturesTitle), settings.fetchCardPictures, this);
  form->addRow(cards_);
  form->addRow(noteLabel(QString::fromUtf8(AppSettings::cardPicturesCaption), this));
  awake_ = headerSwitch(QStringLiteral("Keep the computer awake during long header fetches"), settings.keepAwakeDuringFetch,
                  this);
  form->addRow(awake_);
  form->addRow(noteLabel(QStringLiteral("Only during fetches of more than 200,000 headers. Closing the lid still puts "
                                        "the computer to sleep; the fetch goes on after it wakes. Turned off, a running "
                                        "fetch lets the computer sleep at once."),
                         this));
  // Not made by headerSwitch, because no setting stands behind it: the state belongs to the engine
  // and a click has to go through inWordChanged.
  inWord_ = new QCheckBox(QStringLiteral("Search inside words (\u201Choliday\u201D finds \u201CMyHoliday2010.jpg\u201D)"), this);
  inWord_->setObjectName(QStringLiteral("inWord"));
  connect(inWord_, &QCheckBox::toggled, this, [this](bool on) { inWordChanged(on); });
  form->addRow(inWord_);
  inWordNote_ = noteLabel({}, this);
  form->addRow(inWordNote_);
  library_ = noteLabel({}, this);
  library_->setObjectName(QStringLiteral("libraryLine"));
  form->addRow(library_);

  // The switch shows the engine's state, read once as the section appears.
  startTask(*model, model->loadInWordSearch());
  // Comes after every widget is made, since draw reaches into all the rows.
  watcher_ = watchModel(model, [this](AppModel& m) { draw(m); });
}

// Any kind other than "newest" or "all" is treated as days. So "newest" selects index 1 and shows
// Headers, "all" selects index 2 and hides both number rows, and an unknown word selects index 0
// and shows Days.
void HeadersSection::draw(AppModel& model) {
  const AppSettings& settings = model.settings();
  const std::string& kind = settings.fetchKind.get();
  {
    // Without the block, selecting the item would run the handler and write the setting back; an
    // unknown kind would be replaced by "days" merely by being drawn.
    const QSignalBlocker quiet(kind_);
    kind_->setCurrentIndex(kind == "newest" ? 1 : kind == "all" ? 2 : 0);
  }
  // The whole row, its label with it: a label left standing under another row reads as an orphan.
  auto* form = static_cast<QFormLayout*>(layout());
  form->setRowVisible(daysRow_, kind == "days" || (kind != "newest" && kind != "all"));
  form->setRowVisible(countRow_, kind == "newest");
  // Days are shown without group separators, so 3650 stays "3650"; the header count uses the
  // default locale and may read "1,000,000".
  QLocale plain;
  plain.setNumberOptions(QLocale::OmitGroupSeparator);
  // A field with the focus is left alone, so a redraw caused by another setting does not wipe out
  // a half-typed number.
  if (!days_->hasFocus()) days_->setText(plain.toString(static_cast<qlonglong>(settings.daysToFetch.get())));
  if (!count_->hasFocus()) count_->setText(QLocale().toString(static_cast<qlonglong>(settings.fetchCount.get())));
  help_->setText(qt(helpSentence(model)));
  // The block matters most for in-word search, where an unblocked change would send a request to
  // the engine on a mere redraw.
  const auto set = [](QCheckBox* box, bool on) {
    const QSignalBlocker quiet(box);
    box->setChecked(on);
  };
  set(preview_, settings.autoPreview.get());
  set(cards_, settings.fetchCardPictures.get());
  set(awake_, settings.keepAwakeDuringFetch.get());
  set(inWord_, model.inWordOn());
  inWordNote_->setText(model.inWordOn() && !model.inWordReady()
                           ? QStringLiteral("The stored headers are being added to the search; until then searches "
                                            "match whole words.")
                           : QStringLiteral("Makes the library larger. Words of one or two letters match the start of "
                                            "a word, as before."));
  // Every draw asks again, so a changed data folder gets a new line. The coroutine is spawned on
  // the main executor, where the label may be touched; only the disk work goes to the pool.
  asio::co_spawn(model.runtime().main,
                 showLibraryLine(QPointer<QLabel>(library_), settings.dataFolder.get(), model.runtime().work),
                 asio::detached);
}

// Takes the text of either number field into its setting. Text that does not parse leaves the
// setting alone, and the final draw puts the stored number back in its place.
void HeadersSection::commit(QLineEdit* field, bool clamp) {
  AppSettings& settings = window_.model()->settings();
  Observed<std::int64_t>& setting = field == days_ ? settings.daysToFetch : settings.fetchCount;
  bool ok = false;
  const QString text = field->text().trimmed();
  qlonglong typed = QLocale().toLongLong(text, &ok);
  // Second try with the group separators removed: where the comma groups digits, "10,00" is
  // refused by the locale for its misplaced comma, then read as 1000.
  if (!ok) typed = QLocale::c().toLongLong(QString(text).remove(QLocale().groupSeparator()), &ok);
  // Text that is no whole number is not taken.
  if (ok) setting.set(typed);
  if (clamp) {
    const std::int64_t low = field == days_ ? 1 : headersAtLeast;
    const std::int64_t high = field == days_ ? daysAtMost : headersAtMost;
    // With 5000 in Days, held is 3650; with 12 in Headers, it is 1000. A number already within the
    // bounds is not set a second time.
    const std::int64_t held = std::clamp<std::int64_t>(setting.peek(), low, high);
    if (held != setting.peek()) setting.set(held);
  }
  // Must come before draw, which skips a field that has the focus.
  field->clearFocus();
  draw(*window_.model());
}

void HeadersSection::inWordChanged(bool on) {
  const auto& model = window_.model();
  // The switch follows what the engine holds once it has been read back, never the click.
  {
    // Puts the box back without running this handler again. Switching on from off, the box returns
    // to unchecked and becomes checked when a later draw finds inWordOn true.
    const QSignalBlocker quiet(inWord_);
    inWord_->setChecked(model->inWordOn());
  }
  startTask(*model, model->setInWordSearch(on));
}

}  // namespace plimsa::ui
