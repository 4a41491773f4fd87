/*
 * Hashes many MD5 messages that arrive in pieces, holding back their whole blocks so that several
 * messages advance at once. Feeding only queues runs of blocks; flush() hashes what every stream
 * has queued, and finish() flushes first if its own stream still has runs. Whole blocks are not
 * copied, so the bytes given to feed() must stay in place and unchanged until the next flush.
 */
#include "core/par2/Md5Streams.h"

#include <algorithm>
#include <cstring>

#include "core/par2/Md5.h"

namespace plimsa {

using Md5Lanes::kBlock;

Md5Streams::Id Md5Streams::open() {
  Id id;
  if (!free_.empty()) {
    id = free_.back();
    free_.pop_back();
  } else {
    id = streams_.size();
    streams_.emplace_back();
  }
  Stream& stream = streams_[id];
  // A reused stream's partial bytes may stay, since a length of 0 marks none of them as waiting.
  stream.state = Md5Lanes::initial();
  stream.length = 0;
  stream.runs.clear();
  stream.filled.clear();
  return id;
}

// With length 100 and 200 new bytes, 36 wait: 28 complete that block, 128 are queued as two blocks
// and 44 are kept in partial.
void Md5Streams::queue(Stream& stream, const std::uint8_t* data, std::size_t count) {
  std::size_t waiting = static_cast<std::size_t>(stream.length % kBlock);
  stream.length += count;
  if (waiting > 0) {
    const std::size_t take = std::min(count, kBlock - waiting);
    std::memcpy(stream.partial.data() + waiting, data, take);
    data += take;
    count -= take;
    waiting += take;
    if (waiting < kBlock) return;
    // The completed block keeps its place in the queue in storage of its own.
    stream.filled.push_back(std::make_unique<std::array<std::uint8_t, kBlock>>(stream.partial));
    stream.runs.push_back({stream.filled.back()->data(), 1});
  }
  if (count >= kBlock) stream.runs.push_back({data, count / kBlock});
  const std::size_t rest = count % kBlock;
  if (rest > 0) std::memcpy(stream.partial.data(), data + (count - rest), rest);
}

void Md5Streams::feed(Id id, const std::uint8_t* data, std::size_t count) {
  if (count > 0) queue(streams_[id], data, count);
}

void Md5Streams::feedZeros(Id id, std::int64_t count) {
  while (count > 0) {
    const auto piece = static_cast<std::size_t>(std::min<std::int64_t>(count, kSharedZerosSize));
    queue(streams_[id], sharedZeros(), piece);
    count -= static_cast<std::int64_t>(piece);
  }
}

void Md5Streams::flush() {
  // Per waiting stream: the run it is in and the blocks of that run already hashed.
  struct Cursor {
    Stream* stream;
    std::size_t run = 0;
    std::size_t done = 0;
  };
  std::vector<Cursor> waiting;
  for (auto& stream : streams_) {
    if (!stream.runs.empty()) waiting.push_back({&stream});
  }
  while (!waiting.empty()) {
    const std::size_t count = std::min(waiting.size(), Md5Lanes::kLanes);
    Md5Lanes::State* states[Md5Lanes::kLanes];
    const std::uint8_t* data[Md5Lanes::kLanes];
    // Lanes advance together, so each pass goes only as far as the shortest current run: with 5
    // and 3 blocks left it hashes 3. Queued runs are never empty, so every pass makes progress.
    std::size_t blocks = SIZE_MAX;
    for (std::size_t i = 0; i < count; ++i) {
      const Cursor& c = waiting[i];
      const Run& run = c.stream->runs[c.run];
      states[i] = &c.stream->state;
      data[i] = run.data + c.done * kBlock;
      blocks = std::min(blocks, run.blocks - c.done);
    }
    Md5Lanes::advance(states, data, count, blocks);
    for (std::size_t i = 0; i < count; ++i) {
      Cursor& c = waiting[i];
      c.done += blocks;
      if (c.done == c.stream->runs[c.run].blocks) {
        ++c.run;
        c.done = 0;
      }
    }
    // Streams with nothing left give their lanes to those still waiting.
    std::erase_if(waiting, [](const Cursor& c) { return c.run == c.stream->runs.size(); });
  }
  // Cleared only now, because runs may point into the blocks that filled owns.
  for (auto& stream : streams_) {
    stream.runs.clear();
    stream.filled.clear();
  }
}

Par2Hash Md5Streams::finish(Id id) {
  Stream& stream = streams_[id];
  if (!stream.runs.empty()) flush();
  const Par2Hash digest = Md5Lanes::finish(stream.state, stream.partial.data(), stream.length);
  drop(id);
  return digest;
}

// Drop an id once only, and not after finish(), or open() could give it to two messages.
void Md5Streams::drop(Id id) {
  Stream& stream = streams_[id];
  stream.runs.clear();
  stream.filled.clear();
  free_.push_back(id);
}

}  // namespace plimsa
