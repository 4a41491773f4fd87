// CardsOnScreen: which cards of a row are on screen, told to the card-picture model. Each
// card that comes into view is reported once as appeared and, when it leaves (or the row
// goes), once as disappeared, so the model's count of views per set stays exact, also when
// one set has two cards in view.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace plimsa::ui {

class CardsOnScreen {
 public:
  struct Card {
    std::int64_t index = 0;
    std::int64_t set = 0;
    friend bool operator==(const Card&, const Card&) = default;
  };

  std::function<void(std::int64_t set)> appeared;
  std::function<void(std::int64_t set)> disappeared;

  CardsOnScreen() = default;
  CardsOnScreen(const CardsOnScreen&) = delete;
  CardsOnScreen& operator=(const CardsOnScreen&) = delete;
  ~CardsOnScreen() { clear(); }

  // Exactly these cards are on screen now; gives the ones that came into view.
  std::vector<Card> show(std::vector<Card> cards);
  // Every card left the screen.
  void clear() { show({}); }
  const std::vector<Card>& shown() const noexcept { return shown_; }

 private:
  std::vector<Card> shown_;
};

}  // namespace plimsa::ui
