/*
 * Ties three check boxes to three stored settings in both directions. A click writes its setting
 * at once, with no Save step, and draw copies the settings back into the boxes when the model
 * watcher calls it. The section keeps no values of its own, so the settings decide what is shown.
 */
#include "ui/views/settings/AfterDownloadSection.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>

#include "ui/model/app/AppModel.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/views/ModelWatch.h"
#include "ui/views/settings/SettingsWindow.h"
#include "ui/views/settings/SheetColumn.h"

namespace plimsa::ui {

AfterDownloadSection::AfterDownloadSection(SettingsWindow& window, QWidget* parent) : QWidget(parent) {
  const auto& model = window.model();
  AppSettings& settings = model->settings();
  auto* form = new QFormLayout(this);
  form->setContentsMargins(0, 0, 0, 0);
  const auto toggle = [this, form](const char* title, Observed<bool>& setting, const char* name) {
    auto* box = new QCheckBox(QString::fromUtf8(title), this);
    box->setObjectName(QString::fromUtf8(name));
    // The handler holds a reference to the setting, not a copy, so the settings must outlive this
    // section.
    connect(box, &QCheckBox::toggled, this, [&setting](bool on) { setting.set(on); });
    form->addRow(box);
    return box;
  };
  verify_ = toggle(AppSettings::postVerifyTitle, settings.postVerify, "verify");
  unpack_ = toggle(AppSettings::postUnpackTitle, settings.postUnpack, "unpack");
  remove_ = toggle(AppSettings::postRemoveTitle, settings.postRemoveArchives, "removeArchives");
  // Its help stands right under the switch it explains.
  form->addRow(noteLabel(QString::fromUtf8(AppSettings::postRemoveCaption), this));
  auto* passwords = new QPushButton(QStringLiteral("Saved Passwords\u2026"), this);
  passwords->setObjectName(QStringLiteral("savedPasswords"));
  connect(passwords, &QPushButton::clicked, this, [&window] { window.showPasswords(); });
  form->addRow(QStringLiteral("Passwords for locked archives"), passwords);
  form->addRow(noteLabel(QString::fromUtf8(AppSettings::postSectionCaption), this));
  // Set up last, because draw uses all three boxes.
  watcher_ = watchModel(model, [this](AppModel& m) { draw(m); });
}

void AfterDownloadSection::draw(AppModel& model) {
  const AppSettings& settings = model.settings();
  const auto set = [](QCheckBox* box, bool on) {
    // Without the blocker, a setChecked that changes the box would emit toggled, and drawing would
    // write the setting it has just read.
    const QSignalBlocker quiet(box);
    box->setChecked(on);
  };
  set(verify_, settings.postVerify.get());
  set(unpack_, settings.postUnpack.get());
  // Greyed out without unpacking, but still showing what is stored.
  set(remove_, settings.postRemoveArchives.get());
  // Only the enabled state follows unpacking. The stored choice is not touched, so switching
  // unpacking off and on again brings it back as it was.
  remove_->setEnabled(settings.postUnpack.get());
}

}  // namespace plimsa::ui
