/*
 * Builds the message for the Error base: a problem's text unchanged, an unreadable file's name
 * quoted inside a fixed sentence.
 */
#include "core/par2/Par2Error.h"

namespace plimsa {

namespace {
std::string sentenceFor(Par2Error::Kind kind, const std::string& text) {
  if (kind == Par2Error::Kind::problem) return text;
  return "\u201C" + text + "\u201D could not be read.";
}
}  // namespace

Par2Error::Par2Error(Kind kind, std::string text) : Error(sentenceFor(kind, text)), kind_(kind), text_(std::move(text)) {}

}  // namespace plimsa
