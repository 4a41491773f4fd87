// The Reed-Solomon solve: one equation per chosen recovery slice in the missing slices,
// inverted by Gauss-Jordan elimination with an identity block that records the row
// operations.
#include <algorithm>

#include "core/par2/Par2Error.h"
#include "core/par2/Par2Field.h"
#include "core/par2/Par2Repairer.h"
#include "core/queue/PostWords.h"

namespace plimsa::Par2Repairer {

// Row i of the returned inverse belongs to missing[i] and column j to usedExponents[j]. The
// entries of `missing` index constantExponents, so each must lie within it. With nothing missing
// the loops do no work and the solution is empty.
Solution solve(const std::vector<std::int64_t>& missing, const std::vector<std::uint16_t>& constantExponents,
               const std::vector<std::uint32_t>& exponents, ConcurrentLoop& loop, const Par2StopCheck& shouldStop) {
  const auto& t = Par2Field::tables();
  const std::size_t X = missing.size();
  // Up to 32 rows beyond X are set up as spares, so a column whose entry is zero in one unused row
  // can take its pivot from another. Each column uses up a row, so fewer exponents than missing
  // slices ends in the throw below.
  const std::size_t R = std::min(X + 32, exponents.size());
  const std::size_t C = X + R;
  std::vector<std::uint16_t> M(R * C, 0);
  for (std::size_t r = 0; r < R; ++r) {
    const std::uint64_t e = exponents[r] % 65535;
    std::uint16_t* row = M.data() + r * C;
    for (std::size_t j = 0; j < X; ++j) {
      const std::uint64_t n = constantExponents[static_cast<std::size_t>(missing[j])];
      row[j] = t.exp[(n * e) % 65535];
    }
    row[X + r] = 1;
  }

  std::vector<std::int64_t> pivotRow(X, -1);
  std::vector<bool> used(R, false);
  const bool parallel = loop.threads() > 1 && R * C >= 65536;
  for (std::size_t i = 0; i < X; ++i) {
    throwIfStopped(shouldStop);
    std::size_t r = R;
    for (std::size_t candidate = 0; candidate < R; ++candidate) {
      if (!used[candidate] && M[candidate * C + i] != 0) {
        r = candidate;
        break;
      }
    }
    if (r == R) throw Par2Error::problem(PostWords::repairNotSolvable);
    used[r] = true;
    pivotRow[i] = static_cast<std::int64_t>(r);
    std::uint16_t* pivot = M.data() + r * C;
    if (const std::uint16_t p = pivot[i]; p != 1) {
      // Dividing by p is adding 65535 - log p to each logarithm. The sum is not reduced, so this
      // relies on `exp` continuing past one period of 65535.
      const std::size_t logInverse = 65535 - t.log[p];
      for (std::size_t k = 0; k < C; ++k) {
        if (pivot[k] != 0) pivot[k] = t.exp[t.log[pivot[k]] + logInverse];
      }
    }
    // Columns before i are zero in the pivot row (earlier pivots cleared them), so the
    // row operations start at column i.
    const auto eliminate = [&](std::size_t j) {
      // The pivot row must stay as it is while the others subtract multiples of it. Each call
      // writes row j alone, which lets the rows run in parallel.
      if (j == r) return;
      std::uint16_t* row = M.data() + j * C;
      const std::uint16_t factor = row[i];
      if (factor != 0) Par2Field::mulAdd(row + i, pivot + i, C - i, factor);
    };
    if (parallel) {
      loop.run(R, eliminate);
    } else {
      for (std::size_t j = 0; j < R; ++j) eliminate(j);
    }
  }

  Solution solution;
  solution.order = X;
  solution.inverse.resize(X * X);
  solution.usedExponents.resize(X);
  for (std::size_t i = 0; i < X; ++i) {
    const auto pi = static_cast<std::size_t>(pivotRow[i]);
    for (std::size_t j = 0; j < X; ++j) {
      // Pivot rows were combined with pivot rows only, so the identity columns of unused rows are
      // zero here and can be dropped. With X = 2 and pivotRow {0, 2}, columns 2 and 4 are copied.
      solution.inverse[i * X + j] = M[pi * C + X + static_cast<std::size_t>(pivotRow[j])];
    }
    solution.usedExponents[i] = exponents[pi];
  }
  return solution;
}

}  // namespace plimsa::Par2Repairer
