/*
 * Builds two form rows, one for the download folder and one for the header list, and keeps their
 * texts, tooltips and buttons in step with the model's settings through draw, which the watcher
 * runs. A press on either button leads to choose, which waits for the window's folder chooser and
 * writes the answer into the settings. The labels are not touched there: the new path reaches them
 * through the watcher.
 */
#include "ui/views/settings/FoldersSection.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include "core/base/Brand.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/settings/DemoEnvironment.h"
#include "ui/model/settings/DemoStandIns.h"
#include "ui/views/ModelWatch.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/ViewTask.h"
#include "ui/views/settings/SettingsWindow.h"
#include "ui/views/settings/SheetColumn.h"

namespace plimsa::ui {

namespace {

// Elision cuts the middle, so both the start of the path and its last folder stay readable; the
// label's own font decides how much fits.
QString shownFolder(const QLabel& label, const std::optional<std::string>& folder) {
  if (!folder) return QString::fromUtf8(FoldersSection::notChosen);
  // The settings window's least width holds the title, this and the button side by side.
  return elided(qt(DemoStandIns::path(*folder)), label.fontMetrics(), Qt::ElideMiddle, 320);
}

}  // namespace

std::string FoldersSection::dataMessage() {
  return std::string("Choose the folder where ") + Brand::appName + " keeps its list of headers.";
}

FoldersSection::FoldersSection(SettingsWindow& window, QWidget* parent) : QWidget(parent), window_(window) {
  auto* form = new QFormLayout(this);
  form->setContentsMargins(0, 0, 0, 0);
  // The label and button come in as references to the members, so each call fills in a pair that
  // the connects and draw below then use.
  const auto row = [this, form](const char* title, QLabel*& path, QPushButton*& button, const char* name) {
    auto* line = new QHBoxLayout;
    path = wrappingLabel({}, this);
    path->setWordWrap(false);
    path->setObjectName(QString::fromUtf8(name));
    button = new QPushButton(QStringLiteral("Choose\u2026"), this);
    button->setObjectName(QString::fromUtf8(name) + QStringLiteral("Choose"));
    line->addWidget(path, 1);
    line->addWidget(button);
    form->addRow(QString::fromUtf8(title), line);
  };
  row("Downloads", downloads_, chooseDownloads_, "downloads");
  row("Header list", data_, chooseData_, "data");
  form->addRow(noteLabel(QStringLiteral("The header list is a database with group names, subjects and file names. It "
                                        "stays in the folder shown here."),
                         this));
  connect(chooseDownloads_, &QPushButton::clicked, this, [this] { chooseDownloads(); });
  connect(chooseData_, &QPushButton::clicked, this, [this] { chooseData(); });
  const auto& model = window.model();
  // Started last, because draw uses all four widgets that the rows have just made.
  watcher_ = watchModel(model, [this](AppModel& m) { draw(m); });
}

void FoldersSection::draw(AppModel& model) {
  const AppSettings& settings = model.settings();
  downloads_->setText(shownFolder(*downloads_, settings.downloadFolder.get()));
  data_->setText(shownFolder(*data_, settings.dataFolder.get()));
  // The label may be shortened, so the tooltip carries the full path; an unset folder gives it an
  // empty text.
  downloads_->setToolTip(plainToolTip(qt(settings.downloadFolder.get().value_or(""))));
  data_->setToolTip(plainToolTip(qt(settings.dataFolder.get().value_or(""))));
  const auto& demo = model.demo();
  // Without a demo both buttons work. With a demo that is not the sample, only Downloads can be
  // chosen; with the sample, neither.
  chooseDownloads_->setEnabled(!(demo && demo->isSample()));
  chooseData_->setEnabled(!demo);
}

void FoldersSection::chooseDownloads() { choose(true); }

void FoldersSection::chooseData() { choose(false); }

void FoldersSection::choose(bool downloads) {
  const auto& model = window_.model();
  AppSettings& settings = model->settings();
  auto& folder = downloads ? settings.downloadFolder : settings.dataFolder;
  auto asking = window_.chooseFolder(downloads ? downloadMessage : dataMessage(), folder.peek());
  // The lambda captures nothing: a coroutine keeps its parameters until it ends, but captures
  // would die with the temporary lambda at the first wait.
  startTask(*model, [](QPointer<FoldersSection> self, std::shared_ptr<AppModel> model, bool downloads,
                       Task<std::optional<std::string>> asking) -> Task<void> {
    const auto chosen = co_await std::move(asking);
    // The section may be gone by the time the chooser answers, and an empty answer leaves the
    // setting as it was.
    if (!self || !chosen) co_return;
    AppSettings& settings = model->settings();
    if (downloads) {
      // Downloads added from now on go there, so it is kept at once.
      settings.downloadFolder.set(*chosen);
      settings.save();
    } else {
      // The engine keeps its library there: the apply bar puts the folder in use.
      settings.dataFolder.set(*chosen);
    }
  }(QPointer<FoldersSection>(this), model, downloads, std::move(asking)));
}

}  // namespace plimsa::ui
