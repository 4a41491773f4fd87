/*
 * Turns the outcome of opening a connection into a DoorStatus: a greeting gives ready, while an
 * exception is sorted by its type and kind.
 */
#include "core/net/DoorStatus.h"

#include "core/net/DoorError.h"
#include "core/net/PlimsaMessage.h"

namespace plimsa {

// Without a greeting the status is still ready, with posting and text at their defaults. Code 200
// sets posting, 201 clears it.
DoorStatus DoorStatus::from(const std::optional<NNTPResponse>& greeting) {
  DoorStatus s;
  s.kind = Kind::ready;
  if (greeting) {
    s.posting = greeting->code == 200;
    s.text = greeting->text;
  }
  return s;
}

// error must not be null, as rethrowing a null pointer is undefined.
DoorStatus DoorStatus::from(const std::exception_ptr& error, const ServerConfig& server) {
  DoorStatus s;
  try {
    std::rethrow_exception(error);
  } catch (const DoorError& e) {
    switch (e.kind()) {
      case DoorError::Kind::refused:
        s.kind = Kind::refused;
        s.code = static_cast<int>(e.code());
        s.text = e.text();
        return s;
      case DoorError::Kind::notRunning: s.kind = Kind::notRunning; return s;
      case DoorError::Kind::closedWithoutGreeting: s.kind = Kind::busy; return s;
      default:
        s.kind = Kind::failed;
        s.text = e.sentence(server);
        return s;
    }
  } catch (...) {
    s.kind = Kind::failed;
    s.text = plimsaMessage(std::current_exception(), &server);
  }
  return s;
}

}  // namespace plimsa
