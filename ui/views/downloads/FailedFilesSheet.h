// FailedFilesSheet: which files of one finished download failed and why, and the ways out:
// ask the failed parts again (Retry Failed), look for repair files in the fetched headers
// (Find Repair Files), then add them and repair, or fetch more headers of the group first.
// The report loads once when the sheet is made; a report that cannot be loaded says why
// instead of spinning for ever. While one of its calls runs the working buttons are off.
// Its calls finish after it closes; what they bring back then is dropped.
#pragma once

#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/base/concurrency/Task.h"
#include "core/db/DownloadRecords.h"
#include "core/queue/FailureReport.h"
#include "core/queue/RepairSearch.h"
#include "ui/views/sheets/SheetDialog.h"

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace plimsa::ui {

class DownloadsModel;

class FailedFilesSheet : public SheetDialog {
 public:
  // Starts a header fetch of the search's group: older headers when it is near the oldest.
  using FetchHeaders = std::function<void(const RepairSearch&)>;

  static constexpr const char* retryHelp = "Ask for the missing and failed parts again, then check, repair and unpack as usual";
  static constexpr const char* findHelp = "Look in the fetched headers for repair files (par2) of this download";
  static constexpr const char* olderHelp = "Fetch three more days of older headers for this group";
  static constexpr const char* newerHelp = "Update this group";

  FailedFilesSheet(const std::shared_ptr<AppModel>& model, DownloadRow row, bool searchAtOnce,
                   std::function<void()> onClose, FetchHeaders fetchHeaders, QWidget* parent);
  ~FailedFilesSheet() override;

  static QString heading(const std::string& title);
  // The button a search result offers beside Find Repair Files, with its help; none when
  // it offers none.
  struct ThirdButton {
    QString text;
    QString help;
  };
  static std::optional<ThirdButton> thirdButton(const std::optional<RepairSearch>& search);

  const std::optional<FailureReport>& report() const noexcept { return report_; }
  const std::optional<RepairSearch>& search() const noexcept { return search_; }
  bool busy() const noexcept { return busy_; }

  QProgressBar* spinner() const noexcept { return spinner_; }
  QLabel* summary() const noexcept { return summary_; }
  QLabel* problem() const noexcept { return problem_; }
  QListWidget* files() const noexcept { return files_; }
  QLabel* searchText() const noexcept { return searchText_; }
  QPushButton* retryButton() const noexcept { return retry_; }
  QPushButton* findButton() const noexcept { return find_; }
  // Add and Repair or Fetch More Headers; hidden when the search offers neither.
  QPushButton* thirdButton() const noexcept { return third_; }
  QPushButton* closeButton() const noexcept { return close_; }

  void retryFailed();
  void findRepairFiles();
  void thirdAction();
  // Close and Escape.
  void reject() override;

 private:
  enum class Third { none, addAndRepair, fetchMore };
  static Third thirdFor(const std::optional<RepairSearch>& search);
  // The download as the model lists it now, else as the sheet was given it.
  DownloadRow current(AppModel& model) const;
  void load();
  // Waits for the search for the download's repair files, which the sheet has marked busy,
  // and shows what it found, unless the sheet has gone by then.
  static Task<void> showRepairSearch(QPointer<FailedFilesSheet> self, std::shared_ptr<DownloadsModel> downloads,
                                     std::int64_t id);
  void draw();
  // Closes the sheet, telling onClose once.
  void finish();

  DownloadRow row_;
  bool searchAtOnce_;
  std::function<void()> onClose_;
  FetchHeaders fetchHeaders_;
  bool closed_ = false;
  std::optional<FailureReport> report_;
  std::optional<std::string> loadProblem_;
  std::optional<RepairSearch> search_;
  bool busy_ = false;
  bool canWork_ = false;

  QProgressBar* spinner_;
  QLabel* summary_;
  QLabel* problem_;
  QListWidget* files_;
  QLabel* searchText_;
  QPushButton* retry_;
  QPushButton* find_;
  QPushButton* third_;
  QPushButton* close_;
};

}  // namespace plimsa::ui
