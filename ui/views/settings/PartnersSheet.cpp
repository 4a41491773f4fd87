/*
 * Shows the partners' offers in a sheet whose life follows the model's showPartners flag. The
 * button raises the flag, followPartners opens or removes the sheet to match it, and the sheet's
 * reject lowers it again. The list is built once in the constructor, so a sheet that is already
 * open does not pick up later changes to the partners.
 */
#include "ui/views/settings/PartnersSheet.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/model/app/AppModel.h"
#include "ui/model/settings/PartnerList.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/look/Tone.h"
#include "ui/views/settings/SheetColumn.h"

namespace plimsa::ui {

QWidget* partnersButton(AppModel& model, const char* title, QWidget* parent) {
  if (!model.partners().isShown()) return nullptr;
  auto* button = new QPushButton(QString::fromUtf8(title), parent);
  button->setObjectName(QStringLiteral("partners"));
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  keepTone(button, QPalette::ButtonText, [](const QPalette& palette) { return palette.color(QPalette::Link); });
  // The button does not keep the model alive; a click after the model has gone does nothing.
  const std::weak_ptr<AppModel> weak = model.weak_from_this();
  QObject::connect(button, &QPushButton::clicked, button, [weak] {
    if (const auto m = weak.lock()) m->showPartners.set(true);
  });
  return button;
}

// Acts only when the flag and the sheet disagree, so calling it repeatedly with the same value is
// harmless. The model must be owned by a shared_ptr, since shared_from_this throws otherwise.
void followPartners(AppModel& model, bool wanted, QWidget* parent, QPointer<QDialog>& shown) {
  if (wanted && !shown) {
    auto* sheet = new PartnersSheet(model.shared_from_this(), parent);
    shown = sheet;
    // open returns at once and does not delete the dialog, so the sheet removes itself when it
    // finishes.
    QObject::connect(sheet, &QDialog::finished, sheet, &QObject::deleteLater);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
  } else if (!wanted && shown) {
    // The flag went down elsewhere: the sheet goes without answering.
    QDialog* sheet = shown;
    // Cleared before the delayed deletion, so that raising the flag again can open a new sheet
    // straight away.
    shown = nullptr;
    // Hiding emits no finished signal, unlike reject, which is why the deletion is asked for by
    // hand on the next line.
    sheet->hide();
    sheet->deleteLater();
  }
}

PartnersSheet::PartnersSheet(std::shared_ptr<AppModel> model, QWidget* parent)
    : QDialog(parent), model_(std::move(model)) {
  setObjectName(QStringLiteral("PartnersSheet"));
  setFixedWidth(520);
  auto* column = sheetColumn(this, 20, 14, QString::fromUtf8(PartnerList::title), 1.0);
  column->addWidget(wrappingLabel(qt(PartnerList::disclosure()), this));
  column->addWidget(wrappingLabel(QString::fromUtf8(PartnerList::heading), this));

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setMinimumHeight(160);
  scroll->setMaximumHeight(360);
  auto* list = new QWidget(scroll);
  list->setObjectName(QStringLiteral("offers"));
  auto* offers = new QVBoxLayout(list);
  offers->setSpacing(12);
  for (const auto& group : model_->partners().groups()) {
    auto* need = noteLabel(qt(std::string(Partner::title(group.need))), list);
    need->setObjectName(QStringLiteral("need"));
    offers->addWidget(need);
    for (const auto& partner : group.partners) {
      auto* row = new QHBoxLayout;
      auto* texts = new QVBoxLayout;
      texts->setSpacing(2);
      auto* name = wrappingLabel(qt(partner.name), list);
      name->setObjectName(QStringLiteral("offer"));
      texts->addWidget(name);
      texts->addWidget(noteLabel(qt(partner.line), list));
      // A missing coupon and an empty one are treated alike: no code line. The text can be
      // selected, so the user can copy it.
      if (partner.coupon && !partner.coupon->empty()) {
        auto* code = wrappingLabel(qt(PartnerList::couponLine(*partner.coupon)), list);
        code->setObjectName(QStringLiteral("coupon"));
        code->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        QFont mono = code->font();
        mono.setStyleHint(QFont::Monospace);
        mono.setFamily(QStringLiteral("monospace"));
        code->setFont(mono);
        texts->addWidget(code);
      }
      row->addLayout(texts, 1);
      auto* visit = new QPushButton(QStringLiteral("Visit Site\u2026"), list);
      visit->setObjectName(QString::fromStdString("visit:" + partner.id));
      // Push buttons in a dialog are auto-default unless told otherwise, and Return would then
      // press one of them.
      visit->setAutoDefault(false);
      // The partner is captured as a copy, so the click does not depend on the model's list
      // staying unchanged.
      connect(visit, &QPushButton::clicked, this, [this, partner] {
        handOff_->setVisible(true);
        model_->openPartner(partner);
      });
      row->addWidget(visit, 0, Qt::AlignTop);
      offers->addLayout(row);
    }
  }
  offers->addStretch(1);
  // Set once the list has its layout, as QScrollArea requires.
  scroll->setWidget(list);
  column->addWidget(scroll);

  handOff_ = noteLabel(QString::fromUtf8(PartnerList::handOff), this);
  handOff_->setObjectName(QStringLiteral("handOff"));
  handOff_->setVisible(false);
  column->addWidget(handOff_);
  auto* buttons = new QHBoxLayout;
  auto* have = new QPushButton(QString::fromUtf8(PartnerList::iHaveOne), this);
  have->setAutoDefault(false);
  connect(have, &QPushButton::clicked, this, [this] { model_->iHaveOne(); });
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  close->setAutoDefault(false);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(have);
  buttons->addStretch(1);
  buttons->addWidget(close);
  column->addLayout(buttons);
}

void PartnersSheet::keyPressEvent(QKeyEvent* event) {
  // No default button: Return and Enter do nothing here.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    return;
  }
  // Other keys keep QDialog's handling, in which Escape ends in reject.
  QDialog::keyPressEvent(event);
}

// Close and Escape both arrive here, so the flag goes down whichever way the user leaves.
void PartnersSheet::reject() {
  model_->showPartners.set(false);
  QDialog::reject();
}

// Asks isHidden, not isVisible, because isVisible is also false while the sheet itself is not on
// screen.
bool PartnersSheet::handOffShown() const { return !handOff_->isHidden(); }

}  // namespace plimsa::ui
