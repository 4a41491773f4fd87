// SmoothedRate: a live rate smoothed with a time constant, so that a sample weighs by how
// long it was measured over. The header refresh keeps its fetch and store rates in two.
#pragma once

namespace plimsa {

struct SmoothedRate {
  double value = 0;  // 0: no sample yet
  double timeConstant = 120;

  // Folds in a sample measured over `elapsed` seconds; negative, infinite and NaN samples and
  // elapsed times not above 0 are dropped.
  void note(double sample, double elapsed);
};

}  // namespace plimsa
