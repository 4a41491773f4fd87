// The texts under which a file's set is known: the primary key of its own set, an alias,
// keys to look existing sets up under (each with a rule on which found sets it may join),
// keys to register its set under, and the companion mark. Every key text is a prefix
// letter, U+001F, the poster, U+001F and the key's text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/headers/FileKind.h"

namespace plimsa::SetKey {

inline constexpr std::string_view kUnitSeparator = "\x1F";
inline constexpr std::string_view kRecordSeparator = "\x1E";

struct Series {
  std::string key;     // shared by all numbered members (folded)
  std::string name;    // readable series name
  std::string member;  // the folded whole name
  std::string stem;    // folded name without a cut extension
  std::optional<std::string> bare;  // the key without its extension marker
  bool numbered = false;
  friend bool operator==(const Series&, const Series&) = default;
};

enum class Rule { series, companionsOnly, members };

struct Lookup {
  std::string key;
  Rule rule = Rule::series;
  std::optional<Series> name;
  friend bool operator==(const Lookup&, const Lookup&) = default;
};

struct Keys {
  std::string primary;
  std::optional<std::string> alias;
  std::string displayName;
  bool archiveFamily = false;
  std::vector<Lookup> lookups;
  std::vector<std::string> registers;
  std::string companionMark;
  friend bool operator==(const Keys&, const Keys&) = default;
};

struct BaseName {
  std::string baseName;
  bool archiveFamily = false;
  friend bool operator==(const BaseName&, const BaseName&) = default;
};

struct Split {
  std::string key;
  std::string name;
  friend bool operator==(const Split&, const Split&) = default;
};

// Runs of space, TAB, "-" and "_" become one space (none leading or trailing), then the
// UTF-8 text (repaired) is lower-cased.
std::string foldWords(std::string_view bytes);

std::optional<std::string> par2BaseName(std::string_view name);
std::optional<std::string> archiveBaseName(std::string_view name);
BaseName baseName(std::string_view fileName);
std::optional<Split> seriesSplit(std::string_view nameWithoutExtension);
Series series(std::string_view name);

Keys make(std::string_view fileName, std::string_view poster, std::string_view cleanedSubject, std::int64_t fileTotal);

// The keys of a stored file rebuilt from its subject template (U+0001 read as "1").
Keys keys(std::string_view subjectTemplate, std::string_view poster, bool keepSize);

std::optional<std::string> seriesTitle(std::string_view name, const Series& series);

FileKind setKind(FileKind current, std::int64_t archiveFiles, FileKind adding) noexcept;

}  // namespace plimsa::SetKey
