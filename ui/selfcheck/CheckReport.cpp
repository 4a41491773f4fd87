#include "ui/selfcheck/CheckReport.h"

#include <stdexcept>

#include "core/base/text/Decimal.h"
#include "ui/model/base/ShownText.h"
#include "ui/selfcheck/CheckText.h"

namespace plimsa::ui {

void CheckReport::check(std::string_view sentence, bool passed, std::string_view detail) {
  count(passed);
  print(sentence, passed, detail);
}

void CheckReport::count(bool passed) {
  std::int64_t& counter = passed ? passes_ : failures_;
  if (__builtin_add_overflow(counter, 1, &counter)) throw std::overflow_error("check counter");
}

void CheckReport::print(std::string_view sentence, bool passed, std::string_view detail) {
  // A detail quotes alerts and names from the demo's posts and files: each check keeps to
  // one line, as ShownText shows a text.
  std::string text = passed ? "PASS" : "FAIL";
  text += "  ";
  text += ShownText::line(sentence);
  if (!detail.empty()) {
    text += "  [";
    text += ShownText::line(detail);
    text += "]";
  }
  line(text);
}

void CheckReport::line(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fputc('\n', out_);
  if (printed) printed(text);
}

bool CheckReport::finish() {
  line(decimal(passes_) + " passed, " + decimal(failures_) + " failed");
  line(failures_ > 0 ? "SELFCHECK FAIL" : "SELFCHECK PASS");
  std::fflush(out_);
  return failures_ == 0;
}

}  // namespace plimsa::ui
