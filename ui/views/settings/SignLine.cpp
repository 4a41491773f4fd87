#include "ui/views/settings/SignLine.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <string_view>
#include <utility>

#include "ui/views/drawing/LayoutCheck.h"
#include "ui/views/text/CaptionLabel.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/text/SymbolLabel.h"
#include "ui/views/settings/Stepper.h"
#include "core/engine/Engine.h"
#include "core/net/ServerConfig.h"
#include "ui/model/app/AppModel.h"
#include "ui/views/ViewTask.h"
#include "ui/model/settings/ServerForm.h"
#include "ui/views/look/Palette.h"

namespace plimsa::ui {

SignLine::SignLine(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  sign_ = new SymbolLabel("", 14, this);
  words_ = wrappingLabel({}, this);
  // Beside the symbol's top however high the line is made.
  words_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  row->addWidget(sign_, 0, Qt::AlignTop);
  row->addWidget(words_, 1);
  setVisible(false);
}

void SignLine::display(const std::string& symbol, const ToneOf& tone, const std::string& text) {
  sign_->setSymbol(symbol);
  keepTone(sign_, QPalette::WindowText, tone);
  keepTone(words_, QPalette::WindowText, tone);
  words_->setText(qt(text));
  setVisible(!text.empty());
}

QString SignLine::text() const { return isHidden() ? QString() : words_->text(); }

const std::string& SignLine::symbol() const { return sign_->symbol(); }

std::string inServerSheet(std::string sentence) {
  const std::pair<std::string_view, std::string_view> places[] = {
      {" in Settings, under Servers", " above"},
      {"\u201CConnections at once\u201D in Settings", "\u201CConnections at once\u201D above"},
  };
  for (const auto& [place, here] : places) {
    for (auto at = sentence.find(place); at != std::string::npos; at = sentence.find(place, at + here.size())) {
      sentence.replace(at, place.size(), here);
    }
  }
  return sentence;
}

void showTestResult(SignLine& line, const std::optional<std::pair<bool, std::string>>& result) {
  if (!result) {
    line.display("", Palette::text, "");
    return;
  }
  line.display(result->first ? "checkmark.circle.fill" : "exclamationmark.triangle.fill",
               result->first ? Palette::green : Palette::orange, inServerSheet(result->second));
}

QVBoxLayout* sheetColumn(QWidget* sheet, int margin, int spacing, const QString& title, double scale) {
  auto* column = new QVBoxLayout(sheet);
  column->setContentsMargins(margin, margin, margin, margin);
  column->setSpacing(spacing);
  auto* heading = wrappingLabel(title, sheet);
  heading->setObjectName(QStringLiteral("title"));
  QFont bold = heading->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * scale);
  heading->setFont(bold);
  column->addWidget(heading);
  return column;
}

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

SignLine* addSignLine(QVBoxLayout* column, QWidget* parent, const char* name) {
  auto* line = new SignLine(parent);
  line->setObjectName(QString::fromUtf8(name));
  if (std::string_view(name) == "problem") LayoutCheck::markProblem(line);
  if (std::string_view(name) == "result") LayoutCheck::markComesAndGoes(line);
  column->addWidget(line);
  return line;
}

void stopChildReports(QObject* owner) {
  for (QObject* child : owner->findChildren<QObject*>()) QObject::disconnect(child, nullptr, owner, nullptr);
}

QHBoxLayout* connectionsRow(QWidget* parent, QLineEdit*& field, QSpinBox*& stepper, const QString& note,
                            std::function<void(std::int64_t)> changed) {
  field = new QLineEdit(parent);
  field->setObjectName(QStringLiteral("connections"));
  field->setFixedWidth(60);
  field->setAlignment(Qt::AlignRight);
  QLineEdit* typed = field;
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
    const QSignalBlocker quiet(&stepper);
    stepper.setValue(connections);
  }
  field.setText(QLocale().toString(connections));
}

std::string ConnectionTest::whatIsTested(const ServerConfig& server) {
  return server.host + '\n' + std::to_string(server.port) + '\n' + (server.useTLS ? "tls" : "plain") + '\n' +
         server.user;
}

std::optional<std::pair<bool, std::string>> ConnectionTest::resultFor(const ServerConfig& typed) const {
  if (whatIsTested(typed) != testedWith) return std::nullopt;
  return result;
}

void ConnectionTest::start(const std::shared_ptr<AppModel>& model, ServerConfig server, std::string password,
                           QObject* owner, std::function<void()> changed) {
  testing = true;
  result.reset();
  testedWith = whatIsTested(server);
  changed();
  startTask(*model, [](QPointer<QObject> owner, ConnectionTest* test, std::shared_ptr<AppModel> model,
                       ServerConfig server, std::string password, std::function<void()> changed) -> Task<void> {
    const ServerTestResult answer = co_await model->testServer(std::move(server), std::move(password));
    // A sheet closed meanwhile shows the answer nowhere.
    if (!owner) co_return;
    test->result = std::make_pair(answer.ok, answer.text);
    test->testing = false;
    changed();
  }(QPointer<QObject>(owner), this, model, std::move(server), std::move(password), std::move(changed)));
}

QPushButton* testButton(QWidget* parent) {
  auto* button = new QPushButton(QStringLiteral("Test connection"), parent);
  button->setObjectName(QStringLiteral("test"));
  button->setToolTip(QStringLiteral("Tries one connection with what is typed here. Nothing is saved by it."));
  button->setAutoDefault(false);
  return button;
}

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

}  // namespace plimsa::ui
