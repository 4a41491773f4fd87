// DatabaseErrorLog: the last database errors of the process, for the report window and the
// system log; a repeat of the same line within 2 seconds is dropped. databaseSentence: what
// the user is told for a database error, chosen by its primary result code.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/Clock.h"

namespace plimsa {

class DatabaseErrorLog {
 public:
  static constexpr std::size_t mostKept = 50;

  explicit DatabaseErrorLog(std::shared_ptr<Clock> clock = {});
  static DatabaseErrorLog& shared();

  // Notes "Veldrian: database error CODE (extended EXT): MESSAGE"; returns whether it was
  // kept (and written to the system log).
  bool note(int code, int extended, const std::string& message);
  std::vector<std::string> lines() const;

 private:
  std::shared_ptr<Clock> clock_;
  mutable std::mutex lock_;
  std::deque<std::string> kept_;
  std::optional<Clock::TimePoint> lastAt_;
};

// The sentence for a database error with this result code and extended code.
std::string databaseSentence(int code, int extended);

}  // namespace plimsa
