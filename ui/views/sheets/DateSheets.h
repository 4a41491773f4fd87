// The sheets that work on the selected group by calendar dates: FetchDatesSheet fetches the
// posts of a range of days, GoToDateSheet fetches from the start of a month on,
// ClearOlderSheet removes the stored headers of posts older than a day, and ListDatesSheet
// limits the set list to stored posts of a range of days. They only collect dates: a date
// is handed on as the start of its day in the local time zone, and the model works out the
// days and the article numbers.
#pragma once

#include <QDate>

#include <cstdint>
#include <memory>
#include <optional>

#include "ui/views/sheets/SheetDialog.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QPushButton;
class QSpinBox;

namespace plimsa::ui {

namespace SheetDates {
// The start of the day in the local time zone, as seconds since 1970.
std::int64_t secondsOf(const QDate& day);
// The local day that holds the moment.
QDate dayOf(std::int64_t seconds);
// A date-only picker, typed into or picked from its calendar.
QDateEdit* picker(const QDate& day, QWidget* parent);
}  // namespace SheetDates

class FetchDatesSheet : public SheetDialog {
 public:
  FetchDatesSheet(const std::shared_ptr<AppModel>& model, QWidget* parent);
  QDateEdit* from() const noexcept { return from_; }
  QDateEdit* to() const noexcept { return to_; }
  QPushButton* fetchButton() const noexcept { return fetch_; }

 private:
  QDateEdit* from_;
  QDateEdit* to_;
  QPushButton* fetch_;
};

class GoToDateSheet : public SheetDialog {
 public:
  static constexpr int firstYear = 1980;
  static constexpr int lastYear = 2100;
  GoToDateSheet(const std::shared_ptr<AppModel>& model, QWidget* parent);
  QComboBox* month() const noexcept { return month_; }
  QSpinBox* year() const noexcept { return year_; }
  QPushButton* goButton() const noexcept { return go_; }

 private:
  QComboBox* month_;
  QSpinBox* year_;
  QPushButton* go_;
};

class ClearOlderSheet : public SheetDialog {
 public:
  ClearOlderSheet(const std::shared_ptr<AppModel>& model, QWidget* parent);
  QDateEdit* day() const noexcept { return day_; }
  QPushButton* removeButton() const noexcept { return remove_; }

 private:
  QDateEdit* day_;
  QPushButton* remove_;
};

class ListDatesSheet : public SheetDialog {
 public:
  struct Limits {
    std::optional<std::int64_t> from;
    std::optional<std::int64_t> to;
    bool operator==(const Limits&) const = default;
  };
  // The list's limits: the earlier of the two dates below and the later above, each only
  // while its switch is on; both dates count even when the other switch is off.
  static Limits limitsOf(bool useFrom, const QDate& from, bool useTo, const QDate& to);

  ListDatesSheet(const std::shared_ptr<AppModel>& model, QWidget* parent);
  QCheckBox* useFrom() const noexcept { return useFrom_; }
  QCheckBox* useTo() const noexcept { return useTo_; }
  QDateEdit* from() const noexcept { return from_; }
  QDateEdit* to() const noexcept { return to_; }
  QPushButton* allDates() const noexcept { return all_; }
  QPushButton* showButton() const noexcept { return show_; }

 private:
  void apply(Limits limits);

  QCheckBox* useFrom_;
  QCheckBox* useTo_;
  QDateEdit* from_;
  QDateEdit* to_;
  QPushButton* all_;
  QPushButton* show_;
};

}  // namespace plimsa::ui
