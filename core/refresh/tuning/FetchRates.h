// What past header refreshes measured, kept in the library's meta table: how fast headers
// arrive, how fast the library stores them, how many bytes one stored header takes, and how
// fast one connection of each server delivers overview lines. The engine turns them into a
// FetchEstimate before a refresh; the refresh sizes its first windows with the connection
// rate and feeds its own measurements back when it ends.
//
// Every function runs on the library database's thread (inside Database::perform) and
// throws DBError when a statement fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/Database.h"

namespace plimsa {

// The measured rates as fetchEstimate reads them; the defaults stand for a library that has
// measured nothing yet.
struct MeasuredRates {
  static constexpr double defaultFetchRate = 3000;  // headers per second
  static constexpr double defaultStoreRate = 3500;  // headers per second
  static constexpr double defaultBytesPerHeader = 274;

  bool measured = false;  // whether a fetch or store rate was stored
  double fetchRate = defaultFetchRate;
  double storeRate = defaultStoreRate;
  double bytesPerHeader = defaultBytesPerHeader;

  friend bool operator==(const MeasuredRates&, const MeasuredRates&) = default;
};

namespace FetchRateKeys {
inline constexpr const char* fetch = "rate_fetch";
inline constexpr const char* store = "rate_store";
inline constexpr const char* bytesPerHeader = "bytes_per_header";
inline constexpr const char* connectionPrefix = "rate_conn:";
}  // namespace FetchRateKeys

MeasuredRates fetchEstimate(Database& db);

// The bytes the library database uses inside its file (free pages left out).
std::int64_t fileBytes(Database& db);

// Blends one refresh's fetch and store rates (headers per second) into the stored ones;
// refreshes of 100,000 headers or fewer are too short to tell and change nothing.
void noteFetchRates(Database& db, std::int64_t headers, double fetchRate, double storeRate);

// Overview lines per second one connection of the server delivers; none until measured.
std::optional<double> connectionRate(Database& db, const std::string& server);
// Blends one measurement in; a rate that is not finite and above 0 changes nothing.
void noteConnectionRate(Database& db, const std::string& server, double rate);

// The stored text form of a rate: the shortest decimal that reads back as the same double,
// with ".0" after a whole number (3000.0).
std::string rateText(double value);
// A stored rate: the whole text as a decimal number, finite and above 0; none otherwise.
std::optional<double> readRate(std::string_view text);

}  // namespace plimsa
