#include "ui/platform/FileChoosers.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QMimeDatabase>
#include <QMimeType>
#include <QScreen>

#include <algorithm>
#include <filesystem>

#include "core/base/Brand.h"
#include "ui/model/base/ShownText.h"
#include "core/base/concurrency/Offload.h"
#include "ui/platform/DialogWait.h"
#include "ui/platform/RealHome.h"

namespace plimsa::ui::FileChoosers {

namespace {

// Only the main thread opens choosers; no lock is needed.
std::optional<std::string>& lastFolder() {
  static std::optional<std::string> folder;
  return folder;
}

}  // namespace

Task<std::string> startingFolder(std::optional<std::string> given, asio::any_io_executor work) {
  if (given && !given->empty()) co_return *given;
  // A folder gone since (a removed stick, a renamed folder) would leave the dialog in the
  // working folder.
  if (const auto last = lastFolder(); last && work) {
    const bool there = co_await Offload::run(
        [last](const Offload::CancelCheck&) {
          std::error_code error;
          return std::filesystem::is_directory(*last, error);
        },
        {}, work);
    if (there) co_return *last;
  }
  co_return RealHome::path();
}

void rememberFolder(const std::string& folder) {
  if (!folder.empty()) lastFolder() = folder;
}

namespace {

// The room a title bar gives its buttons and edges beside the title, in points.
constexpr int titleBarRoom = 160;

// The dialog made wide enough that the desktop can show its whole title, which carries the
// message, within the screen's room: at Qt's own width a long message was cut in the title bar.
void wideForTitle(QFileDialog* dialog) {
  const int wanted = QFontMetrics(QApplication::font()).horizontalAdvance(dialog->windowTitle()) + titleBarRoom;
  int width = std::max(dialog->sizeHint().width(), wanted);
  if (const QScreen* screen = dialog->screen()) width = std::min(width, screen->availableGeometry().width());
  dialog->resize(std::max(dialog->width(), width), dialog->sizeHint().height());
}

}  // namespace

Task<std::optional<std::string>> chooseFolder(QWidget* parent, std::string message,
                                              std::optional<std::string> startingAt, asio::any_io_executor work) {
  const std::string start = co_await startingFolder(std::move(startingAt), std::move(work));
  auto* dialog = new QFileDialog(parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  // The desktop's dialog has no place for a message; its title carries it, with the names
  // from outside it holds made safe to show.
  dialog->setWindowTitle(QString::fromStdString(ShownText::line(message)));
  wideForTitle(dialog);
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly, true);
  dialog->setLabelText(QFileDialog::Accept, QString::fromUtf8(chooseButton));
  dialog->setDirectory(QString::fromStdString(start));
  co_return co_await openAndWait<std::optional<std::string>>(
      dialog,
      [](QFileDialog& d, int result) -> std::optional<std::string> {
        const auto chosen = d.selectedFiles();
        if (result != QDialog::Accepted || chosen.isEmpty()) return std::nullopt;
        rememberFolder(chosen.front().toStdString());
        return chosen.front().toStdString();
      },
      std::nullopt);
}

Task<std::optional<std::string>> chooseTextFile(QWidget* parent, std::string message, asio::any_io_executor work) {
  const std::string start = co_await startingFolder(std::nullopt, std::move(work));
  auto* dialog = new QFileDialog(parent);
  dialog->setObjectName(QStringLiteral("textFileChooser"));
  dialog->setWindowTitle(QString::fromStdString(message));
  wideForTitle(dialog);
  dialog->setFileMode(QFileDialog::ExistingFile);
  // Any name is allowed: a list of passwords is often saved without an extension.
  dialog->setNameFilters({QStringLiteral("Text files (*.txt)"), QStringLiteral("All files (*)")});
  dialog->setLabelText(QFileDialog::Accept, QString::fromUtf8(openButton));
  dialog->setDirectory(QString::fromStdString(start));
  co_return co_await openAndWait<std::optional<std::string>>(
      dialog,
      [](QFileDialog& d, int result) -> std::optional<std::string> {
        const auto files = d.selectedFiles();
        if (result != QDialog::Accepted || files.isEmpty() || files.front().isEmpty()) return std::nullopt;
        const std::string file = files.front().toStdString();
        rememberFolder(std::filesystem::path(file).parent_path().string());
        return file;
      },
      std::nullopt);
}

std::vector<std::string> nzbFilters() {
  QString globs = QStringLiteral("*.nzb");
  for (const auto& glob : QMimeDatabase().mimeTypeForName(QStringLiteral("application/gzip")).globPatterns()) {
    globs += QLatin1Char(' ') + glob;
  }
  // A gzip file may carry any name; the import reads what it holds and says when it is no NZB.
  return {"NZB files (" + globs.toStdString() + ")", "All files (*)"};
}

Task<std::vector<std::string>> chooseNZBFiles(QWidget* parent, asio::any_io_executor work) {
  const std::string start = co_await startingFolder(std::nullopt, std::move(work));
  auto* dialog = new QFileDialog(parent);
  dialog->setWindowTitle(QString::fromUtf8(nzbMessage));
  dialog->setFileMode(QFileDialog::ExistingFiles);
  dialog->setLabelText(QFileDialog::Accept, QString::fromUtf8(openButton));
  QStringList filters;
  for (const auto& filter : nzbFilters()) filters << QString::fromStdString(filter);
  dialog->setNameFilters(filters);
  dialog->setDirectory(QString::fromStdString(start));
  co_return co_await openAndWait<std::vector<std::string>>(
      dialog,
      [](QFileDialog& d, int result) {
        std::vector<std::string> files;
        if (result != QDialog::Accepted) return files;
        for (const auto& file : d.selectedFiles()) files.push_back(file.toStdString());
        if (!files.empty()) rememberFolder(std::filesystem::path(files.front()).parent_path().string());
        return files;
      },
      std::vector<std::string>{});
}

std::string newDownloadFolderMessage() {
  return std::string("Choose the place for a folder named \u201C") + Brand::appName +
         "\u201D. Downloads go into that folder. It is made when you press Start.";
}

std::string newDownloadFolder(const std::string& chosen) {
  std::string trimmed = chosen;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  if (std::filesystem::path(trimmed).filename() == Brand::appName) return trimmed;
  return (std::filesystem::path(trimmed) / Brand::appName).string();
}

Task<std::optional<std::string>> chooseNewDownloadFolder(FolderChooser choose) {
  const auto chosen = co_await choose(newDownloadFolderMessage());
  if (!chosen) co_return std::nullopt;
  co_return newDownloadFolder(*chosen);
}

}  // namespace plimsa::ui::FileChoosers
