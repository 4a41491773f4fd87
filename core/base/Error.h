// Error: the base of every error the core throws. Each error enumeration of the system is a
// subclass carrying its own `kind` and fields; what() is the sentence the user is shown.
// Each answers for itself what it means to a caller that does not know its class (meaning)
// and which sentence the interface shows for it (shownSentence), so that the layers below a
// class need not know it to classify it.
// Cancelled: the one exception that means "the task was cancelled", recognised everywhere.
#pragma once

#include <exception>
#include <string>

namespace plimsa {

class Error : public std::exception {
 public:
  explicit Error(std::string sentence) : sentence_(std::move(sentence)) {}
  const char* what() const noexcept override { return sentence_.c_str(); }
  const std::string& sentence() const noexcept { return sentence_; }

  // diskFull: the disk ran out of room or of the user's quota (isDiskFull; a fetch pauses
  // instead of failing). passes: it passes by itself, worth a quiet retry instead of a
  // sentence (plimsaErrorPasses).
  enum class Meaning { other, diskFull, passes };
  virtual Meaning meaning() const noexcept { return Meaning::other; }
  // The sentence the interface shows for it (plimsaMessage): what() unless the class says.
  virtual std::string shownSentence() const { return sentence(); }

 protected:
  void setSentence(std::string sentence) { sentence_ = std::move(sentence); }

 private:
  std::string sentence_;
};

class Cancelled final : public Error {
 public:
  Cancelled() : Error("The operation was cancelled.") {}
};

// Thrown by withTimeout when the time ran out before the operation ended.
class TimedOut final : public Error {
 public:
  TimedOut() : Error("The operation took too long.") {}
};

// True when `error` holds a Cancelled.
bool isCancelled(const std::exception_ptr& error) noexcept;

}  // namespace plimsa
