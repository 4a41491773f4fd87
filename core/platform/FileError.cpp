/*
 * Words a system error code through strerror; fromErrno reads errno itself, so call it before
 * anything can overwrite that.
 */
#include "core/platform/FileError.h"

#include <cerrno>
#include <cstring>

namespace plimsa {

FileError FileError::of(int code, std::string_view verb) {
  return FileError(code, "The file could not be " + std::string(verb) + " (" + std::strerror(code) + ").");
}

FileError FileError::fromErrno(std::string_view verb) { return of(errno, verb); }

}  // namespace plimsa
