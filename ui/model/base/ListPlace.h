// ListPlace: where the user left a group, so that its list and cards open there again, also
// after a restart. A ListSpot records the list (the top rows' sets, the scroll inside the top
// row, the selection and the opened sets); a CardsSpot the cards (the shelves shown, the
// scroll, and per shelf its first cards, how far past the first one it was scrolled and how
// many cards it had loaded). The settings keep one place per group as JSON.
//
// The JSON is read strictly: within a spot every key must be there with its type, and a
// place with a spot that does not read is dropped whole rather than half restored.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace plimsa::ui {

struct ListSpot {
  // Rows recorded as anchors on either side of the top row.
  static constexpr std::size_t neighbours = 4;
  // Most selected sets wanted() returns; the list records no selection beyond this.
  static constexpr std::size_t maxSelected = 200;
  // Most opened sets a spot carries and wanted() returns.
  static constexpr std::size_t maxOpened = 20;
  // Anchors the operations read: the top row's set and its neighbours.
  static constexpr std::size_t anchorsRead = 9;

  std::vector<std::int64_t> anchors;
  std::int64_t fileOffset = 0;
  double inset = 0;
  std::vector<std::int64_t> selectedSets;
  std::vector<std::int64_t> selectedFiles;
  std::vector<std::int64_t> opened;

  ListSpot() = default;
  explicit ListSpot(std::vector<std::int64_t> anchors) : anchors(std::move(anchors)) {}

  // The sets the list must have at hand to restore this spot: the anchors read, then (with
  // the selection) the opened sets and the selected ones, each list cut to its limit.
  std::vector<std::int64_t> wanted(bool withSelection) const;

  struct Target {
    std::int64_t index = 0;
    // The row is the very one that was on top (the first anchor).
    bool exact = false;
    bool operator==(const Target&) const = default;
  };
  // The row to show at the top, given the rows of the sets now in the list: the first anchor
  // read that the list holds at a row of 0 or more.
  std::optional<Target> target(const std::unordered_map<std::int64_t, std::int64_t>& rows) const;

  bool operator==(const ListSpot&) const = default;
};

struct CardsSpot {
  // Cards recorded after the first shown card of a shelf.
  static constexpr std::size_t neighbours = 4;
  // Leading cards of a shelf that start() reads.
  static constexpr std::size_t leadingRead = 5;

  std::vector<std::string> shelves;
  double y = 0;
  std::map<std::string, std::vector<std::int64_t>> leading;
  std::map<std::string, double> past;
  std::map<std::string, std::int64_t> depth;

  // The card to start `shelf` at, among the sets it holds now: the first of its leading cards
  // read that is still there.
  std::optional<std::int64_t> start(const std::string& shelf, const std::vector<std::int64_t>& among) const;

  bool operator==(const CardsSpot&) const = default;
};

struct ListPlace {
  std::optional<ListSpot> list;
  std::optional<CardsSpot> cards;

  // The place as it is kept for the next launch: a selection is not carried over a restart.
  ListPlace forNextLaunch() const;

  // A JSON object with "list" and "cards", each left out when absent. Never fails; a
  // position that is not a finite number is written as 0.
  std::string toJSON() const;
  // The place in `json`, or none when it does not read as a whole.
  static std::optional<ListPlace> fromJSON(std::string_view json);

  bool operator==(const ListPlace&) const = default;
};

}  // namespace plimsa::ui
