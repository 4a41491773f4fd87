/*
 * Copies the header settings into the board's scheduling rules, deriving only the step from the
 * connection count.
 */
#include "core/refresh/library/SchedulerRules.h"

#include <algorithm>

namespace plimsa {

SchedulerRules SchedulerRules::from(const RefreshConfig& config, int connections) {
  SchedulerRules rules;
  rules.startConnections = config.headerStartConnections;
  // Integer division: 35 connections step by 3, while 19 and 20 both step by 2.
  rules.aimdStep = connections < 20 ? 2 : connections / 10;
  rules.aimdInterval = config.headerAIMDInterval;
  rules.silenceFloor = config.headerSilenceFloor;
  rules.silenceCap = config.headerSilenceCap;
  rules.reorderGrace = config.headerReorderGrace;
  rules.blockedGrace = 1.0;
  rules.plainAfter = config.headerPlainAfter;
  // At least one try precedes the last round.
  rules.holeAfter = std::max(config.headerHoleAfter, 1);
  rules.hedge = config.headerHedge;
  return rules;
}

}  // namespace plimsa
