// Par2Error: what reading, verifying and repairing PAR2 sets report. `unreadable` names a
// file that could not be read (its last path component); `problem` carries a whole
// sentence for the user.
#pragma once

#include <string>

#include "core/base/Error.h"

namespace plimsa {

class Par2Error : public Error {
 public:
  enum class Kind { unreadable, problem };

  static Par2Error unreadable(std::string name) { return Par2Error(Kind::unreadable, std::move(name)); }
  static Par2Error problem(std::string sentence) { return Par2Error(Kind::problem, std::move(sentence)); }

  Kind kind() const noexcept { return kind_; }
  // The file name of `unreadable`, the sentence of `problem`.
  const std::string& text() const noexcept { return text_; }

  friend bool operator==(const Par2Error& x, const Par2Error& y) { return x.kind_ == y.kind_ && x.text_ == y.text_; }

 private:
  Par2Error(Kind kind, std::string text);

  Kind kind_;
  std::string text_;
};

}  // namespace plimsa
