/*
 * Makes the labels and the titled column that settings sheets are built from, and cuts the signal
 * connections from a sheet's children to the sheet.
 */
#include "ui/views/settings/SheetColumn.h"

#include <QVBoxLayout>

#include "ui/views/text/CaptionLabel.h"
#include "ui/views/text/PlainText.h"

namespace plimsa::ui {

QLabel* noteLabel(const QString& text, QWidget* parent) {
  auto* label = new CaptionLabel(text, parent);
  label->setWordWrap(true);
  return label;
}

QLabel* wrappingLabel(const QString& text, QWidget* parent) {
  auto* label = plainLabel(text, parent);
  label->setWordWrap(true);
  return label;
}

QVBoxLayout* sheetColumn(QWidget* sheet, int margin, int spacing, const QString& title, double scale) {
  auto* column = new QVBoxLayout(sheet);
  column->setContentsMargins(margin, margin, margin, margin);
  column->setSpacing(spacing);
  auto* heading = wrappingLabel(title, sheet);
  heading->setObjectName(QStringLiteral("title"));
  QFont bold = heading->font();
  bold.setBold(true);
  // Relative to the label's own font: 10 points at a scale of 1.5 become 15.
  bold.setPointSizeF(bold.pointSizeF() * scale);
  heading->setFont(bold);
  column->addWidget(heading);
  return column;
}

void stopChildReports(QObject* owner) {
  // The search is recursive, so deeper descendants are cut too. Connections among the children
  // themselves stay.
  for (QObject* child : owner->findChildren<QObject*>()) QObject::disconnect(child, nullptr, owner, nullptr);
}

}  // namespace plimsa::ui
