/*
 * Moves a running rate toward each sample by 1 - exp(-elapsed / timeConstant), about 63% after one
 * time constant.
 */
#include "core/refresh/tuning/SmoothedRate.h"

#include <cmath>

namespace plimsa {

void SmoothedRate::note(double sample, double elapsed) {
  if (!(sample >= 0) || std::isinf(sample) || !(elapsed > 0)) return;
  if (value == 0) {
    value = sample;
    return;
  }
  value += (sample - value) * (1 - std::exp(-elapsed / timeConstant));
}

}  // namespace plimsa
