#include "core/article/ServerWalk.h"

#include "core/net/door/DoorError.h"

namespace plimsa::ServerWalk {

bool saysMissing(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const DoorError& e) {
    return e.kind() == DoorError::Kind::noSuchArticle;
  } catch (...) {
    // Anything but the server's "no such article" is not a missing article.
    return false;
  }
}

bool endsTheWalk(std::size_t index, const std::exception_ptr& error, const CancelToken& token) {
  return index == 0 || isCancelled(error) || token.cancelled();
}

}  // namespace plimsa::ServerWalk
