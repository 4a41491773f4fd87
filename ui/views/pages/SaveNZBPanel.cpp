#include "ui/views/pages/SaveNZBPanel.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QTextBoundaryFinder>

#include <vector>

#include "ui/model/app/AppModel.h"
#include "ui/model/base/ShownText.h"
#include "ui/platform/DialogWait.h"
#include "ui/views/sheets/DialogAsker.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/sheets/SheetCounter.h"
#include "ui/views/ViewTask.h"

namespace plimsa::ui {
namespace {

// The text cut into user-perceived characters, so a CR LF pair or a letter with its
// combining marks is one.
std::vector<QString> nzbGraphemes(const QString& text) {
  std::vector<QString> out;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype start = 0;
  while (finder.toNextBoundary() != -1) {
    const qsizetype end = finder.position();
    if (end > start) out.push_back(text.mid(start, end - start));
    start = end;
  }
  return out;
}

char32_t nzbFirstScalar(const QString& grapheme) { return grapheme.isEmpty() ? 0 : grapheme.toUcs4().front(); }

// A character is taken by its first scalar: "/" with a combining mark on it is still a
// slash to the file system, which reads scalars, not characters.
bool nzbUnsafe(const QString& grapheme) {
  const char32_t first = nzbFirstScalar(grapheme);
  return first == U'/' || first == U':' || first == 0 || ShownText::isLineBreak(first);
}

// The tab and the space separators; line breaks stay.
bool nzbTrimmed(const QString& grapheme) {
  const auto scalars = grapheme.toUcs4();
  if (scalars.isEmpty()) return false;
  const char32_t first = scalars.front();
  return first == U'\t' || QChar::category(first) == QChar::Separator_Space;
}

// The character without what draws nothing yet can hide or reorder a name (bidirectional
// overrides and marks, other format characters, controls): the file manager would show the
// name reversed or with parts hidden, as no shown text of the program is.
QString nzbVisible(const QString& grapheme) {
  QString kept;
  for (const char32_t scalar : grapheme.toUcs4()) {
    if (!ShownText::isHidden(scalar)) kept += QString::fromUcs4(&scalar, 1);
  }
  return kept;
}

}  // namespace

QString nzbFileName(const QString& setName) {
  std::vector<QString> chars;
  for (auto& grapheme : nzbGraphemes(setName)) {
    if (nzbUnsafe(grapheme)) {
      chars.push_back(QStringLiteral("-"));
    } else if (QString kept = nzbVisible(grapheme); !kept.isEmpty()) {
      chars.push_back(std::move(kept));
    }
  }
  std::size_t begin = 0;
  std::size_t end = chars.size();
  while (begin < end && nzbTrimmed(chars[begin])) ++begin;
  while (end > begin && nzbTrimmed(chars[end - 1])) --end;
  // Nor does a dot with a mark on it keep the name from being hidden.
  while (begin < end && nzbFirstScalar(chars[begin]) == U'.') ++begin;
  if (begin == end) return QStringLiteral("set.nzb");
  end = std::min(end, begin + static_cast<std::size_t>(SaveNZBPanel::longestName));
  QString name;
  for (std::size_t i = begin; i < end; ++i) name += chars[i];
  return name + QStringLiteral(".nzb");
}

namespace SaveNZBPanel {

QString message(const std::string& setName) {
  return QStringLiteral("Save an NZB file of \u201C") + qt(setName) +
         QStringLiteral("\u201D. Another news program can download the set from it.");
}

QString withNZBEnding(const QString& chosen) {
  if (QFileInfo(chosen).suffix().toLower() == QStringLiteral("nzb")) return chosen;
  return chosen + QStringLiteral(".nzb");
}

QString replaceQuestion(const QString& path) {
  return QStringLiteral("\u201C") + QFileInfo(path).fileName() + QStringLiteral("\u201D already exists. Replace it?");
}

Steps desktopSteps() {
  Steps steps;
  steps.choose = [](QWidget* parent, QString title, QString proposed) -> Task<std::optional<QString>> {
    auto* dialog = new QFileDialog(parent);
    // The desktop's dialog has no message line; its title carries the message.
    dialog->setWindowTitle(title);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setOption(QFileDialog::ShowDirsOnly, false);
    dialog->setLabelText(QFileDialog::Accept, QString::fromUtf8(saveButton));
    dialog->selectFile(proposed);
    co_return co_await openAndWait<std::optional<QString>>(
        dialog,
        [](QFileDialog& d, int result) -> std::optional<QString> {
          const auto chosen = d.selectedFiles();
          if (result != QDialog::Accepted || chosen.isEmpty() || chosen.front().isEmpty()) return std::nullopt;
          return chosen.front();
        },
        std::nullopt);
  };
  steps.replace = [](QWidget* parent, QString path) -> Task<bool> {
    // Cancel is the default and what Escape answers: nothing is replaced by getting out.
    const auto answer = co_await askQuestion(
        parent, AppAsker::Question{replaceQuestion(path).toStdString(), "", "Cancel", "Replace"}, {});
    co_return answer == AppAsker::Answer::second;
  };
  steps.save = [](AppModel& model, SetRow set, std::string path) {
    startTask(model, model.saveNZB(std::move(set), std::move(path)));
  };
  return steps;
}

}  // namespace SaveNZBPanel

Task<void> saveNZBFlow(SetRow set, std::weak_ptr<AppModel> model, QWidget* parent, SaveNZBPanel::Steps steps) {
  const QPointer<QWidget> window(parent);
  const auto chosen = co_await steps.choose(window, SaveNZBPanel::message(set.name),
                                            nzbFileName(QString::fromStdString(set.name)));
  if (!chosen) co_return;
  const QString path = SaveNZBPanel::withNZBEnding(*chosen);
  // The dialog confirmed replacing only the name as chosen, not the one with the ending.
  if (path != *chosen && QFileInfo::exists(path)) {
    if (!model.lock()) co_return;
    const bool replace = co_await steps.replace(window, path);
    if (!replace) co_return;
  }
  const auto held = model.lock();
  if (!held) co_return;
  steps.save(*held, std::move(set), path.toStdString());
}

void saveNZBWithPanel(const SetRow& set, const std::shared_ptr<AppModel>& model, QWidget* parent,
                      SaveNZBPanel::Steps steps) {
  if (!model) return;
  startTask(*model, saveNZBFlow(set, model, parent, std::move(steps)));
}

}  // namespace plimsa::ui
