// The part of the RAR and 7z readers that walks a libarchive handle: entries listed as
// "entry" lines or written through the Output, with libarchive's failures turned into exit
// statuses. libarchive reports what it cannot decode in words only, so the words that mean
// "not supported" are told apart from those that mean damage here, in one place.
#pragma once

#include <archive.h>

#include <memory>
#include <string>

namespace plimsa::unpack {

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
// A libarchive reading handle, freed with its owner.
using ArchiveHandle = std::unique_ptr<archive, ArchiveFree>;

class Output;

// True when libarchive's error text says the archive uses something it does not decode
// (an unknown codec or filter, encryption, solid RAR 4, a large dictionary), as opposed to
// damaged data.
bool unsupportedMessage(const char* message);

// True when libarchive's last failure is one of those, or memory it was refused.
bool unsupportedFailure(archive* a);

// The status of a libarchive failure: unsupported or damaged.
int failureStatus(archive* a);

// Lists every entry that is not a folder. Entries without a name take `unnamed`.
int listArchive(archive* a, const std::string& unnamed);

// Extracts every entry: folders made, links left out, files written no further than their
// declared size and kept only when that many bytes came out without an error.
int extractArchive(archive* a, Output& output, const std::string& unnamed);

}  // namespace plimsa::unpack
