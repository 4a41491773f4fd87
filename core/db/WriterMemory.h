// WriterMemory: what code above the database keeps in memory about the library's rows
// between its calls on the writer's thread (the header ingest's states of files and sets,
// its key lookups). The database holds it, so that it lives with the connection, and tells
// it when its own writes change rows it may remember and when to give its room back. Used
// only on the database's thread.
#pragma once

#include <cstdint>

namespace plimsa {

class WriterMemory {
 public:
  virtual ~WriterMemory() = default;

  // The group's headers are about to be removed: what is remembered of that group goes.
  virtual void groupRemoved(std::int64_t group) = 0;
  // Sets of the group are being deleted: every remembered state may name one of them.
  virtual void setsRemoved(std::int64_t group) = 0;
  // Rows of the set-key index were added outside the writer's own lookups.
  virtual void setKeysChanged() = 0;
  // The end of a large work: every cache and buffer gives its room back.
  virtual void release() = 0;
};

}  // namespace plimsa
