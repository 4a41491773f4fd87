// The rules that reading an article and fetching a picture part share when they ask the
// news servers one after another: a server that says the article is missing is never the
// end, trouble on the first server is, and so is a cancelled caller.
#pragma once

#include <cstddef>
#include <exception>

#include "core/base/concurrency/Cancel.h"

namespace plimsa::ServerWalk {

// True when the error is the server's answer that it does not have the article.
bool saysMissing(const std::exception_ptr& error);

// True when a failure other than a missing article on the server at `index` ends the walk:
// on the first server, a cancellation, or any failure once the caller is cancelled.
bool endsTheWalk(std::size_t index, const std::exception_ptr& error, const CancelToken& token);

}  // namespace plimsa::ServerWalk
