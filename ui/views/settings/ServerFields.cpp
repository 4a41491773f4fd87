/*
 * Makes a server sheet's text fields and its connection-count row, and keeps them in step with the
 * data behind them. Typed text flows one way, from the line edits into the caller's ServerForm and
 * then to the `edited` callback. The count goes both ways: field and stepper report through
 * `changed`, and showConnections writes the held number back without setting off another report.
 */
#include "ui/views/settings/ServerFields.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLocale>
#include <QSignalBlocker>
#include <QSpinBox>

#include "core/net/ServerConfig.h"
#include "ui/model/settings/ServerForm.h"
#include "ui/views/settings/SheetColumn.h"
#include "ui/views/settings/Stepper.h"
#include "ui/views/text/PlainText.h"

namespace plimsa::ui {

// `form` is held by reference in the handlers below, so it must live as long as `parent` can still
// receive signals from the fields. The password field starts empty whatever the form holds.
ServerFields ServerFields::make(QWidget* parent, ServerForm& form, const char* namePrompt,
                                std::function<void()> edited) {
  ServerFields fields;
  const auto field = [parent](const char* name, const std::string& text, const char* prompt) {
    auto* line = new QLineEdit(fieldText(text), parent);
    line->setObjectName(QString::fromUtf8(name));
    line->setPlaceholderText(QString::fromUtf8(prompt));
    return line;
  };
  fields.name = field("name", form.name, namePrompt);
  fields.host = field("host", form.host, "news.example.com");
  fields.port = field("port", form.portText, ServerForm::freshPort);
  fields.user = field("user", form.user, "");
  fields.password = field("password", "", "");
  fields.password->setEchoMode(QLineEdit::Password);
  for (QLineEdit* line : {fields.name, fields.host, fields.port, fields.user, fields.password}) {
    // textEdited comes from the user's typing only, not from setText or clear, so code that
    // changes a field must update the form itself. `fields` is captured by value because the local
    // is gone after the return; the copy holds the same widget pointers.
    QObject::connect(line, &QLineEdit::textEdited, parent, [fields, &form, edited] {
      form.name = fields.name->text().toStdString();
      form.host = fields.host->text().toStdString();
      form.portText = fields.port->text().toStdString();
      form.user = fields.user->text().toStdString();
      form.password = fields.password->text().toStdString();
      edited();
    });
  }
  return fields;
}

void ServerFields::addRows(QFormLayout* form, const QString& nameLabel, QWidget* tls, QWidget* plainWarning) const {
  form->addRow(nameLabel, name);
  form->addRow(QStringLiteral("Host name"), host);
  form->addRow(QStringLiteral("Port"), port);
  form->addRow(tls);
  form->addRow(plainWarning);
  form->addRow(QStringLiteral("User name"), user);
  form->addRow(QStringLiteral("Password"), password);
  // The box is made after the fields; Tab follows the rows as they stand.
  QWidget::setTabOrder(port, tls);
  QWidget::setTabOrder(tls, user);
}

// Sets `field` and `stepper` for the caller and returns a layout without a parent, which the
// caller must add to its own.
QHBoxLayout* connectionsRow(QWidget* parent, QLineEdit*& field, QSpinBox*& stepper, const QString& note,
                            std::function<void(std::int64_t)> changed) {
  field = new QLineEdit(parent);
  field->setObjectName(QStringLiteral("connections"));
  field->setFixedWidth(60);
  field->setAlignment(Qt::AlignRight);
  // `field` is a reference to the caller's pointer; the handler captures this plain copy instead.
  QLineEdit* typed = field;
  // Runs on Return or when the focus leaves, so the "1" on the way to "12" is not reported. There
  // is no range check here: a typed 900 reaches `changed` as 900, while the stepper stops at its
  // own limit.
  QObject::connect(field, &QLineEdit::editingFinished, parent, [typed, changed] {
    bool ok = false;
    const QString text = typed->text().trimmed();
    std::int64_t count = QLocale().toLongLong(text, &ok);
    if (!ok) count = QLocale::c().toLongLong(text, &ok);
    // A text that reads as no whole number leaves the count as it was.
    if (ok) changed(count);
  });
  stepper = new Stepper(parent);
  stepper->setObjectName(QStringLiteral("connectionStepper"));
  stepper->setRange(1, ServerConfig::mostConnections);
  QObject::connect(stepper, &QSpinBox::valueChanged, parent, [changed](int value) { changed(value); });
  auto* row = new QHBoxLayout;
  row->addWidget(field);
  row->addWidget(stepper);
  row->addWidget(noteLabel(note, parent), 1);
  return row;
}

void showConnections(QLineEdit& field, QSpinBox& stepper, int connections) {
  {
    // setValue would emit valueChanged, and its handler would call `changed` again from inside the
    // redraw. The field needs no such block, since setText does not emit editingFinished.
    const QSignalBlocker quiet(&stepper);
    stepper.setValue(connections);
  }
  field.setText(QLocale().toString(connections));
}

}  // namespace plimsa::ui
