/*
 * Shows one line about the current model and hands closing and file drops to the hooks given at
 * construction. showModel() may be called again for another model: it stops the old watcher, makes
 * a new label and starts a watcher that fills it.
 */
#include "ui/shell/MainWindow.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QUrl>

#include "ui/model/app/AppModel.h"

namespace plimsa::ui {

MainWindow::MainWindow(Hooks hooks) : hooks_(std::move(hooks)) {
  setObjectName(QStringLiteral("main"));
  resize(defaultWidth, defaultHeight);
  setAcceptDrops(true);
}

MainWindow::~MainWindow() { watcher_.stop(); }

void MainWindow::showModel(const std::shared_ptr<AppModel>& model, const std::string& title) {
  // The old callback writes through placeholder_, so it is stopped before that pointer changes.
  watcher_.stop();
  setWindowTitle(QString::fromStdString(title));
  placeholder_ = new QLabel(this);
  placeholder_->setAlignment(Qt::AlignCenter);
  placeholder_->setWordWrap(true);
  placeholder_->setMargin(40);
  // The main window owns its central widget, so placeholder_ is never deleted here.
  setCentralWidget(placeholder_);
  if (!model) return;
  watcher_ = Watcher::start(model->runtime().main, std::weak_ptr<AppModel>(model), [this](AppModel& m) {
    std::string line;
    // The order is the priority: a pending first run hides a start problem, which in turn hides
    // the opening line.
    if (m.showFirstRun.get()) {
      line = AppModel::chooseFoldersProblem;
    } else if (const auto& problem = m.startProblem()) {
      line = *problem;
    } else if (m.opening()) {
      line = "Opening the library\u2026";
    } else {
      line = m.doorSentence();
    }
    placeholder_->setText(QString::fromStdString(line));
  });
}

QString MainWindow::placeholderText() const { return placeholder_ ? placeholder_->text() : QString(); }

void MainWindow::bringToFront() {
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The quit path decides; the window stays until it ends the program.
  event->ignore();
  if (hooks_.close) hooks_.close();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  // Qt delivers no drop unless the drag was accepted here.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
  std::vector<std::string> paths;
  for (const auto& url : event->mimeData()->urls()) {
    // Web links also pass the check on entry; a drop with no local file calls no hook.
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  }
  if (!paths.empty() && hooks_.dropped) hooks_.dropped(std::move(paths));
  event->acceptProposedAction();
}

}  // namespace plimsa::ui
