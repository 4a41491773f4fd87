// SchedulerRules: how the window board of one library refresh schedules its windows, taken
// from the refresh settings and the number of connections the run may use.
#pragma once

#include "core/refresh/library/RefreshConfig.h"

namespace plimsa {

struct SchedulerRules {
  int startConnections = 12;   // where the connection target starts
  int aimdStep = 2;            // additive step of the connection target
  double aimdInterval = 30;    // seconds between steps of the connection target
  double silenceFloor = 15;    // bounds of the silence deadline, seconds
  double silenceCap = 45;
  double reorderGrace = 5;     // how long the storing side waits for the head window
  double blockedGrace = 1;     // the same wait while windows are held back
  int plainAfter = 2;          // failed tries after which a window is asked uncompressed
  int holeAfter = 4;           // failed tries after which a window goes into the last round
  bool hedge = true;           // whether slow windows get a second ask

  static SchedulerRules from(const RefreshConfig& config, int connections);

  friend bool operator==(const SchedulerRules&, const SchedulerRules&) = default;
};

}  // namespace plimsa
