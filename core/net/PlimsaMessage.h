// plimsaMessage: the sentence the interface shows for any error, naming the server when one
// is given. The system's own errors speak for themselves; everything else gets a sentence
// that at least names where it came from.
#pragma once

#include <exception>
#include <string>

#include "core/net/ServerConfig.h"

namespace plimsa {

std::string plimsaMessage(const std::exception& error, const ServerConfig* server = nullptr);
// The same for a captured error (an empty pointer or a non-exception gives the fallback).
std::string plimsaMessage(const std::exception_ptr& error, const ServerConfig* server = nullptr);

// True for errors that pass by themselves (a database busy, locked or interrupted): worth a
// quiet retry instead of a sentence.
bool plimsaErrorPasses(const std::exception& error);

}  // namespace plimsa
