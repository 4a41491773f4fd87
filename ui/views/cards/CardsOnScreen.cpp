#include "ui/views/cards/CardsOnScreen.h"

#include <algorithm>

namespace plimsa::ui {

std::vector<CardsOnScreen::Card> CardsOnScreen::show(std::vector<Card> cards) {
  const auto has = [](const std::vector<Card>& list, const Card& card) {
    return std::find(list.begin(), list.end(), card) != list.end();
  };
  // The cards that came are told before those that left, so a set moving from one card to
  // another never drops to no views, which would cancel its picture's load.
  std::vector<Card> came;
  for (const auto& card : cards) {
    if (!has(shown_, card)) came.push_back(card);
  }
  std::vector<Card> left;
  for (const auto& card : shown_) {
    if (!has(cards, card)) left.push_back(card);
  }
  shown_ = std::move(cards);
  for (const auto& card : came) {
    if (appeared) appeared(card.set);
  }
  for (const auto& card : left) {
    if (disappeared) disappeared(card.set);
  }
  return came;
}

}  // namespace plimsa::ui
