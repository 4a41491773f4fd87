// DateField: a date typed as well as picked. A click in the field selects the part of the
// date under it (the day, the month or the year), so the figures typed next take its place;
// a plain date edit only moved its caret into the part, where a typed figure made the part
// too long and was refused, so only the arrows changed the date.
#pragma once

#include <QDateEdit>

namespace plimsa::ui {

class DateField : public QDateEdit {
 public:
  DateField(const QDate& day, QWidget* parent);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace plimsa::ui
