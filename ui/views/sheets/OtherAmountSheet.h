// OtherAmountSheet: "How much to fetch": a number of days or of headers for the selected
// group, fetched at once and remembered as the group's amount. It starts at the group's
// amount (14 days when that is everything); nothing is stored until "Fetch".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/db/GroupRecords.h"
#include "ui/views/sheets/SheetDialog.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace plimsa::ui {

class OtherAmountSheet : public SheetDialog {
 public:
  static constexpr int width = 420;
  // The amount typed: days kept within 1 and 3,650; headers raised to 1,000 and cut only
  // at the largest amount (a large one is asked about before it is fetched).
  static FetchAmount amountOf(bool days, std::int64_t dayCount, std::int64_t headers);

  OtherAmountSheet(const std::shared_ptr<AppModel>& model, QWidget* parent);

  FetchAmount amount() const;
  QComboBox* kind() const noexcept { return kind_; }
  QLineEdit* field() const noexcept { return field_; }
  QPushButton* fetchButton() const noexcept { return fetch_; }

 private:
  void showKind();
  void typed(const QString& text);
  void explain(AppModel& model);

  bool days_ = true;
  std::int64_t dayCount_ = 14;
  std::int64_t headers_ = 500000;
  QComboBox* kind_;
  QLineEdit* field_;
  QPushButton* fetch_;
};

}  // namespace plimsa::ui
