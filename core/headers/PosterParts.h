// A From field split into a display name and a lower-cased e-mail address, and the fold
// keys that sort and group posters. Splitting is deterministic: keys computed at
// different times are compared.
#pragma once

#include <string>
#include <string_view>

namespace plimsa {

struct PosterParts {
  std::string name;
  std::string email;

  // The poster bytes (any encoding) split into its parts.
  static PosterParts parse(std::string_view poster);

  // The fold key: ASCII lower-cased, else NFC, case and width folded, NFC; NULs dropped.
  static std::string fold(std::string_view text);

  struct Keys {
    std::string name;
    std::string email;
    friend bool operator==(const Keys&, const Keys&) = default;
  };
  static Keys keys(std::string_view poster);
  static std::string nameSortKey(std::string_view poster);
  static std::string emailSortKey(std::string_view poster);
  static std::string emailKey(std::string_view poster);

  // fold(name), 0x01, fold(email) and the other way round.
  std::string nameSortKey() const;
  std::string emailSortKey() const;

  friend bool operator==(const PosterParts&, const PosterParts&) = default;
};

}  // namespace plimsa
