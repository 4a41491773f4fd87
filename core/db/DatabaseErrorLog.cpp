/*
 * Keeps recent database errors in memory under a mutex and copies each kept one to syslog, and
 * separately turns result codes into sentences for the user. The two halves share no state: the
 * sentence depends on its two codes alone, while the log has one lock over its lines and the time
 * of the last call.
 */
#include "core/db/DatabaseErrorLog.h"

#include <syslog.h>

#include "core/base/text/Decimal.h"

namespace plimsa {

DatabaseErrorLog::DatabaseErrorLog(std::shared_ptr<Clock> clock) : clock_(clock ? std::move(clock) : Clock::system()) {}

DatabaseErrorLog& DatabaseErrorLog::shared() {
  static DatabaseErrorLog log;
  return log;
}

bool DatabaseErrorLog::note(int code, int extended, const std::string& message) {
  const std::string line =
      "Veldrian: database error " + decimal(code) + " (extended " + decimal(extended) + "): " + message;
  {
    std::lock_guard g(lock_);
    const auto now = clock_->now();
    // Only the newest kept line is compared, so A, B, A in quick succession keeps all three. With
    // the same line at 0, 1.5 and 3 seconds only the first stays, since each gap is measured from
    // the previous call.
    const bool repeat = !kept_.empty() && kept_.back() == line && lastAt_ && now - *lastAt_ < std::chrono::seconds(2);
    lastAt_ = now;  // a dropped repeat moves it too: a line repeated without pause is kept once
    if (repeat) return false;
    kept_.push_back(line);
    while (kept_.size() > mostKept) kept_.pop_front();
  }
  ::syslog(LOG_ERR, "%s", line.c_str());
  return true;
}

std::vector<std::string> DatabaseErrorLog::lines() const {
  std::lock_guard g(lock_);
  return {kept_.begin(), kept_.end()};
}

std::string databaseSentence(int code, int extended) {
  const std::string detail = code == extended ? "database error " + decimal(extended)
                                              : "database error " + decimal(code) + ", detail " + decimal(extended);
  // SQLite holds the primary code in the low byte, so an extended code passed here still finds its
  // case: 522 & 0xFF is 10.
  switch (code & 0xFF) {
    case 3: case 8: case 10: case 14: case 23:
      return "Veldrian's header list could not be read or written (" + detail +
             "). Check that the drive it is on is connected and awake and that its folder can be written to, then "
             "try again.";
    // SQLITE_BUSY and SQLITE_LOCKED.
    case 5: case 6:
      return "Veldrian's header list is busy with other work right now (" + detail +
             "). Nothing is lost or damaged. Wait a moment and try again; if it stays like this, quit Veldrian and "
             "open it again.";
    case 9:
      return "Reading Veldrian's header list was interrupted (" + detail + "). Nothing is lost or damaged. Try again.";
    // SQLITE_CORRUPT and SQLITE_NOTADB.
    case 11: case 26:
      return "Veldrian's header list could not be read or written (" + detail +
             "): part of its file cannot be read as it should. Quit Veldrian and do not delete anything; note this "
             "number for the report.";
    case 13:
      return "Veldrian's header list could not be read or written (" + detail +
             "): the drive it is on is full. Free some space on that drive, then try again. What is stored is safe.";
    default:
      return "Veldrian's header list could not be read or written (" + detail +
             "). Check that the drive it is on is connected and not full, then try again; if it stays like this, "
             "quit Veldrian and open it again.";
  }
}

}  // namespace plimsa
