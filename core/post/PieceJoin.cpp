/*
 * Copies the pieces through one buffer into a newly created file. joinPieces owns the target and
 * removes it on each failure after its creation, while copyPieces opens and closes the pieces one
 * at a time and reports trouble by throwing.
 */
#include "core/post/PieceJoin.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "core/base/Error.h"
#include "core/post/ArchiveFinder.h"
#include "core/post/ExtractError.h"

namespace plimsa::PieceJoin {
namespace {

constexpr std::size_t kBuffer = 1'048'576;

ExtractError unreadable(const std::string& piece) {
  return ExtractError::failed("\u201C" + ArchiveFinder::lastComponent(piece) + "\u201D could not be read");
}

void copyPieces(int out, const std::vector<std::string>& pieces, const std::function<void(std::int64_t)>& progress,
                const std::function<bool()>& stop) {
  std::vector<char> buffer(kBuffer);
  std::int64_t written = 0;
  for (const std::string& piece : pieces) {
    // A piece whose last path component is a symbolic link is refused, not followed.
    const int in = ::open(piece.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) throw unreadable(piece);
    try {
      for (;;) {
        if (stop && stop()) throw Cancelled();
        ssize_t got;
        do {
          got = ::read(in, buffer.data(), buffer.size());
        } while (got < 0 && errno == EINTR);
        if (got < 0) throw unreadable(piece);
        if (got == 0) break;
        const char* at = buffer.data();
        std::size_t left = std::size_t(got);
        // A write may take only part of the buffer, so the rest is offered again from where it
        // stopped.
        while (left > 0) {
          const ssize_t put = ::write(out, at, left);
          if (put < 0 && errno == EINTR) continue;
          if (put < 0 && errno == ENOSPC) throw ExtractError::noSpace(0, 0);
          if (put <= 0) throw ExtractError::failed("the joined file could not be written");
          at += put;
          left -= std::size_t(put);
        }
        // The count runs on across pieces: two of 1.5 MiB, read in full buffers, report 1, 1.5,
        // 2.5 and 3 MiB.
        written += got;
        if (progress) progress(written);
      }
    } catch (...) {
      ::close(in);
      throw;
    }
    ::close(in);
  }
}

}  // namespace

void joinPieces(const std::vector<std::string>& pieces, const std::string& target,
                const std::function<void(std::int64_t)>& progress, const std::function<bool()>& stop) {
  // O_EXCL makes an existing target fail here, before any unlink below, so a file this call did
  // not create is never removed.
  const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) throw ExtractError::failed("the joined file could not be made");
  try {
    copyPieces(out, pieces, progress, stop);
  } catch (...) {
    ::close(out);
    ::unlink(target.c_str());
    throw;
  }
  // A close that fails may have lost written data: the join has not succeeded then.
  if (::close(out) != 0) {
    ::unlink(target.c_str());
    throw ExtractError::failed("the joined file could not be written");
  }
}

}  // namespace plimsa::PieceJoin
