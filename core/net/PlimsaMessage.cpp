/*
 * Words an exception as one sentence for the user, and tells through plimsaErrorPasses whether an
 * Error carries the meaning passes.
 */
#include "core/net/PlimsaMessage.h"

#include <system_error>

#include "core/base/Error.h"
#include "core/base/text/Decimal.h"
#include "core/net/door/DoorError.h"

namespace plimsa {
namespace {

std::string noWordsFor(const std::string& domain, const std::string& code) {
  return "Something went wrong that Veldrian has no words for (" + domain + " " + code + ").";
}

}  // namespace

std::string plimsaMessage(const std::exception& error, const ServerConfig* server) {
  // The first match wins, so a DoorError keeps its own wording; without a server it falls back to
  // its description.
  if (const auto* door = dynamic_cast<const DoorError*>(&error)) return server ? door->sentence(*server) : door->description();
  if (dynamic_cast<const Cancelled*>(&error)) return "Stopped.";
  if (const auto* own = dynamic_cast<const Error*>(&error)) return own->shownSentence();
  if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
    const auto& category = system->code().category();
    // Only these two categories supply their own text. Others are shown by name and number: a
    // std::ios_base::failure of category iostream with value 1 ends in "(iostream 1)".
    if (category == std::generic_category() || category == std::system_category()) return system->code().message();
    return noWordsFor(category.name(), decimal(system->code().value()));
  }
  return noWordsFor(error.what(), "0");
}

bool plimsaErrorPasses(const std::exception& error) {
  const auto* own = dynamic_cast<const Error*>(&error);
  return own != nullptr && own->meaning() == Error::Meaning::passes;
}

std::string plimsaMessage(const std::exception_ptr& error, const ServerConfig* server) {
  try {
    // A null pointer skips the rethrow and ends at the same closing sentence as a thrown value
    // that is no std::exception.
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return plimsaMessage(e, server);
  } catch (...) {
    // Not a std::exception: there is nothing to word but that it happened.
  }
  return noWordsFor("unknown", "0");
}

}  // namespace plimsa
