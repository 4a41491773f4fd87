// A shelves model over a stand-in engine, on the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/model/MainLoop.h"
#include "ui/model/shelves/ShelfStandIn.h"
#include "ui/model/shelves/ShelvesModel.h"

namespace plimsa::ui::test {

// Each test gets its own loop, engine and model. The loop stands first because the model is made
// from loop.runtime(), and members are built in the order they are declared.
class ShelvesTest : public ::testing::Test {
 protected:
  static constexpr std::int64_t group = 1;

  MainLoop loop;
  std::shared_ptr<ShelfStandIn> engine = std::make_shared<ShelfStandIn>();
  std::shared_ptr<ShelvesModel> model = ShelvesModel::make(loop.runtime());

  // The group's kind shelves hold this many sets each: newest from set 1, largest from 1001,
  // pictures from 2001, complete with repair files from 3001.
  void layOut(std::int64_t newest, std::int64_t largest, std::int64_t pictures, std::int64_t complete) {
    // Assigning replaces the shelf, so a test can call this again to change what the engine holds.
    // With fewer than a thousand sets a shelf the id ranges stay apart, and an id alone tells
    // which shelf a card came from.
    engine->shelves[{group, ShelfKind::newest}] = setRows(1, newest);
    engine->shelves[{group, ShelfKind::largest}] = setRows(1001, largest);
    engine->shelves[{group, ShelfKind::pictures}] = setRows(2001, pictures);
    engine->shelves[{group, ShelfKind::completeWithRepair}] = setRows(3001, complete);
  }

  // Returns once the load has ended, so a test can assert on the next line. Tests that hold back
  // the engine's answers use loop.start instead.
  void openGroup(std::optional<SetQuery> query = std::nullopt, std::optional<CardsSpot> place = std::nullopt) {
    loop.run(model->open(engine, group, std::move(query), std::move(place)));
  }

  std::vector<std::string> shelfIDs() const {
    std::vector<std::string> ids;
    for (const auto& shelf : model->shelves()) ids.push_back(shelf.id);
    return ids;
  }
  std::vector<std::size_t> rowCounts() const {
    std::vector<std::size_t> counts;
    for (const auto& shelf : model->shelves()) counts.push_back(shelf.rows.size());
    return counts;
  }
  // Throws for an unknown id, so the test fails with the id in its message instead of following a
  // null pointer. The reference points at the model's own shelf; fetch it again after a load.
  const ShelvesModel::Shelf& shelf(const std::string& id) const {
    const auto* found = model->shelf(id);
    if (!found) throw std::runtime_error("no shelf " + id);
    return *found;
  }
};

}  // namespace plimsa::ui::test
