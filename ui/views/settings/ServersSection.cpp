/*
 * Shows the news servers by rebuilding its whole content whenever the model changes. The watcher
 * calls draw(), which makes one row per server and then a single block for the sample, locked or
 * normal state. Controls change nothing on screen themselves: they call the model or the settings
 * window, and a resulting model change brings the next draw. Handlers therefore hold a weak
 * pointer to the model and copies of ids or servers, not references into a list that may have
 * changed since.
 */
#include "ui/views/settings/ServersSection.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/base/Brand.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/app/session/SampleWords.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/settings/DemoEnvironment.h"
#include "ui/platform/Symbols.h"
#include "ui/views/ModelWatch.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/look/Palette.h"
#include "ui/views/look/Tone.h"
#include "ui/views/settings/PartnersSheet.h"
#include "ui/views/settings/SettingsWindow.h"
#include "ui/views/settings/SheetColumn.h"
#include "ui/views/settings/SignLine.h"

namespace plimsa::ui {

std::string ServersSection::mainNote() {
  return std::string("The first server that is switched on is the main one. If a different server becomes first, ") +
         Brand::appName + " reads each group's headers again on the next Update.";
}

std::string ServersSection::tryHelp() {
  return std::string("Made-up posts from a small server inside ") + Brand::appName +
         ". No account or login is needed, and your own settings stay as they are.";
}

// Null means there is nothing to offer, so callers must check. The returned row has no parent
// layout and must be added to one. Whether the button is enabled is settled at this call; the row
// does not follow later changes by itself.
QHBoxLayout* ServersSection::sampleOffer(AppModel& model, QWidget* parent) {
  if (model.session.expired() || model.demo()) return nullptr;
  auto* row = new QHBoxLayout;
  row->setSpacing(6);
  row->addWidget(noteLabel(QStringLiteral("Just looking, or no news server yet?"), parent));
  auto* tryIt = new QPushButton(QStringLiteral("Try the sample server"), parent);
  tryIt->setObjectName(QStringLiteral("trySample"));
  tryIt->setAutoDefault(false);
  const auto reason = model.sampleBlockedReason();
  tryIt->setEnabled(!reason);
  tryIt->setToolTip(plainToolTip(qtLines(reason.value_or(tryHelp()))));
  // The handler does not keep the model alive; a click after its end does nothing.
  const std::weak_ptr<AppModel> weak = model.weak_from_this();
  QObject::connect(tryIt, &QPushButton::clicked, parent, [weak] {
    if (const auto held = weak.lock()) held->trySampleServer();
  });
  row->addWidget(tryIt);
  row->addStretch(1);
  return row;
}

// Does not draw by itself: the first content comes through the watcher too, and content_ is null
// until then. watcher_ is declared last and so is destroyed before the other members.
ServersSection::ServersSection(SettingsWindow& window, QWidget* parent)
    : QWidget(parent), window_(window), layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  const auto& model = window.model();
  watcher_ = watchModel(model, [this](AppModel& m) { draw(m); });
}

void ServersSection::draw(AppModel& model) {
  // Made afresh: the old content goes once the events that may come from it are done.
  if (content_) {
    // Hidden at once, because deletion waits for the event loop and the old rows would otherwise
    // stand beside the new ones. Deleting directly could destroy a checkbox that is still emitting
    // the very signal that led here.
    content_->hide();
    content_->deleteLater();
  }
  content_ = new QWidget(this);
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  // A copy of the list, so the references given to row() stay good for the whole loop.
  const auto servers = model.settings().servers.get();
  for (std::size_t at = 0; at < servers.size(); ++at) column->addWidget(row(model, servers[at], at, servers.size()));
  column->addWidget(block(model));
  layout_->addWidget(content_);
}

// Makes the line for the server at position `at` of `count`. content_ must already be the new
// widget, since the line becomes its child. `server` refers to draw()'s local list, which is gone
// when a handler runs, so the handlers copy the id or the whole server.
QWidget* ServersSection::row(AppModel& model, const ServerConfig& server, std::size_t at, std::size_t count) {
  const AppSettings& settings = model.settings();
  const bool locked = settings.doorLocked();
  auto* line = new QWidget(content_);
  line->setObjectName(QString::fromStdString("server:" + server.id));
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);

  auto* use = new QCheckBox(line);
  use->setObjectName(QStringLiteral("use"));
  use->setAccessibleName(qt("Use " + server.name));
  // Set before the handler is connected; otherwise building a row for an enabled server would
  // report a switch to the model as if the user had made it.
  use->setChecked(server.enabled);
  use->setEnabled(!locked);
  const std::weak_ptr<AppModel> weak = model.weak_from_this();
  connect(use, &QCheckBox::toggled, line, [weak, id = server.id](bool on) {
    if (const auto m = weak.lock()) m->setServerEnabled(id, on);
  });
  row->addWidget(use, 0, Qt::AlignTop);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  // A server without a name goes by its host.
  auto* title = wrappingLabel(qt(server.name.empty() ? server.host : server.name), line);
  title->setObjectName(QStringLiteral("title"));
  title->setWordWrap(false);
  // Only greys the title of a switched-off server; the row's controls depend on the lock instead.
  title->setEnabled(server.enabled);
  texts->addWidget(title);
  auto* summary = noteLabel({}, line);
  summary->setObjectName(QStringLiteral("summary"));
  summary->setWordWrap(false);
  const QString summaryText = qt(AppSettings::summary(server));
  // Cut in the middle to 380 pixels, so both ends stay readable; the tooltip carries the full
  // text.
  summary->setText(elided(summaryText, summary->fontMetrics(), Qt::ElideMiddle, 380));
  summary->setToolTip(plainToolTip(summaryText));
  texts->addWidget(summary);
  if (const auto problem = AppSettings::problem(server)) {
    auto* problemLine = noteLabel(qt(*problem), line);
    problemLine->setObjectName(QStringLiteral("problem"));
    keepTone(problemLine, QPalette::WindowText, Palette::red);
    texts->addWidget(problemLine);
  }
  row->addLayout(texts, 1);
  row->addSpacing(8);

  if (const auto role = settings.role(server)) {
    auto* badge = plainLabel(qt(*role), line);
    badge->setObjectName(QStringLiteral("role"));
    const bool main = *role == AppSettings::mainRole;
    // The sheet is computed from the palette handed in, not from colours fixed when the row is
    // made. `main` is captured by value because it is a local of row().
    keepStyleSheet(badge, [main](const QPalette& palette) {
      QColor fill = main ? palette.color(QPalette::Highlight) : Palette::secondaryText(palette);
      // The alpha survives only because the colour is written as HexArgb below: 0.25 becomes a
      // leading 40 in hex and 0.18 becomes 2e, so the main server's capsule is the stronger one.
      fill.setAlphaF(main ? 0.25F : 0.18F);
      // The label's own colour named: under a style sheet the text took a light colour that
      // did not read on the light capsule.
      return QStringLiteral("QLabel { background: %1; color: %2; border-radius: 8px; padding: 2px 7px; }")
          .arg(fill.name(QColor::HexArgb), Palette::text(palette).name(QColor::HexArgb));
    });
    row->addWidget(badge, 0, Qt::AlignTop);
  }

  auto* menuButton = new QToolButton(line);
  menuButton->setObjectName(QStringLiteral("menu"));
  menuButton->setAutoRaise(true);
  menuButton->setIcon(Symbols::icon("ellipsis.circle"));
  menuButton->setPopupMode(QToolButton::InstantPopup);
  menuButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
  menuButton->setToolTip(QStringLiteral("Edit, move or remove this server"));
  menuButton->setAccessibleName(qt("Edit, move or remove " + server.name));
  menuButton->setEnabled(!locked);
  // setMenu does not take ownership, so the button is made the parent and the menu goes with the
  // row.
  auto* menu = new QMenu(menuButton);
  SettingsWindow* window = &window_;
  // Opens the sheet with the server as it was when this row was drawn. `line` is the context
  // object, so the connection ends with the row.
  connect(menu->addAction(QStringLiteral("Edit\u2026")), &QAction::triggered, line,
          [window, server] { window->edit(ServerDraft::of(server)); });
  auto* up = menu->addAction(QStringLiteral("Move up"));
  // With three servers, position 0 can only move down, 1 can move both ways, and 2 can only move
  // up, as 2 + 1 is not below 3. A single server can do neither.
  up->setEnabled(at > 0);
  connect(up, &QAction::triggered, line, [weak, id = server.id] {
    if (const auto m = weak.lock()) m->moveServer(id, -1);
  });
  auto* down = menu->addAction(QStringLiteral("Move down"));
  down->setEnabled(at + 1 < count);
  connect(down, &QAction::triggered, line, [weak, id = server.id] {
    if (const auto m = weak.lock()) m->moveServer(id, 1);
  });
  menu->addSeparator();
  connect(menu->addAction(QStringLiteral("Remove\u2026")), &QAction::triggered, line,
          [window, server] { window->askToRemove(server); });
  menuButton->setMenu(menu);
  row->addWidget(menuButton, 0, Qt::AlignTop);
  return line;
}

// Picks one of three blocks, and the order matters. The sample is also a demo, so it is tested
// first: its block has the button that leads out, which the locked block does not offer.
QWidget* ServersSection::block(AppModel& model) {
  auto* box = new QWidget(content_);
  box->setObjectName(QStringLiteral("block"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  const AppSettings& settings = model.settings();
  const std::weak_ptr<AppModel> weak = model.weak_from_this();

  if (model.demo() && model.demo()->isSample()) {
    column->addWidget(noteLabel(QString::fromUtf8(sampleText), box));
    // The label depends on whether the user's real settings, not the sample's, have a server to go
    // back to.
    auto* back = new QPushButton(
        QString::fromUtf8(model.realHasServer.get() ? SampleWords::backToMine : SampleWords::setUpReal), box);
    back->setToolTip(qt(std::string("Ends the sample. Its downloads are removed, and ") + Brand::appName +
                        " opens with your own settings again."));
    connect(back, &QPushButton::clicked, box, [weak] {
      if (const auto m = weak.lock()) m->leaveSampleServer();
    });
    column->addWidget(back, 0, Qt::AlignLeft);
    return box;
  }
  if (settings.doorLocked()) {
    column->addWidget(noteLabel(QString::fromUtf8(demoText), box));
    return box;
  }

  auto* buttons = new QHBoxLayout;
  auto* add = new QPushButton(QStringLiteral("Add a News Server\u2026"), box);
  add->setObjectName(QStringLiteral("addServer"));
  SettingsWindow* window = &window_;
  // The draft is made on the click, so each click starts from a new one.
  connect(add, &QPushButton::clicked, box, [window] { window->edit(ServerDraft::fresh()); });
  buttons->addWidget(add);
  if (auto* partners = partnersButton(model, "Need an account?", box)) buttons->addWidget(partners);
  buttons->addStretch(1);
  column->addLayout(buttons);

  // The same condition as in sampleOffer, so a change to one belongs in the other. Here the
  // blocking reason stands as text beside the button instead of in a tooltip.
  if (!model.session.expired() && !model.demo()) {
    auto* offer = new QHBoxLayout;
    const auto blocked = model.sampleBlockedReason();
    auto* tryIt = new QPushButton(QString::fromUtf8("Try the sample server"), box);
    tryIt->setObjectName(QStringLiteral("trySample"));
    tryIt->setEnabled(!blocked);
    connect(tryIt, &QPushButton::clicked, box, [weak] {
      if (const auto m = weak.lock()) m->trySampleServer();
    });
    offer->addWidget(tryIt, 0, Qt::AlignVCenter);
    auto* words = noteLabel(qt(blocked.value_or(tryHelp())), box);
    words->setObjectName(QStringLiteral("sampleOffer"));
    offer->addWidget(words, 1);
    column->addLayout(offer);
  }

  auto* problem = new SignLine(box);
  problem->setObjectName(QStringLiteral("serversProblem"));
  // Reports at most one problem: that there is no main server, or else what is wrong with the main
  // one. Faults of other servers show only in their own rows. When neither case applies, the line
  // is added without anything to display.
  const auto main = settings.mainServer();
  if (!main) {
    problem->display("xmark.octagon.fill", Palette::red, AppSettings::noServerProblem);
  } else if (const auto why = AppSettings::problem(*main)) {
    problem->display("xmark.octagon.fill", Palette::red, *why);
  }
  column->addWidget(problem);
  column->addWidget(noteLabel(qt(mainNote()), box));
  return box;
}

}  // namespace plimsa::ui
