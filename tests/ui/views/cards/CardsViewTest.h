// The shelf views' tests: an application model (not started) for the commands and the card
// pictures, a shelves model over a stand-in engine on the test's loop, and no animation.
#pragma once

#include <memory>
#include <string>

#include "ui/model/app/AppModel.h"
#include "ui/model/shelves/ShelfStandIn.h"
#include "ui/model/shelves/ShelvesModel.h"
#include "ui/views/ViewTest.h"

namespace plimsa::ui::test {

class CardsViewTest : public ViewTest {
 protected:
  static constexpr std::int64_t group = 1;
  std::shared_ptr<ShelfStandIn> engine = std::make_shared<ShelfStandIn>();
  std::shared_ptr<ShelvesModel> shelves;

  void SetUp() override {
    ViewTest::SetUp();
    make();
    shelves = ShelvesModel::make(loop.runtime());
  }
  void TearDown() override {
    settle();
    shelves.reset();
    ViewTest::TearDown();
  }

  // The group's kind shelves hold this many sets each: newest from set 1, largest from 1001,
  // pictures from 2001, complete with repair files from 3001.
  void openGroup(std::int64_t newest, std::int64_t largest = 0, std::int64_t pictures = 0, std::int64_t complete = 0,
                 std::optional<CardsSpot> place = std::nullopt) {
    engine->shelves[{group, ShelfKind::newest}] = setRows(1, newest);
    engine->shelves[{group, ShelfKind::largest}] = setRows(1001, largest);
    engine->shelves[{group, ShelfKind::pictures}] = setRows(2001, pictures);
    engine->shelves[{group, ShelfKind::completeWithRepair}] = setRows(3001, complete);
    loop.run(shelves->open(engine, group, std::nullopt, std::move(place)));
    settle();
  }

  std::size_t fetchesAt(std::int64_t offset) const {
    std::size_t count = 0;
    for (const auto& call : engine->fetches()) count += call.offset == offset ? 1 : 0;
    return count;
  }
};

}  // namespace plimsa::ui::test
