// IdleMemory: giving back what a large piece of work (a header fetch, a download) kept to go
// fast while it ran. Its threads reuse working memory from one task to the next (encoders'
// tables, column buffers) and the allocator keeps what they freed for the next request; both
// are right while the work runs and are hundreds of megabytes held for nothing once it ends.
// Holders of such memory register a way to drop what they keep idle; giveBack drops it all and
// returns the allocator's free pages to the system. It runs on a worker, never the GUI thread:
// trimming a large heap takes milliseconds.
#pragma once

#include <asio/any_io_executor.hpp>

#include <functional>

namespace plimsa::IdleMemory {

// Adds a holder's way to drop what it keeps idle; called once per holder, which lives as
// long as the process.
void onGiveBack(std::function<void()> drop);

// Drops every holder's idle memory, then hands the allocator's free memory back.
void giveBack();

// Hands the allocator's free memory back to the system now, on the calling thread, without
// dropping what holders keep.
void trimFree();

// Hands the allocator's free memory back to the system on `executor`, without dropping what
// holders keep; nothing when a hand-back asked for this way is still under way. For large
// work while it runs: its buffers are freed on many threads, and each arena keeps the pages
// of what was freed in it resident until they are handed back.
void trimFreeOn(const asio::any_io_executor& executor);

// Sets the allocator up for the program's kind of work; call at start, before any thread.
// glibc's threshold for mapping a block on its own rises to the largest block freed (up to
// 32 MB): after a fetch has freed its batches of megabytes, blocks that large are carved from
// the arenas instead, and what stays allocated between them keeps those pages resident for
// good. Fixed at 1 MB, such blocks are mapped on their own and go back whole when freed (the
// fetch's largest batches are kept for reuse anyway), and the arenas' free tops are trimmed as
// they go. Below 4 MB it also covers a large fetch's sealing buffers and decoded columns of
// one to a few megabytes, which otherwise leave holes in the arenas that raise the fetch's
// peak by tens of megabytes; mapping them costs no measurable processor time.
void tuneAllocator();

}  // namespace plimsa::IdleMemory
