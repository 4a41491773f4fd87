// PartnersSheet: the partner providers' offers grouped by what the user needs, each with a
// button that opens the provider's page (https only, through the link opener) and counts the
// click. Shown while the model's showPartners is raised; closing it lowers the flag.
// partnersButton: the link-styled button that raises it, nothing when there are no partners.
#pragma once

#include <QDialog>
#include <QPointer>

#include <memory>

class QLabel;

namespace plimsa::ui {

class AppModel;

class PartnersSheet : public QDialog {
 public:
  PartnersSheet(std::shared_ptr<AppModel> model, QWidget* parent);

  // Escape closes the sheet like Close; Return presses nothing.
  void keyPressEvent(QKeyEvent* event) override;
  void reject() override;

  bool handOffShown() const;

 private:
  std::shared_ptr<AppModel> model_;
  QLabel* handOff_;
};

// Keeps the partners' sheet up over `parent` while `wanted`; `shown` holds it while it is up.
void followPartners(AppModel& model, bool wanted, QWidget* parent, QPointer<QDialog>& shown);

// Null when the model has no partners, so it takes no room.
QWidget* partnersButton(AppModel& model, const char* title, QWidget* parent);

}  // namespace plimsa::ui
