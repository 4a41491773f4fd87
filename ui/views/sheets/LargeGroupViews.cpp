/*
 * Turns the model's state for the selected group into menu entries, a question and a painted bar.
 * The clickable entries of both menus go through entry(), which ties an action to a weak model:
 * state is read while the menu is filled, and the call is made at the click. Values an action
 * needs are copied into it, since the lists they come from may be gone by then. The question
 * carries its buttons' actions and a test of whether it still applies, and the bar paints from its
 * own copy of the coverage.
 */
#include "ui/views/sheets/LargeGroupViews.h"

#include <QAction>
#include <QDateTime>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

#include <algorithm>
#include <limits>

#include "ui/model/app/AppModel.h"
#include "ui/model/base/Formatting.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/ViewTask.h"
#include "ui/views/look/Palette.h"

namespace plimsa::ui {
namespace {

using ModelAction = std::function<void(AppModel&)>;

// An entry that acts on the model while it lives; a menu may outlive the model it was made for.
QAction* entry(QMenu* menu, QAction* before, const std::string& title, const std::shared_ptr<AppModel>& model,
               ModelAction act) {
  auto* action = new QAction(menuText(title), menu);
  menu->insertAction(before, action);
  const std::weak_ptr<AppModel> weak = model;
  // The menu is both the connection's context and the action's parent, so both go with it. The
  // locked pointer keeps the model alive until act returns; with the model gone, a click does
  // nothing.
  QObject::connect(action, &QAction::triggered, menu, [weak, act = std::move(act)] {
    if (const auto held = weak.lock()) act(*held);
  });
  return action;
}

QAction* marked(QAction* action, bool checked) {
  action->setCheckable(true);
  action->setChecked(checked);
  return action;
}

struct FixedAmount {
  const char* title;
  FetchAmount amount;
};

const std::vector<FixedAmount>& fixedAmounts() {
  static const std::vector<FixedAmount> table{
      {"Last day", FetchAmount::days(1)},
      {"Last 7 days", FetchAmount::days(7)},
      {"Last 30 days", FetchAmount::days(30)},
      {"Last 90 days", FetchAmount::days(90)},
      {"Newest 100,000 headers", FetchAmount::newest(100000)},
      {"Newest 1,000,000 headers", FetchAmount::newest(1000000)},
      {"Everything the server has", FetchAmount::everything()},
  };
  return table;
}

// "d MMM yyyy" of a moment in the computer's time zone and the interface's locale.
std::string gapDate(std::int64_t seconds) {
  const QDateTime moment = QDateTime::fromSecsSinceEpoch(seconds);
  return QLocale().toString(moment, QStringLiteral("d MMM yyyy")).toStdString();
}

// hi - lo + 1 of numbers the server gave, kept within 0 and the largest count.
std::int64_t gapSize(const StoredRange& gap) {
  // Widened to 128 bits before subtracting, since lo 0 and hi at the 64-bit maximum already give
  // one more than fits. Numbers 5 to 9 give 5, and a reversed gap such as 10 to 3 gives -6,
  // returned as 0.
  const __int128 size = static_cast<__int128>(gap.hi) - gap.lo + 1;
  if (size < 0) return 0;
  if (size > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(size);
}

}  // namespace

// ---- The amount menu

std::vector<UpdateAmountMenu::Entry> UpdateAmountMenu::entries(const AppModel& model) {
  std::optional<FetchAmount> current;
  if (const auto group = model.selectedGroup()) current = model.fetchAmount(*group);
  std::vector<Entry> list;
  bool any = false;
  for (const auto& fixed : fixedAmounts()) {
    const bool checked = current && *current == fixed.amount;
    any = any || checked;
    list.push_back(Entry{fixed.title, checked, fixed.amount});
  }
  // An amount outside the table marks the last entry and is named in it. With 7 days current, the
  // second entry is checked and the last stays plain; with 14 days, only the last is checked.
  // Without a selected group nothing is checked.
  if (current && !any) {
    list.push_back(Entry{"Other amount\u2026 (now: " + fetchAmountText(*current) + ")", true, std::nullopt});
  } else {
    list.push_back(Entry{"Other amount\u2026", false, std::nullopt});
  }
  return list;
}

namespace {

// A section of `menu` titled `title`, the menu kept wide enough for the title: Qt gives a menu
// the width of its entries and draws a section's title in it, cut where the entries are shorter.
QAction* wholeSection(QMenu* menu, QAction* before, const QString& title) {
  QAction* section = menu->insertSection(before, title);
  const QStyle* style = menu->style();
  // The title stands 5 points in from each end of its row, the rows within the menu's margins.
  const int inset = 2 * (style->pixelMetric(QStyle::PM_MenuHMargin, nullptr, menu) +
                         style->pixelMetric(QStyle::PM_MenuPanelWidth, nullptr, menu));
  // Text width, 5 points at each end, then the inset: a title 200 wide with an inset of 4 needs
  // 214.
  const int needed = menu->fontMetrics().horizontalAdvance(title) + 2 * 5 + inset;
  // The minimum is raised but not lowered, so a second section with a shorter title cannot narrow
  // the menu the first one widened.
  if (menu->minimumWidth() < needed) menu->setMinimumWidth(needed);
  return section;
}

}  // namespace

std::vector<QAction*> UpdateAmountMenu::fill(QMenu* menu, QAction* before, const std::shared_ptr<AppModel>& model,
                                             std::function<void()> onOther) {
  std::vector<QAction*> made;
  made.push_back(wholeSection(menu, before, QString::fromUtf8(header)));
  if (!model) return made;
  for (const auto& item : entries(*model)) {
    if (item.amount) {
      // A copy, because the entry it came from dies with the loop and the action fires later.
      const FetchAmount amount = *item.amount;
      made.push_back(marked(entry(menu, before, item.title, model, [amount](AppModel& m) { m.update(amount); }),
                            item.checked));
    } else {
      // No amount means the choice is left to the caller's callback, which may be empty. It runs
      // through entry() too, so not after the model is gone.
      made.push_back(marked(entry(menu, before, item.title, model, [onOther](AppModel&) {
                              if (onOther) onOther();
                            }),
                            item.checked));
    }
  }
  return made;
}

// ---- The large-group menu

const std::vector<LargeGroupMenu::LimitChoice>& LargeGroupMenu::limitChoices() {
  static const std::vector<LimitChoice> choices{
      {"No limit", std::nullopt},
      {"5 million", 5'000'000},
      {"20 million", 20'000'000},
      {"100 million", 100'000'000},
      {"1 billion", 1'000'000'000},
  };
  return choices;
}

void LargeGroupMenu::fillGaps(QMenu* menu, const std::vector<StoredRange>& gaps, const std::shared_ptr<AppModel>& model) {
  const std::size_t listed = std::min(gaps.size(), gapsListed);
  for (std::size_t i = 0; i < listed; ++i) {
    const StoredRange gap = gaps[i];
    entry(menu, nullptr, gapTitle(gap), model, [gap](AppModel& m) { m.fetchGap(gap); });
  }
}

std::vector<QAction*> LargeGroupMenu::fill(QMenu* menu, QAction* before, const std::shared_ptr<AppModel>& model,
                                           std::function<void()> onDates) {
  std::vector<QAction*> made;
  made.push_back(wholeSection(menu, before, QString::fromUtf8(header)));
  if (!model) return made;
  const AppModel& m = *model;
  const auto group = m.selectedGroup();
  // Enabling is decided once, as the menu is filled, while act gets the model at the click.
  const auto add = [&](const char* title, bool enabled, ModelAction act) {
    QAction* action = entry(menu, before, title, model, std::move(act));
    action->setEnabled(enabled);
    made.push_back(action);
  };
  add("Fetch Dates\u2026", true, [onDates](AppModel&) {
    if (onDates) onDates();
  });
  add("Go to Date\u2026", m.canUpdate(), [](AppModel& a) { a.showGoToDate.set(true); });
  add("Load Newer", m.canLoadNewer(), [](AppModel& a) { a.loadNewer(); });
  add("Load Older From Here", m.canLoadOlderFromHere(), [](AppModel& a) { startTask(a, a.loadOlderFromHere()); });
  if (group) {
    const auto coverage = m.coverage().find(group->id);
    if (coverage != m.coverage().end() && !coverage->second.gaps.empty()) {
      auto* gaps = new QMenu(QStringLiteral("Fetch a Gap"), menu);
      fillGaps(gaps, coverage->second.gaps, model);
      made.push_back(menu->insertMenu(before, gaps));
    }
    if (m.pausedFetches().count(group->id)) {
      // The id is fixed now, so the entry resumes the group it was shown for even if the selection
      // moves on before the click.
      const std::int64_t id = group->id;
      add("Resume Paused Fetch", true, [id](AppModel& a) { startTask(a, a.resumeFetch(id)); });
    }
  }
  add("Header Counts\u2026", group.has_value(), [](AppModel& a) { startTask(a, a.showCounts()); });
  add("Clear Older Than\u2026", m.canClearOlder(), [](AppModel& a) { a.showClearOlder.set(true); });

  auto* limits = new QMenu(QStringLiteral("Header Limit"), menu);
  QAction* note = limits->addAction(QString::fromUtf8(limitNote));
  note->setEnabled(false);
  // Empty for a group without a limit and also when there is no group, so "No limit" is the one
  // checked in both cases. A cap that is not in the table, such as 7 million, checks nothing.
  const std::optional<std::int64_t> current = group ? group->headerCap : std::nullopt;
  for (const auto& choice : limitChoices()) {
    const auto cap = choice.cap;
    marked(entry(limits, nullptr, choice.title, model, [cap](AppModel& a) { startTask(a, a.setHeaderCap(cap)); }),
           current == cap);
  }
  made.push_back(menu->insertMenu(before, limits));
  return made;
}

std::string gapTitle(const StoredRange& gap) {
  std::string head;
  // A date known on one side alone gives an open-ended head, and with neither the article numbers
  // stand in. Numbers 1000 to 1999 without dates are named by those two numbers, followed by an
  // amount made from 1000.
  if (gap.loDate && gap.hiDate) {
    head = gapDate(*gap.loDate) + " \u2013 " + gapDate(*gap.hiDate);
  } else if (gap.loDate) {
    head = "newer than " + gapDate(*gap.loDate);
  } else if (gap.hiDate) {
    head = "older than " + gapDate(*gap.hiDate);
  } else {
    head = "articles " + groupedNumber(gap.lo) + "\u2013" + groupedNumber(gap.hi);
  }
  return head + ", " + headerAmountText(gapSize(gap), true);
}

// ---- The large-fetch question

std::optional<Questions::Question> LargeFetchQuestion::of(const AppModel& model) {
  const auto& pending = model.pendingLargeFetch.get();
  if (!pending) return std::nullopt;
  // Copied so that the question keeps the fetch it was asked about; its last member compares the
  // model's held fetch with this copy and fails once that is gone or replaced.
  const PendingFetch named = *pending;
  // A missing estimate counts as fitting, so "Fetch all" is offered. When the estimate does not
  // fit and there is no smaller choice either, "Cancel" is the one button.
  const bool fits = !named.estimate || named.estimate->fits();
  const auto smaller = AppModel::smallerChoice(named.estimate);
  using Role = Questions::Button::Role;
  std::vector<Questions::Button> buttons;
  if (fits) {
    buttons.push_back({QStringLiteral("Fetch all"), Role::confirm, [](AppModel& m) { m.confirmLargeFetch(std::nullopt); }});
  }
  if (smaller) {
    const std::string text = fits ? "Fetch newest " + groupedNumber(*smaller)
                                  : "Fetch what fits (" + groupedNumber(*smaller) + " headers)";
    const std::int64_t newest = *smaller;
    buttons.push_back({qt(text), Role::confirm, [newest](AppModel& m) { m.confirmLargeFetch(newest); }});
  }
  // Any way out that is not a fetch lets the held fetch go.
  buttons.push_back({QStringLiteral("Cancel"), Role::cancel, [](AppModel& m) { m.cancelLargeFetch(); }});
  return Questions::Question{QString::fromUtf8(title),
                             qtLines(AppModel::largeFetchQuestion(named.count, named.groupName, named.estimate)),
                             std::move(buttons),
                             [named](const AppModel& m) { return m.pendingLargeFetch.get() == named; }};
}

// ---- The coverage bar and line

std::vector<CoverageBar::Mark> CoverageBar::marks(const GroupCoverage& c, double width) {
  const double low = static_cast<double>(c.low);
  const double high = static_cast<double>(c.high);
  // At least 1, so a group whose high is one below its low does not divide by zero.
  const double span = std::max(1.0, high - low + 1);
  std::vector<Mark> list;
  for (const auto& range : c.ranges) {
    const double lo = std::max(static_cast<double>(range.lo), low);
    const double hi = std::min(static_cast<double>(range.hi), high);
    const double start = (lo - low) / span;
    // The end's fraction less the start's, with the end counted inclusively. With low 1, high 100
    // and width 120, the range 26 to 50 starts at 25/100 and ends at 50/100, giving x 30 and width
    // 30.
    const double share = (hi - low + 1) / span - start;
    // Widened to at least 1 so a small range still shows: 10 articles of 1,000,000 would come to
    // 0.0012 at width 120.
    list.push_back(Mark{width * std::max(start, 0.0), std::max(1.0, width * std::max(share, 0.0))});
  }
  return list;
}

CoverageBar::CoverageBar(QWidget* parent) : QWidget(parent) { setFixedSize(barWidth, barHeight); }

void CoverageBar::setCoverage(GroupCoverage coverage) {
  // Equal coverage returns early, so setting the same value again costs no repaint.
  if (coverage == coverage_) return;
  coverage_ = std::move(coverage);
  update();
}

void CoverageBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const QRectF box(rect());
  QPainterPath capsule;
  capsule.addRoundedRect(box, box.height() / 2, box.height() / 2);
  // The marks are plain rectangles; the clip gives those at either end the capsule's round shape.
  painter.setClipPath(capsule);
  QColor track = Palette::secondaryText(palette());
  track.setAlphaF(track.alphaF() * 0.2f);
  painter.fillPath(capsule, track);
  const QColor accent = palette().color(QPalette::Highlight);
  for (const auto& mark : marks(coverage_, box.width())) {
    painter.fillRect(QRectF(mark.x, 0, mark.width, box.height()), accent);
  }
}

}  // namespace plimsa::ui
