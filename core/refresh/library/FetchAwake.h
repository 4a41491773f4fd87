// FetchAwake: the keep-awake rule of one header refresh run. At each progress report the
// run holds the computer awake while the user's switch is on, the run is fetching and it has
// more than 200,000 headers to fetch; it lets go when the switch goes off and on every way
// out of the run (end() or destruction). Every change of the hold moves the shared count of
// refreshes that hold the computer awake.
#pragma once

#include <cstdint>
#include <memory>

#include "core/db/HeaderProgress.h"
#include "core/platform/KeepAwake.h"

namespace plimsa {

class FetchAwake {
 public:
  static constexpr const char* reason = "Veldrian is fetching headers";
  static constexpr std::int64_t longFetch = 200000;  // headers above which a run holds

  FetchAwake(std::shared_ptr<LockedFlag> keepAwake, std::shared_ptr<LockedCounter> holds,
             std::unique_ptr<AwakeHold> hold);
  ~FetchAwake();
  FetchAwake(const FetchAwake&) = delete;
  FetchAwake& operator=(const FetchAwake&) = delete;

  // Called with each progress report of the run. May block briefly while the bus answers.
  void report(const HeaderProgress& progress);
  // Gives the hold up; the run calls it on every way out.
  void end();

  bool held() const { return hold_->held(); }

 private:
  void change(bool on);

  std::shared_ptr<LockedFlag> keepAwake_;
  std::shared_ptr<LockedCounter> holds_;
  std::unique_ptr<AwakeHold> hold_;
};

}  // namespace plimsa
