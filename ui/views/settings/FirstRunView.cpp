/*
 * Collects the two folders the program needs before its first start and hands them to the model.
 * Each folder button goes through choose, which waits for the chooser, stores the path and calls
 * draw, and draw decides whether Start can be pressed. The server line is separate: follow
 * rewrites it when the model watcher calls, and it has no say over Start. The sheet itself creates
 * no folder; start passes both paths to the model.
 */
#include "ui/views/text/ElidedLabel.h"
#include "ui/views/ModelWatch.h"
#include "ui/views/settings/FirstRunView.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdlib>

#include "core/base/Brand.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/app/session/SampleWords.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/settings/DemoStandIns.h"
#include "ui/platform/FileChoosers.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/sheets/SheetHeight.h"
#include "ui/views/ViewTask.h"
#include "ui/views/look/Palette.h"
#include "ui/views/settings/FoldersSection.h"
#include "ui/views/settings/ServersSection.h"
#include "ui/views/settings/SheetColumn.h"

namespace plimsa::ui {

namespace {

constexpr const char* firstRunNotChosen = "Not chosen yet";

// A folder's path: on two lines at most, shortened in the middle where they are too few,
// so that both its start (the disk) and its end (the folder's own name) stay in view.
ElidedLabel* firstRunPath(QWidget* parent) {
  auto* label = new ElidedLabel(parent, Qt::ElideMiddle);
  label->setMostLines(2);
  return label;
}

}  // namespace

// Only absolute paths count; an unset, empty or relative XDG_DATA_HOME falls through to HOME. With
// XDG_DATA_HOME=/data the result is /data/veldrian; without it, HOME=/home/user gives
// /home/user/.local/share/veldrian. When neither is usable there is no default, and the user has
// to choose a folder before Start is enabled.
std::optional<std::string> FirstRunView::defaultDataFolder() {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome && dataHome[0] == '/') return std::string(dataHome) + "/veldrian";
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') return std::nullopt;
  return std::string(home) + "/.local/share/veldrian";
}

// A missing main server changes only this sentence. The first run can be completed without one.
std::string FirstRunView::serverLine(const AppModel& model) {
  const auto main = model.settings().mainServer();
  if (!main) return "No news server is set up yet. Add one in Settings, under Servers.";
  return std::string(Brand::appName) + " connects to the news server " + main->name + " (" + DemoStandIns::address(*main) + ").";
}

FirstRunView::FirstRunView(std::shared_ptr<AppModel> model, std::function<void()> quit, QWidget* parent)
    : QDialog(parent), model_(std::move(model)), quit_(std::move(quit)), data_(defaultDataFolder()) {
  setObjectName(QStringLiteral("FirstRunView"));
  // Every folder question in choose goes through this function, which opens the chooser over this
  // sheet.
  chooseFolder = [this](std::string message) {
    return FileChoosers::chooseFolder(this, std::move(message), std::nullopt, model_->runtime().work);
  };
  setFixedWidth(560);
  // A long path takes a second line, and the sentences under it their lines: the sheet grows.
  SheetHeight::keep(this);
  auto* column = sheetColumn(this, 22, 16, qt(std::string("Welcome to ") + Brand::appName), 1.4);
  column->addWidget(
      noteLabel(qt(std::string(Brand::appName) + " needs two folders. Nothing is created until you press Start."), this));

  auto* downloads = new QGroupBox(QStringLiteral("1. Where downloads go"), this);
  auto* downloadColumn = new QVBoxLayout(downloads);
  downloadColumn->setContentsMargins(6, 6, 6, 6);
  downloadColumn->setSpacing(8);
  downloadPath_ = firstRunPath(downloads);
  downloadPath_->setObjectName(QStringLiteral("downloadPath"));
  downloadColumn->addWidget(downloadPath_);
  auto* downloadButtons = new QHBoxLayout;
  auto* newFolder =
      new QPushButton(qt(std::string("Choose a place for a \u201C") + Brand::appName + "\u201D folder\u2026"), downloads);
  newFolder->setAutoDefault(false);
  connect(newFolder, &QPushButton::clicked, this, [this] { chooseNewDownloads(); });
  auto* existing = new QPushButton(QStringLiteral("Use an existing folder\u2026"), downloads);
  existing->setAutoDefault(false);
  connect(existing, &QPushButton::clicked, this, [this] { chooseExistingDownloads(); });
  downloadButtons->addWidget(newFolder);
  downloadButtons->addWidget(existing);
  downloadButtons->addStretch(1);
  downloadColumn->addLayout(downloadButtons);
  column->addWidget(downloads);

  auto* library = new QGroupBox(qt(std::string("2. Where ") + Brand::appName + " keeps its list of headers"), this);
  auto* libraryColumn = new QVBoxLayout(library);
  libraryColumn->setContentsMargins(6, 6, 6, 6);
  libraryColumn->setSpacing(8);
  dataPath_ = firstRunPath(library);
  dataPath_->setObjectName(QStringLiteral("dataPath"));
  libraryColumn->addWidget(dataPath_);
  libraryColumn->addWidget(noteLabel(QStringLiteral("This is a database with group names, subjects and file names. It "
                                                    "can grow large, so choose a disk with room to spare."),
                                     library));
  auto* other = new QPushButton(QStringLiteral("Choose another folder\u2026"), library);
  other->setAutoDefault(false);
  connect(other, &QPushButton::clicked, this, [this] { chooseData(); });
  libraryColumn->addWidget(other, 0, Qt::AlignLeft);
  column->addWidget(library);

  server_ = noteLabel({}, this);
  server_->setObjectName(QStringLiteral("serverLine"));
  column->addWidget(server_);
  // sampleOffer may return no layout, and then nothing is added between the server line and the
  // buttons.
  if (auto* offer = ServersSection::sampleOffer(*model_, this)) column->addLayout(offer);
  auto* bottom = new QHBoxLayout;
  auto* quitButton = new QPushButton(QStringLiteral("Quit"), this);
  quitButton->setAutoDefault(false);
  connect(quitButton, &QPushButton::clicked, this, [this] {
    // Calling an empty std::function would throw, so without a quit handler the button does
    // nothing.
    if (quit_) quit_();
  });
  startButton_ = new QPushButton(QStringLiteral("Start"), this);
  startButton_->setObjectName(QStringLiteral("start"));
  startButton_->setDefault(true);
  connect(startButton_, &QPushButton::clicked, this, [this] { start(); });
  bottom->addWidget(quitButton);
  bottom->addStretch(1);
  bottom->addWidget(startButton_);
  column->addLayout(bottom);
  // draw needs both path labels and the Start button, so it comes after all of them are built. It
  // also shows the default data folder from the start.
  draw();
  watcher_ = watchModel(model_, [this](AppModel& m) { follow(m); });
}

// Watching stops before the members and child widgets are destroyed, so follow cannot reach a
// label that is going away.
FirstRunView::~FirstRunView() { watcher_.stop(); }

void FirstRunView::follow(AppModel& model) { server_->setText(qt(serverLine(model))); }

// Shows the stored paths through DemoStandIns::path, while download_ and data_ keep the real ones
// that start passes on. When the sheet opens with a default data folder, data_ is set and
// download_ is empty, so Start stays off until a download folder is chosen.
void FirstRunView::draw() {
  downloadPath_->setText(download_ ? qt(DemoStandIns::path(*download_)) : QString::fromUtf8(firstRunNotChosen));
  downloadPath_->setTone(download_ ? ElidedLabel::Tone::primary : ElidedLabel::Tone::secondary);
  dataPath_->setText(data_ ? qt(DemoStandIns::path(*data_)) : QString::fromUtf8(firstRunNotChosen));
  startButton_->setEnabled(download_ && data_);
}

// forDownloads picks the member that receives the path, and newFolder says whether the path is a
// place for a new folder or the folder itself. The data folder is taken as chosen, like an
// existing download folder.
void FirstRunView::choose(std::string message, bool forDownloads, bool newFolder) {
  // The chooser's task is created here, while the sheet surely exists, and moved into the
  // coroutine. From then on the coroutine knows the sheet only through the QPointer.
  startTask(*model_, [](QPointer<FirstRunView> self, Task<std::optional<std::string>> asking, bool forDownloads,
                        bool newFolder) -> Task<void> {
    auto chosen = co_await std::move(asking);
    // A cancelled chooser leaves the earlier choice, or the default, in place.
    if (!self || !chosen) co_return;
    // A new download folder is named after the program, unless the chosen one already is.
    if (newFolder) chosen = FileChoosers::newDownloadFolder(*chosen);
    (forDownloads ? self->download_ : self->data_) = std::move(chosen);
    self->draw();
  }(QPointer<FirstRunView>(this), chooseFolder(std::move(message)), forDownloads, newFolder));
}

void FirstRunView::chooseNewDownloads() { choose(FileChoosers::newDownloadFolderMessage(), true, true); }

void FirstRunView::chooseExistingDownloads() { choose(FoldersSection::downloadMessage, true, false); }

void FirstRunView::chooseData() { choose(FoldersSection::dataMessage(), false, false); }

void FirstRunView::start() {
  // Start is disabled while a folder is missing, but the check stays here too, since both
  // optionals are dereferenced below and that is undefined for an empty one.
  if (!download_ || !data_) return;
  // Making the folders, closing the sheet and any failure are the model's.
  startTask(*model_, model_->completeFirstRun(*download_, *data_));
}

}  // namespace plimsa::ui
