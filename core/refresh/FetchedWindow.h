// FetchedWindow: what one window ask brought back: the answer's batches of lines, its size and
// timings, and, on the library road, the lines already read and keyed by the worker. Both the
// ask (WindowHandoff) and the library road's board (WindowBoard) pass it on.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/net/nntp/LineBuffer.h"

namespace plimsa {

struct IngestLine;

struct FetchedWindow {
  std::vector<LineBatch> batches;
  std::int64_t bytes = 0;
  std::int64_t dropped = 0;     // lines the connection dropped as too long
  double seconds = 0;           // from the first batch to the last
  std::int64_t timedLines = 0;  // lines after the first batch
  int code = 0;                 // the answer's code; 224 when lines came
  double firstBytes = 0;        // seconds from the ask to the first batch
  double took = 0;              // seconds from the ask to the end of the answer
  // The lines read and keyed for the library (IngestLine::read) by the worker that
  // fetched them, one per line of `batches` in order; none when that was not done.
  std::shared_ptr<const std::vector<IngestLine>> read;

  // Lines received (the dropped ones not counted).
  std::int64_t lines() const noexcept;
};

}  // namespace plimsa
