// The slice rebuild. Every source (a found input slice or a chosen recovery slice) is read
// once per chunk and multiplied into all missing slices at once. Sources are taken in
// batches that are held in the split layout, and the multiply-add walks the chunk in
// pieces small enough that one piece of every batch source and of one output stay in the
// processor's caches while the output takes in the whole batch.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/par2/FileAccess.h"
#include "core/par2/Md5Streams.h"
#include "core/par2/Par2Error.h"
#include "core/par2/Par2Field.h"
#include "core/par2/Par2Repairer.h"
#include "core/queue/PostWords.h"

namespace plimsa::Par2Repairer {

namespace {

constexpr std::size_t kBatch = 32;          // sources multiplied in together
constexpr std::size_t kRebuildPiece = 4096;        // bytes of a chunk one loop iteration handles
constexpr std::int64_t kMinChunk = 4096;
constexpr std::size_t kMaxCachedCoefficients = std::size_t{1} << 26;

struct Source {
  bool recovery = false;
  std::int64_t slice = 0;         // input: global slice number
  std::string file;
  std::int64_t offset = 0;        // input: where the slice starts; recovery: its data offset
  std::int64_t valid = 0;         // input: bytes of the slice inside its file
  std::size_t row = 0;            // recovery: the column of the inverse
};

struct AlignedFree {
  void operator()(std::uint8_t* p) const noexcept { std::free(p); }
};

std::size_t roundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

}  // namespace

void rebuild(const RebuildJob& job) {
  const auto& t = Par2Field::tables();
  const Par2Set& set = job.set;
  const std::int64_t S = set.sliceSize;
  const std::size_t X = job.missing.size();
  if (X == 0) return;

  // Sources: the found input slices in slice order, then the chosen recovery slices.
  std::vector<Source> sources;
  for (std::int64_t g = 0; g < set.totalSlices; ++g) {
    const auto at = job.found.find(g);
    if (at == job.found.end()) continue;
    const auto& file = set.files[static_cast<std::size_t>(job.sliceOwners[static_cast<std::size_t>(g)])];
    const std::int64_t valid = std::min(std::max<std::int64_t>(0, file.desc.length - (g - file.firstSlice) * S), S);
    sources.push_back({false, g, at->second.file, at->second.offset, valid, 0});
  }
  for (std::size_t j = 0; j < job.solution.usedExponents.size(); ++j) {
    const auto ref = set.recovery.find(job.solution.usedExponents[j]);
    if (ref == set.recovery.end()) throw Par2Error::problem(PostWords::repairWentWrong);
    sources.push_back({true, 0, ref->second.file, ref->second.dataOffset, S, j});
  }

  std::vector<std::uint16_t> logInverse(X * X);
  for (std::size_t i = 0; i < X * X; ++i) {
    logInverse[i] = job.solution.inverse[i] == 0 ? 65535 : t.log[job.solution.inverse[i]];
  }
  std::vector<std::uint32_t> reducedExponents(X);
  for (std::size_t k = 0; k < X; ++k) reducedExponents[k] = job.solution.usedExponents[k] % 65535;

  const std::size_t batch = std::min(kBatch, sources.size());
  std::int64_t K = job.memoryBudget / static_cast<std::int64_t>(X + batch + 1);
  K = std::min(std::max(kMinChunk, K / 8 * 8), S);
  const std::int64_t chunks = (S + K - 1) / K;
  const std::size_t stride = roundUp(static_cast<std::size_t>(K), Par2Field::kSplitBlock);
  std::unique_ptr<std::uint8_t, AlignedFree> memory(
      static_cast<std::uint8_t*>(std::aligned_alloc(64, stride * (X + batch))));
  if (!memory) throw std::bad_alloc();
  const auto output = [&](std::size_t m) { return memory.get() + m * stride; };
  const auto input = [&](std::size_t slot) { return memory.get() + (X + slot) * stride; };

  // The computed slices' MD5s advance side by side in lanes, a chunk at a time.
  Md5Streams digests;
  std::vector<Md5Streams::Id> digestOf(X);
  for (auto& id : digestOf) id = digests.open();
  const bool cacheCoefficients = chunks >= 2 && X * sources.size() <= kMaxCachedCoefficients;
  std::vector<std::uint16_t> cache(cacheCoefficients ? X * sources.size() : 0);
  // coefficients[slot * X + m]: how much of the batch's source `slot` goes into output m.
  std::vector<std::uint16_t> coefficients(batch * X);
  std::vector<Par2Field::Factor> factors(batch * X);
  const Par2Field::Kernel kernel = Par2Field::bestKernel();
  const std::size_t threads = job.loop.threads();

  for (std::int64_t c = 0; c < chunks; ++c) {
    const std::int64_t o = c * K;
    const std::int64_t L = std::min(S - o, K);
    const std::size_t padded = roundUp(static_cast<std::size_t>(L), Par2Field::kSplitBlock);
    for (std::size_t m = 0; m < X; ++m) std::memset(output(m), 0, padded);

    for (std::size_t first = 0; first < sources.size(); first += batch) {
      const std::size_t count = std::min(batch, sources.size() - first);
      // The descriptors are taken here, before the batch's sources are read side by side, as
      // the table of open files has no lock.
      std::vector<char> present(count, 0);
      std::vector<int> descriptors(count, -1);
      std::vector<std::int64_t> bytes(count, 0);
      const auto takeDescriptor = [&](std::size_t slot) {
        const Source& source = sources[first + slot];
        const auto fd = job.sources.descriptor(source.file);
        if (!fd) throw Par2Error::unreadable(par2io::lastPathComponent(source.file));
        descriptors[slot] = *fd;
      };
      for (std::size_t slot = 0; slot < count; ++slot) {
        const Source& source = sources[first + slot];
        throwIfStopped(job.shouldStop);
        const std::int64_t n = source.recovery ? L : std::min(source.valid - o, L);
        if (n >= 1) {
          const std::size_t before = job.sources.openCount();
          takeDescriptor(slot);
          // A full table closes every descriptor at once: those taken before are taken again.
          if (before >= SourceFiles::kMaxOpen && job.sources.openCount() == 1) {
            for (std::size_t earlier = 0; earlier < slot; ++earlier) {
              if (bytes[earlier] >= 1) takeDescriptor(earlier);
            }
          }
          bytes[slot] = n;
          present[slot] = 1;
        }
        job.progress.addDone(L);
      }
      for (std::size_t slot = 0; slot < count; ++slot) {
        const Source& source = sources[first + slot];
        if (!present[slot]) continue;

        std::uint16_t* into = coefficients.data() + slot * X;
        const std::size_t index = first + slot;
        if (cacheCoefficients && c > 0) {
          std::memcpy(into, cache.data() + index * X, X * sizeof(std::uint16_t));
        } else if (source.recovery) {
          for (std::size_t m = 0; m < X; ++m) into[m] = job.solution.inverse[m * X + source.row];
        } else {
          const std::uint64_t n0 = job.constantExponents[static_cast<std::size_t>(source.slice)];
          std::vector<std::uint32_t> a(X);
          for (std::size_t k = 0; k < X; ++k) a[k] = static_cast<std::uint32_t>((n0 * reducedExponents[k]) % 65535);
          const auto some = [&](std::size_t from, std::size_t to) {
            for (std::size_t m = from; m < to; ++m) {
              std::uint16_t sum = 0;
              const std::uint16_t* logRow = logInverse.data() + m * X;
              for (std::size_t k = 0; k < X; ++k) {
                if (logRow[k] != 65535) sum ^= t.exp[logRow[k] + a[k]];
              }
              into[m] = sum;
            }
          };
          if (threads >= 2 && X >= 256) {
            const std::size_t parts = std::min(X / 64, threads);
            job.loop.run(parts, [&](std::size_t i) { some(i * X / parts, (i + 1) * X / parts); });
          } else {
            some(0, X);
          }
        }
        if (cacheCoefficients && c == 0) std::memcpy(cache.data() + index * X, into, X * sizeof(std::uint16_t));
      }

      // Each source of the batch is read, turned into the split layout and given the factor
      // tables of its (output, source) pairs side by side with the others.
      std::vector<char> unread(count, 0);
      const auto load = [&](std::size_t slot) {
        for (std::size_t m = 0; m < X; ++m) {
          const std::uint16_t f = present[slot] ? coefficients[slot * X + m] : 0;
          if (f != 0) Par2Field::prepare(factors[m * batch + slot], f);
          else factors[m * batch + slot].value = 0;
        }
        if (!present[slot]) return;
        const Source& source = sources[first + slot];
        const auto n = static_cast<std::size_t>(bytes[slot]);
        if (!par2io::readFully(descriptors[slot], input(slot), n, source.offset + o)) {
          unread[slot] = 1;
          return;
        }
        std::memset(input(slot) + n, 0, padded - n);
        Par2Field::toSplit(input(slot), padded);
      };
      if (threads >= 2 && count >= 2) {
        job.loop.run(count, load);
      } else {
        for (std::size_t slot = 0; slot < count; ++slot) load(slot);
      }
      for (std::size_t slot = 0; slot < count; ++slot) {
        if (unread[slot]) throw Par2Error::unreadable(par2io::lastPathComponent(sources[first + slot].file));
      }

      const std::size_t pieces = (padded + kRebuildPiece - 1) / kRebuildPiece;
      const auto multiply = [&](std::size_t piece) {
        const std::size_t at = piece * kRebuildPiece;
        const std::size_t bytes = std::min(kRebuildPiece, padded - at);
        const std::uint8_t* from[kBatch];
        const Par2Field::Factor* by[kBatch];
        for (std::size_t m = 0; m < X; ++m) {
          std::size_t n = 0;
          for (std::size_t slot = 0; slot < count; ++slot) {
            const Par2Field::Factor& factor = factors[m * batch + slot];
            if (factor.value == 0) continue;
            from[n] = input(slot) + at;
            by[n] = &factor;
            ++n;
          }
          Par2Field::mulAddSplit(kernel, output(m) + at, from, by, n, bytes);
        }
      };
      if (threads >= 2 && pieces >= 2 && X * padded / 2 >= 16384) {
        job.loop.run(pieces, multiply);
      } else {
        for (std::size_t piece = 0; piece < pieces; ++piece) multiply(piece);
      }
    }

    for (std::size_t k = 0; k < X; ++k) {
      Par2Field::fromSplit(output(k), padded);
      digests.feed(digestOf[k], output(k), static_cast<std::size_t>(L));
      const std::int64_t g = job.missing[k];
      const auto f = static_cast<std::size_t>(job.sliceOwners[static_cast<std::size_t>(g)]);
      const Par2File& file = set.files[f];
      const std::int64_t l = g - file.firstSlice;
      const std::int64_t inside = std::min(std::max<std::int64_t>(0, file.desc.length - l * S), S);
      const std::int64_t n = std::min(std::max<std::int64_t>(0, inside - o), L);
      const auto copy = job.copies.find(f);
      if (n < 1 || copy == job.copies.end()) continue;
      if (job.writeHook) job.writeHook(copy->second, l * S + o);
      const auto fd = job.outputs.descriptor(copy->second);
      if (!fd || !par2io::writeFully(*fd, output(k), static_cast<std::size_t>(n), l * S + o)) {
        throw Par2Error::problem(PostWords::repairCannotWrite(file.desc.name));
      }
    }
    digests.flush();  // the outputs are cleared for the next chunk
  }

  for (std::size_t k = 0; k < X; ++k) {
    const std::int64_t g = job.missing[k];
    const Par2File& file = set.files[static_cast<std::size_t>(job.sliceOwners[static_cast<std::size_t>(g)])];
    if (digests.finish(digestOf[k]) != file.sums[static_cast<std::size_t>(g - file.firstSlice)].md5) {
      throw Par2Error::problem(PostWords::repairWentWrong);
    }
  }
}

}  // namespace plimsa::Par2Repairer
