// ShelfRow: one shelf of a cards page: its title with "Show all" (and, on a search's
// results, the "Oldest first" box and the note of a capped search), and the strip of set
// cards with its two scroll buttons. It keeps the shelves model informed (cards come into
// view, so it pages; the row's offset, so the place can come back; the clicked card, which
// takes the focus) and follows it: it scrolls to the focused card when the focus moves into
// it and to the remembered place whenever the model raises its place revision. The card
// pictures of the cards in view are asked of the card-picture model and painted when they
// arrive.
#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ui/model/observe/Watcher.h"
#include "ui/model/shelves/ShelvesModel.h"
#include "ui/views/cards/CardsOnScreen.h"

class QAbstractButton;
class QCheckBox;
class QLabel;
class QMenu;
class QPushButton;

namespace plimsa::ui {

class AppModel;
class ShelfStrip;

class ShelfRow : public QWidget {
 public:
  static constexpr int step = 4;
  // The fewest cards that give scroll buttons.
  static constexpr std::size_t leastForButtons = 5;
  // Cards past the target that a button's step reports as come into view.
  static constexpr std::int64_t stepAhead = 6;
  static constexpr int spacing = 8;
  static constexpr const char* oldestFirstTitle = "Oldest first";
  static constexpr const char* oldestFirstHelp = "Start this row at the oldest set";
  static constexpr const char* showAllTitle = "Show all";
  static constexpr const char* groupHelp = "Go to this group";
  static constexpr const char* listHelp = "Show these sets in the list";

  // Whether the row can scroll back or on (more than 1 pt either way).
  struct Ends {
    bool back = false;
    bool on = true;
    friend bool operator==(const Ends&, const Ends&) = default;
  };

  // The row's height, with or without the capped-results note.
  static int heightFor(bool note, const QFont& base);

  // `motion`: milliseconds of the row's own scrolls; 0 scrolls at once.
  ShelfRow(std::shared_ptr<AppModel> model, std::shared_ptr<ShelvesModel> shelves, std::string shelf,
           QWidget* parent = nullptr, int motion = 150);
  ~ShelfRow() override;

  const std::string& shelfID() const noexcept { return shelf_; }
  // Whether the page shows the row; cards of a row off the page are not on screen.
  void setOnScreen(bool on);
  // One press of a scroll button: `by` cards from the leading card.
  void stepBy(int by);
  // The context menu of a card, made afresh: Open, Download, Preview.
  QMenu* cardMenu(int index);
  // A click on a card: it takes the focus, then its set opens.
  void clickCard(int index);

  // ---- The parts, for the page, the tests and the self-check.
  ShelfStrip* strip() const noexcept { return strip_; }
  QCheckBox* oldestBox() const noexcept { return oldest_; }
  QLabel* cappedNote() const noexcept { return note_; }
  QPushButton* showAllButton() const noexcept { return showAll_; }
  QAbstractButton* backButton() const noexcept { return back_; }
  QAbstractButton* onButton() const noexcept { return on_; }
  Ends ends() const noexcept { return ends_; }
  bool hasNote() const noexcept { return hasNote_; }
  std::int64_t placed() const noexcept { return placed_; }
  const CardsOnScreen& onScreen() const noexcept { return cards_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void apply(ShelvesModel& shelves);
  void placeButtons();
  void geometryChanged();
  void reportCards();
  void watchPictures();

  std::weak_ptr<AppModel> model_;
  std::shared_ptr<ShelvesModel> shelves_;
  std::string shelf_;
  int motion_;
  QWidget* header_;
  QLabel* title_;
  QCheckBox* oldest_;
  QPushButton* showAll_;
  QLabel* note_;
  ShelfStrip* strip_;
  QAbstractButton* back_;
  QAbstractButton* on_;
  Ends ends_;
  bool hasNote_ = false;
  bool onScreen_ = false;
  bool first_ = true;
  std::int64_t placed_ = -1;
  std::optional<ShelvesModel::Focus> focus_;
  CardsOnScreen cards_;
  Watcher watcher_;
  Watcher pictures_;
};

}  // namespace plimsa::ui
