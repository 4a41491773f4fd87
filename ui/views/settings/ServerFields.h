// ServerFields: the text fields of a server sheet, made with the form's values, and the sheet's
// "Connections at once" row.
#pragma once

#include <cstdint>
#include <functional>

#include <QString>

class QFormLayout;
class QHBoxLayout;
class QLineEdit;
class QSpinBox;
class QWidget;

namespace plimsa::ui {

struct ServerForm;

// After each keystroke the form takes all five texts, then `edited` runs.
struct ServerFields {
  QLineEdit* name = nullptr;
  QLineEdit* host = nullptr;
  QLineEdit* port = nullptr;
  QLineEdit* user = nullptr;
  QLineEdit* password = nullptr;

  static ServerFields make(QWidget* parent, ServerForm& form, const char* namePrompt, std::function<void()> edited);
  // The sheet's rows from the name to the password: the name under `nameLabel`, the host and
  // the port, the encryption box `tls` and its warning `plainWarning`, the user and the password.
  void addRows(QFormLayout* form, const QString& nameLabel, QWidget* tls, QWidget* plainWarning) const;
};

// The "Connections at once" row: a number field in the user's locale, a stepper over 1...60
// and `note`. `changed` gets each typed or stepped count (a text that is no whole number gives
// none); showConnections puts the held count back into both.
QHBoxLayout* connectionsRow(QWidget* parent, QLineEdit*& field, QSpinBox*& stepper, const QString& note,
                            std::function<void(std::int64_t)> changed);
void showConnections(QLineEdit& field, QSpinBox& stepper, int connections);

}  // namespace plimsa::ui
