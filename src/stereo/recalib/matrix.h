// Vectors and matrices whose size is known at run time only. They live on a platform heap, and are empty
// when it is exhausted. No operation checks that the sizes of its operands agree.
#pragma once

#include <algorithm>
#include <span>

#include "base/buffer.h"

namespace zeltora {

// Row-major. A vector is a matrix of one column.
template <class T>
class Matrix {
 public:
  Matrix() = default;

  // All zero: in the caller's `elements` if there are any, else in memory of its own.
  Matrix(HostHeap heap, int rows, int cols, T* elements = nullptr) : elements_(elements) {
    const size_t count = static_cast<size_t>(rows) * cols;
    if (!elements_ && owned_.Allocate(std::max<size_t>(count, 1), heap)) elements_ = owned_.data();
    if (!elements_) return;
    Reshape(rows, cols);
    Zero();
  }

  explicit operator bool() const { return elements_ != nullptr; }
  int rows() const { return rows_; }
  int cols() const { return cols_; }

  T& operator()(int row, int col) const { return elements_[row * cols_ + col]; }
  T& operator[](int index) const { return elements_[index]; }
  std::span<T> elements() const { return {elements_, static_cast<size_t>(rows_) * cols_}; }
  std::span<T> row(int index) const { return elements().subspan(index * cols_, cols_); }
  Plane<T> plane() const { return {elements_, cols_, rows_, cols_}; }

  void Zero() { std::ranges::fill(elements(), T{}); }

  // Reads the same elements in another shape, which is no larger than the first was.
  void Reshape(int rows, int cols) {
    rows_ = rows;
    cols_ = cols;
  }

  void Assign(const Matrix& other) {
    Reshape(other.rows_, other.cols_);
    std::ranges::copy(other.elements(), elements_);
  }

 private:
  HostBuffer<T> owned_;
  T* elements_ = nullptr;
  int rows_ = 0;
  int cols_ = 0;
};

using MatF32 = Matrix<float>;
using MatF64 = Matrix<double>;
using VecF64 = Matrix<double>;

inline VecF64 Vec_Create(HostHeap heap, int length) { return {heap, length, 1}; }
inline MatF64 Mat_Create(HostHeap heap, int rows, int cols) { return {heap, rows, cols}; }
inline MatF32 MatF32_Create(HostHeap heap, int rows, int cols) { return {heap, rows, cols}; }
inline MatF32 MatF32_Wrap(HostHeap heap, int rows, int cols, float* elements) {
  return {heap, rows, cols, elements};
}

inline double Vec_SquaredNorm(std::span<const double> vector) {
  double sum = 0;
  for (const double element : vector) sum += element * element;
  return sum;
}

template <class T>
void Mat_Mul(const Matrix<T>& a, const Matrix<T>& b, Matrix<T>& product) {
  for (int i = 0; i < a.rows(); ++i) {
    for (int j = 0; j < b.cols(); ++j) {
      T sum = 0;
      for (int k = 0; k < a.cols(); ++k) sum += a(i, k) * b(k, j);
      product(i, j) = sum;
    }
  }
}

inline void Mat_MulVec(const MatF64& a, const VecF64& x, VecF64& product) { Mat_Mul(a, x, product); }

template <class T>
void Mat_Transpose(const Matrix<T>& a, Matrix<T>& transposed) {
  for (int i = 0; i < transposed.rows(); ++i) {
    for (int j = 0; j < transposed.cols(); ++j) transposed(i, j) = a(j, i);
  }
}

template <class T>
void Mat_SwapRows(Matrix<T>& a, int first, int second) {
  if (first != second) std::ranges::swap_ranges(a.row(first), a.row(second));
}

// Replaces `b` by the x of A x = b, and `a` by its LU factors. False if A is singular, or without memory.
bool Mat_LuSolve(HostHeap heap, MatF64& a, VecF64& b);

// DecomposeSingularValues in single precision: 1 when done; 0, with a message, when m < n.
int Mat_Svd(float* a, int m, int n, float* w, float* v, float* work);

}  // namespace zeltora
