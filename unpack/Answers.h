// Answer lines on standard output: one whole line per write, under one lock, so lines of
// different threads never mix. A line that cannot be written means the application has
// gone: the process ends at once with status 1.
#pragma once

#include <cstdint>
#include <string_view>

namespace plimsa::unpack {

// Writes the word, then a space and the text when the text is not empty, then a line feed.
void say(std::string_view word, std::string_view text = {});
// "entry" with the size, " 1 " or " 0 " and the base64 of the cleaned path.
void sayEntry(std::string_view path, std::uint64_t size, bool link);
// "read" with the count, unless one was written less than 0.25 seconds ago.
void sayRead(std::uint64_t count);
// The same with the time given (seconds since the epoch), for tests.
void sayReadAt(std::uint64_t count, double now);

// Where the answers go (standard output unless a test or fuzz target says otherwise).
void setAnswerDescriptor(int fd);
// Forgets the time of the last "read" line.
void resetReadClock();

// Ends the process at once, without running clean-up or waiting for other threads.
[[noreturn]] void endProcess(int status);

}  // namespace plimsa::unpack
