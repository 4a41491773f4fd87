// HeaderCountsSheet: what became of the headers the news server sent for the selected group:
// the model's sentences about what was sent, kept and left out, and where the headers are
// stored. It loads nothing: it shows the counts the model loaded before raising it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/db/HeaderProgress.h"
#include "ui/views/sheets/SheetDialog.h"

class QLabel;
class QPushButton;

namespace plimsa::ui {

class HeaderCountsSheet : public SheetDialog {
 public:
  static constexpr const char* nothingCounted = "Nothing counted yet. Counts start with the next fetch.";
  // "Headers of <group>", or of "this group" without one.
  static std::string titleOf(const std::optional<std::string>& group);
  // The lines shown for the counts: the model's sentences, or the one saying nothing was counted.
  static std::vector<std::string> linesOf(const std::optional<GroupIngestTotals>& counts);

  HeaderCountsSheet(const std::shared_ptr<AppModel>& model, QWidget* parent);
  // The count lines on show, in order.
  std::vector<std::string> lines() const;
  // The storage line; none while it is left out.
  std::optional<std::string> storedOn() const;
  QPushButton* doneButton() const noexcept { return done_; }

 private:
  void apply(AppModel& model);

  QWidget* counts_;
  std::vector<QLabel*> lines_;
  QLabel* stored_;
  QPushButton* done_;
};

}  // namespace plimsa::ui
