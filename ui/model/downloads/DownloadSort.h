// DownloadSort: the orders of the downloads list, under the raw words the settings keep, and
// the waiting place the list shows beside a running download.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "ui/model/base/RawWords.h"

namespace plimsa::ui {

enum class DownloadSort { dateAdded, name, size, state, progress, queue };

namespace DownloadSorts {

inline constexpr std::array<DownloadSort, 6> allCases = {DownloadSort::dateAdded, DownloadSort::name,
                                                         DownloadSort::size,      DownloadSort::state,
                                                         DownloadSort::progress,  DownloadSort::queue};

constexpr std::string_view rawValue(DownloadSort sort) noexcept {
  switch (sort) {
    case DownloadSort::dateAdded: return "dateAdded";
    case DownloadSort::name: return "name";
    case DownloadSort::size: return "size";
    case DownloadSort::state: return "state";
    case DownloadSort::progress: return "progress";
    case DownloadSort::queue: return "queue";
  }
  return "dateAdded";
}

constexpr std::optional<DownloadSort> fromRaw(std::string_view raw) noexcept {
  return caseOfRaw(allCases, rawValue, raw);
}

// The order's name in the Sort by menu.
constexpr const char* title(DownloadSort sort) noexcept {
  switch (sort) {
    case DownloadSort::dateAdded: return "Date Added";
    case DownloadSort::name: return "Name";
    case DownloadSort::size: return "Size";
    case DownloadSort::state: return "State";
    case DownloadSort::progress: return "Progress";
    case DownloadSort::queue: return "Queue Order";
  }
  return "Date Added";
}

// The direction an order starts in when first chosen: names, states and the queue read
// from the top; dates, sizes and progress show the largest first.
constexpr bool ascendingFirst(DownloadSort sort) noexcept {
  return sort == DownloadSort::name || sort == DownloadSort::state || sort == DownloadSort::queue;
}

}  // namespace DownloadSorts

// A running download that gets no data yet, and its place in the turn of the running ones.
struct WaitingPlace {
  int place = 0;  // counted from 1
  int of = 0;     // how many run
  bool operator==(const WaitingPlace&) const = default;
};

}  // namespace plimsa::ui
