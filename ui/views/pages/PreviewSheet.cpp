/*
 * A dialog of fixed size that holds a preview area above a foot with a hint and a button. The area
 * follows the model by itself; the sheet only handles closing. Space, Escape and the button all
 * end in reject, which resets the model before the dialog closes.
 */
#include "ui/views/pages/PreviewSheet.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/model/app/AppModel.h"
#include "ui/model/reader/PreviewModel.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/cards/TextStyle.h"
#include "ui/views/look/Palette.h"
#include "ui/views/look/Tone.h"
#include "ui/views/pages/PreviewArea.h"

namespace plimsa::ui {

PreviewSheet::PreviewSheet(std::shared_ptr<AppModel> model, QWidget* parent) : QDialog(parent), model_(model) {
  setObjectName(QStringLiteral("PreviewSheet"));
  setFixedSize(sheetWidth, sheetHeight);
  // The sheet itself can take the keyboard focus, so Space reaches keyPressEvent.
  setFocusPolicy(Qt::StrongFocus);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  area_ = new PreviewArea(model, QString::fromUtf8(idleText), this);
  area_->setMinimumSize(areaLeastWidth, areaLeastHeight);
  column->addWidget(area_, 1);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  column->addWidget(line);
  auto* foot = new QHBoxLayout;
  foot->setContentsMargins(12, 12, 12, 12);
  auto* hint = plainLabel(QString::fromUtf8(closingHint), this);
  hint->setObjectName(QStringLiteral("ClosingHint"));
  hint->setFont(textFont(TextStyle::callout, font()));
  keepTone(hint, QPalette::WindowText, Palette::secondaryText);
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  close->setObjectName(QStringLiteral("Close"));
  // Buttons in a dialog are auto-default unless told otherwise, and Return would then press this
  // one.
  close->setAutoDefault(false);
  // A focused button would take Space for itself before the sheet saw it.
  close->setFocusPolicy(Qt::NoFocus);
  connect(close, &QPushButton::clicked, this, &PreviewSheet::reject);
  foot->addWidget(hint, 0, Qt::AlignVCenter);
  foot->addStretch(1);
  foot->addWidget(close, 0, Qt::AlignVCenter);
  column->addLayout(foot);
}

// The model is held weakly, so the sheet does not keep it alive; if it is gone, the dialog just
// closes.
void PreviewSheet::reject() {
  // The flag first, then the preview: the next preview starts from an empty model.
  if (const auto model = model_.lock()) {
    model->showPreviewSheet.set(false);
    model->preview()->clear();
  }
  QDialog::reject();
}

void PreviewSheet::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space) {
    event->accept();
    reject();
    return;
  }
  // QDialog turns Escape into a call of reject, which is virtual and so resets the model too.
  QDialog::keyPressEvent(event);
}

}  // namespace plimsa::ui
