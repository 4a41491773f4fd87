// CheckReport: the one reporter of the self-check's lines. Each check prints "PASS" or
// "FAIL", two spaces and its sentence, and, when its detail is not empty, two spaces and the
// detail in square brackets, all on one line (line breaks in them read as spaces); the two counters behind the summary and the verdict go up with
// checked arithmetic. Used on the main executor only.
#pragma once

#include <concepts>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace plimsa::ui {

class CheckReport {
 public:
  // Lines go to `out` (standard output in the program, a memory stream in tests).
  explicit CheckReport(std::FILE* out) : out_(out) {}

  void check(std::string_view sentence, bool passed, std::string_view detail = {});
  // The detail is worked out after the counter went up, whether the check passed or not.
  template <class Detail>
    requires std::invocable<Detail&>
  void check(std::string_view sentence, bool passed, Detail&& detail) {
    count(passed);
    print(sentence, passed, std::string(detail()));
  }

  // A line of its own (the first line of the run).
  void line(std::string_view text);
  // "3 passed, 1 failed", then "SELFCHECK PASS" or "SELFCHECK FAIL"; true when nothing failed.
  bool finish();

  std::int64_t passes() const noexcept { return passes_; }
  std::int64_t failures() const noexcept { return failures_; }
  // Hears each line as it is printed, for whatever follows the run (the loop's watchdog names
  // the line before its longest stall).
  std::function<void(std::string_view)> printed;

 private:
  void count(bool passed);
  void print(std::string_view sentence, bool passed, std::string_view detail);

  std::FILE* out_;
  std::int64_t passes_ = 0;
  std::int64_t failures_ = 0;
};

}  // namespace plimsa::ui
