/*
 * Shows by buffer address that Spares hands out the very memory given back to it, up to the bound
 * set at construction.
 */
#include "core/base/Spares.h"

#include <gtest/gtest.h>

#include <vector>

namespace plimsa {
namespace {

TEST(Spares, GivesBackTheMemoryKeptAndKeepsNoMoreThanItsBound) {
  Spares<std::vector<int>> spares(2);
  EXPECT_EQ(spares.take().capacity(), 0u);  // none kept: a new one

  std::vector<const int*> memory;
  for (int i = 0; i < 3; ++i) {
    std::vector<int> v(100 + i);
    memory.push_back(v.data());
    spares.giveBack(std::move(v));
  }
  EXPECT_EQ(spares.kept(), 2u);  // the third was freed
  std::vector<const int*> taken;
  for (int i = 0; i < 2; ++i) taken.push_back(spares.take().data());
  // The last one kept comes out first: the buffer of 101 ints, then that of 100.
  EXPECT_EQ(taken, (std::vector<const int*>{memory[1], memory[0]}));
  EXPECT_EQ(spares.take().capacity(), 0u);
}

}  // namespace
}  // namespace plimsa
