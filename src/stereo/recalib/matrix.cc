/*
 * Solves square linear systems by elimination with scaled row pivoting, and wraps a singular value
 * decomposition. Mat_LuSolve carries `b` through each swap and elimination, so that only back
 * substitution is left.
 */
#include "stereo/recalib/matrix.h"

#include <cmath>
#include <cstdio>

#include "calibration/svd.h"

namespace zeltora {
namespace {

// Each row's scale makes its largest entry 1, so that the rows compete fairly to be the pivot.
bool FindRowScales(const MatF64& a, VecF64& scales) {
  for (int i = 0; i < a.rows(); ++i) {
    double largest = 0;
    for (const double entry : a.row(i)) largest = std::max(largest, std::abs(entry));
    if (largest == 0) return false;
    scales[i] = 1 / largest;
  }
  return true;
}

int FindPivot(const MatF64& a, const VecF64& scales, int column) {
  int pivot = column;
  for (int i = column + 1; i < a.rows(); ++i) {
    // With rows (10, 1000) and (1, 1), the scaled entries are 0.01 and 1, so the second row is
    // chosen. Ties keep the upper row.
    if (scales[i] * std::abs(a(i, column)) > scales[pivot] * std::abs(a(pivot, column))) pivot = i;
  }
  return pivot;
}

void EliminateBelow(MatF64& a, VecF64& b, int column) {
  const double reciprocal = 1 / a(column, column);
  for (int i = column + 1; i < a.rows(); ++i) {
    // The factor stays where the eliminated entry was, which builds L below the diagonal.
    const double factor = a(i, column) *= reciprocal;
    for (int j = column + 1; j < a.cols(); ++j) a(i, j) -= factor * a(column, j);
    b[i] -= factor * b[column];
  }
}

}  // namespace

bool Mat_LuSolve(HostHeap heap, MatF64& a, VecF64& b) {
  const int n = a.rows();
  VecF64 scales = Vec_Create(heap, n);
  if (!scales || !FindRowScales(a, scales)) return false;
  for (int column = 0; column < n; ++column) {
    const int pivot = FindPivot(a, scales, column);
    // Only an exact zero is refused, before EliminateBelow divides by it; `a` and `b` may already
    // be changed.
    if (a(pivot, column) == 0) return false;
    for (MatF64* rows : {&a, &b, &scales}) Mat_SwapRows(*rows, pivot, column);
    EliminateBelow(a, b, column);
  }
  for (int i = n - 1; i >= 0; --i) {
    // Going upwards, b[j] already holds the solution for every j > i.
    for (int j = i + 1; j < n; ++j) b[i] -= a(i, j) * b[j];
    b[i] /= a(i, i);
  }
  return true;
}

int Mat_Svd(float* a, int m, int n, float* w, float* v, float* work) {
  // Without columns it reports success and decomposes nothing.
  if (n < 1 || DecomposeSingularValues(a, m, n, w, v, work)) return 1;
  std::fputs("#rows must be > #cols \n", stderr);
  return 0;
}

}  // namespace zeltora
