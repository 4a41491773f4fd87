// NZBCounter: counts the "file" and "segment" start tags of an NZB document, the way the
// save check reads back what Save NZB wrote. Names are compared as expat reports them with
// namespace processing off, so a prefixed name ("nzb:file") counts as neither.
#pragma once

#include <cstdint>
#include <string_view>

namespace plimsa::ui {

class NZBCounter {
 public:
  // Counts on from what earlier documents left; true when the document was well formed.
  bool parse(std::string_view document);

  std::int64_t files() const noexcept { return files_; }
  std::int64_t segments() const noexcept { return segments_; }

 private:
  static void started(void* counter, const char* name, const char** attributes);
  static void declared(void* counter, const char* name, int parameter, const char* value, int length,
                       const char* base, const char* system, const char* publicID, const char* notation);

  std::int64_t files_ = 0;
  std::int64_t segments_ = 0;
  // The parser of the document being read, so that a handler can stop it.
  void* parser_ = nullptr;
};

}  // namespace plimsa::ui
