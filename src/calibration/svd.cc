/*
 * Overwrites a matrix with its left singular vectors and gives the singular values and right
 * vectors in the caller's memory. Decomposition::Run first reduces the matrix to two diagonals, w_
 * and above_, leaving the reflection vectors in the cleared places of u_. It then expands those
 * vectors into V and U, in that order, because building U overwrites the rows that V is built
 * from. Converge works from the last value to the first, and each rotation of the diagonals is
 * repeated on columns of u_ or v_. Sorting comes last and moves the columns along with the values.
 */
#include "calibration/svd.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

#include "base/plane.h"

namespace zeltora {
namespace {

constexpr int kMaxSweeps = 30;

// A row or a column of a matrix, from some element to its end.
template <class T>
struct Line {
  T* first;
  // Elements between neighbours: the pitch for a column, 1 for a row.
  ptrdiff_t stride;
  int count;

  T& operator[](int i) const { return first[i * stride]; }
};

template <class T>
Line<T> ColumnOf(Plane<T> matrix, int column, int from_row = 0) {
  return {&matrix.at(column, from_row), matrix.pitch, matrix.height - from_row};
}

template <class T>
Line<T> RowOf(Plane<T> matrix, int row, int from_column) {
  return {&matrix.at(from_column, row), 1, matrix.width - from_column};
}

// The length comes from `a` alone, so `b` must be at least as long.
template <class T>
T Dot(Line<T> a, Line<T> b) {
  T sum = 0;
  for (int i = 0; i < a.count; ++i) sum += a[i] * b[i];
  return sum;
}

template <class T>
void AddMultiple(Line<T> target, T factor, Line<T> source) {
  for (int i = 0; i < target.count; ++i) target[i] += factor * source[i];
}

template <class T>
void Scale(Line<T> line, T factor) {
  for (int i = 0; i < line.count; ++i) line[i] *= factor;
}

template <class T>
T Hypotenuse(T x, T y) {
  return std::sqrt(x * x + y * y);
}

// A zero `sign` counts as positive, so the magnitude is kept even then.
template <class T>
T WithSignOf(T magnitude, T sign) {
  return sign >= 0 ? magnitude : -magnitude;
}

// A rotation in a plane.
template <class T>
struct Givens {
  // Not a rotation as it stands: with c = s = 1 the first step of Sweep takes the full
  // superdiagonal element both as the bulge and as g.
  T c = 1;
  T s = 1;

  // With c = 0.6 and s = 0.8, (3, 4) becomes (5, 0).
  std::pair<T, T> Apply(T x, T y) const { return {x * c + y * s, y * c - x * s}; }

  void RotateColumns(Plane<T> matrix, int first, int second) const {
    for (int row = 0; row < matrix.height; ++row) {
      T& x = matrix.at(first, row);
      T& y = matrix.at(second, row);
      std::tie(x, y) = Apply(x, y);
    }
  }
};

// Finds the reflection that leaves only the first element of `line`, applies it to the lines
// `parallel(1 .. others)` and stores its vector in `line`. Returns the element that is left.
template <class T, class Parallel>
T Reflect(Line<T> line, int others, Parallel parallel) {
  // Dividing by the sum of magnitudes keeps the squares below from overflowing or vanishing. A
  // line of zeros needs no reflection and gives 0.
  T scale = 0;
  for (int i = 0; i < line.count; ++i) scale += std::abs(line[i]);
  if (scale == 0) return 0;
  for (int i = 0; i < line.count; ++i) line[i] /= scale;

  const T squares = Dot(line, line);
  // The sign opposite to line[0] makes the subtraction below add magnitudes, so nothing cancels.
  // For (3, 4) the scale is 7, the function returns -5 and the line is left holding (8, 4).
  const T left = -WithSignOf(std::sqrt(squares), line[0]);
  // Minus half the squared length that `line` has after the subtraction below.
  const T denominator = line[0] * left - squares;
  line[0] -= left;
  for (int i = 1; i <= others; ++i) AddMultiple(parallel(i), Dot(line, parallel(i)) / denominator, line);
  Scale(line, scale);
  return scale * left;
}

template <class T>
class Decomposition {
 public:
  Decomposition(Plane<T> u, T* diagonal, Plane<T> v, T* superdiagonal)
      : u_(u), v_(v), w_(diagonal), above_(superdiagonal), n_(u.width) {}

  void Run() {
    Bidiagonalise();
    AccumulateRight();
    AccumulateLeft();
    for (int k = n_ - 1; k >= 0; --k) Converge(k);
    SortDescending();
  }

 private:
  void Bidiagonalise() {
    above_[0] = 0;
    for (int i = 0; i < n_; ++i) {
      w_[i] = Reflect(ColumnOf(u_, i, i), n_ - 1 - i, [&](int j) { return ColumnOf(u_, i + j, i); });
      norm_ = std::max(norm_, std::abs(w_[i]) + std::abs(above_[i]));
      if (i + 1 == n_) break;
      // The row reflection starts one place right of the diagonal, so it keeps the zeros just made
      // in column i.
      above_[i + 1] =
          Reflect(RowOf(u_, i, i + 1), u_.height - 1 - i, [&](int j) { return RowOf(u_, i + j, i + 1); });
    }
  }

  void AccumulateRight() {
    FillPlane(v_, 0);
    for (int i = 0; i < n_; ++i) v_.at(i, i) = 1;
    for (int next = n_ - 1; next > 0; --next) {
      if (above_[next] == 0) continue;
      const Line<T> reflection = RowOf(u_, next - 1, next);
      for (int j = next; j < n_; ++j) {
        const Line<T> column = ColumnOf(v_, j, next);
        // The product of reflection[0] and above_[next] is the reflection's denominator, such as 8
        // * -5 = -40 for (3, 4), so it need not be stored.
        AddMultiple(column, Dot(reflection, column) / reflection[0] / above_[next], reflection);
      }
    }
  }

  void AccumulateLeft() {
    for (int i = n_ - 1; i >= 0; --i) {
      const Line<T> reflection = ColumnOf(u_, i, i);
      // A zero w_[i] comes from a column without a reflection; the zero inverse then turns that
      // column into a unit vector.
      const T inverse = w_[i] == 0 ? 0 : 1 / w_[i];
      for (int j = i + 1; j < n_; ++j) {
        const Line<T> column = ColumnOf(u_, j, i);
        // Held part of a row reflection, which AccumulateRight has already used.
        column[0] = 0;
        if (w_[i] != 0) AddMultiple(column, Dot(reflection, column) / reflection[0] * inverse, reflection);
      }
      Scale(reflection, inverse);
      reflection[0] += 1;
    }
  }

  // True when adding the value does not change norm_ in the precision of T, so the threshold grows
  // with the matrix.
  bool IsNegligible(T value) const { return std::abs(value) + norm_ == norm_; }

  void Converge(int k) {
    for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
      const int first = SplitOffBlock(k);
      if (first < k) {
        Sweep(first, k);
        continue;
      }
      // A block of one row has converged. Singular values are not negative, so the sign moves into
      // the column of V.
      if (w_[k] < 0) {
        w_[k] = -w_[k];
        Scale(ColumnOf(v_, k), T{-1});
      }
      return;
    }
  }

  // The first row of the unreduced block that ends at row `last`.
  int SplitOffBlock(int last) {
    int first = last;
    for (; first > 0 && !IsNegligible(above_[first]); --first) {
      // A negligible diagonal element lets rotations, collected in u_, clear above_[first], so the
      // block can start here as well.
      if (IsNegligible(w_[first - 1])) {
        CancelSuperdiagonal(first, last);
        break;
      }
    }
    return first;
  }

  void CancelSuperdiagonal(int first, int last) {
    Givens<T> turn = {0, 1};
    for (int i = first; i <= last; ++i) {
      const T bulge = turn.s * above_[i];
      above_[i] *= turn.c;
      if (IsNegligible(bulge)) return;
      const T length = Hypotenuse(bulge, w_[i]);
      turn = {w_[i] / length, -bulge / length};
      w_[i] = length;
      turn.RotateColumns(u_, first - 1, i);
    }
  }

  // The element that starts a sweep, shifted by the eigenvalue of the block's last 2 x 2 corner.
  T ShiftedStart(int first, int last) const {
    const T x = w_[first];
    const T y = w_[last - 1];
    const T z = w_[last];
    const T g = above_[last - 1];
    const T h = above_[last];
    const T f = static_cast<T>(((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y));
    // f and the signed root have the same sign, so their sum has a magnitude of at least 1.
    return ((x - z) * (x + z) + h * (y / (f + WithSignOf(Hypotenuse(f, T{1}), f)) - h)) / x;
  }

  void Sweep(int first, int last) {
    T x = w_[first];
    T f = ShiftedStart(first, last);
    Givens<T> turn;
    for (int j = first; j < last; ++j) {
      const T bulge_above = turn.s * above_[j + 1];
      T g = turn.c * above_[j + 1];
      above_[j] = Hypotenuse(f, bulge_above);
      turn = {f / above_[j], bulge_above / above_[j]};
      std::tie(f, g) = turn.Apply(x, g);
      turn.RotateColumns(v_, j, j + 1);

      const T bulge_below = w_[j + 1] * turn.s;
      const T y = w_[j + 1] * turn.c;
      w_[j] = Hypotenuse(f, bulge_below);
      // When both parts are zero there is no length to divide by, and the previous rotation is
      // kept.
      if (w_[j] != 0) turn = {f / w_[j], bulge_below / w_[j]};
      std::tie(f, x) = turn.Apply(g, y);
      turn.RotateColumns(u_, j, j + 1);
    }
    // The loop used this slot for the length of its first step, but the block is not coupled to
    // the row before it.
    above_[first] = 0;
    above_[last] = f;
    w_[last] = x;
  }

  void SortDescending() {
    for (int i = 0; i < n_; ++i) {
      const int largest = static_cast<int>(std::max_element(w_ + i, w_ + n_) - w_);
      std::swap(w_[i], w_[largest]);
      for (const Plane<T>& matrix : {u_, v_}) {
        for (int row = 0; row < matrix.height; ++row) std::swap(matrix.at(i, row), matrix.at(largest, row));
      }
    }
  }

  Plane<T> u_;
  Plane<T> v_;
  T* w_;
  T* above_;  // above_[i] lies above w_[i]
  int n_;
  T norm_ = 0;
};

}  // namespace

template <std::floating_point T>
bool DecomposeSingularValues(T* a, int rows, int columns, T* w, T* v, T* work) {
  if (rows < columns) return false;
  if (columns < 1) return true;
  Decomposition<T>({a, columns, rows, columns}, w, {v, columns, columns, columns}, work).Run();
  return true;
}

// The template is defined in this source alone, so the two types that callers can use are
// instantiated here.
template bool DecomposeSingularValues(float*, int, int, float*, float*, float*);
template bool DecomposeSingularValues(double*, int, int, double*, double*, double*);

}  // namespace zeltora
