/*
 * Counts tags by streaming the document through expat, without building a tree. parse() sets up a
 * parser for the one document, and expat calls back into started() for each start tag and into
 * declared() for an entity declaration, with the counter itself as user data.
 */
#include "ui/selfcheck/NZBCounter.h"

#include <expat.h>

#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

namespace plimsa::ui {

namespace {

struct NZBCounterParserFree {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

void nzbCounterBump(std::int64_t& count) {
  if (__builtin_add_overflow(count, 1, &count)) throw std::overflow_error("NZB counter");
}

}  // namespace

void NZBCounter::started(void* counter, const char* name, const char**) {
  auto& self = *static_cast<NZBCounter*>(counter);
  // The comparison is exact and case-sensitive, so "File" is not counted.
  if (std::strcmp(name, "file") == 0) nzbCounterBump(self.files_);
  else if (std::strcmp(name, "segment") == 0) nzbCounterBump(self.segments_);
}

void NZBCounter::declared(void* counter, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                          const XML_Char*, const XML_Char*, const XML_Char*) {
  // XML_FALSE makes the stop final: XML_Parse then reports an error and parse() returns false.
  XML_StopParser(static_cast<XML_Parser>(static_cast<NZBCounter*>(counter)->parser_), XML_FALSE);
}

bool NZBCounter::parse(std::string_view document) {
  std::unique_ptr<XML_ParserStruct, NZBCounterParserFree> parser(XML_ParserCreate(nullptr));
  if (!parser) return false;
  // A file on disk is outside input: no external or parameter entities, and a document that
  // declares an entity at all is refused before its replacement text can add tags or grow.
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetUserData(parser.get(), this);
  XML_SetStartElementHandler(parser.get(), &NZBCounter::started);
  parser_ = parser.get();
  XML_SetEntityDeclHandler(parser.get(), &NZBCounter::declared);
  // XML_Parse takes its length as an int. A document of 3 GiB goes in as two pieces of 1 GiB, and
  // the last GiB is left for the final call.
  while (document.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    constexpr int piece = 1 << 30;
    if (XML_Parse(parser.get(), document.data(), piece, XML_FALSE) != XML_STATUS_OK) return false;
    document.remove_prefix(piece);
  }
  // XML_TRUE marks the end of the document, so unclosed tags and an empty document fail here.
  return XML_Parse(parser.get(), document.data(), static_cast<int>(document.size()), XML_TRUE) == XML_STATUS_OK;
}

}  // namespace plimsa::ui
