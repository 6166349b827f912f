// The singular value decomposition A = U diag(w) V' of a small matrix, after Golub and Reinsch: Householder
// reflections make A bidiagonal, and implicit-shift QR sweeps then chase the superdiagonal away.
#pragma once

#include <concepts>

namespace zeltora {

// For float and double; all matrices are row-major. `a` (rows x columns) is overwritten by U, `w` gets the
// singular values in descending order and `v` (columns x columns) V itself. `work` holds `columns` values.
// False, with nothing touched, when there are fewer rows than columns. A value that has not converged after
// 30 sweeps is left as it is.
template <std::floating_point T>
bool DecomposeSingularValues(T* a, int rows, int columns, T* w, T* v, T* work);

}  // namespace zeltora
