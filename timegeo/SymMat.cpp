/*
 * Maps both triangles of a symmetric matrix onto one packed array. The dimension and the storage
 * must both be set before elements are used, since no index or pointer is checked.
 */
#include "timegeo/SymMat.h"

namespace {
inline int packed_index(int i, int j) {
  if (i < j) {
    const int t = i;
    i = j;
    j = t;
  }
  // (1, 2) and (2, 1) both give 2 * 3 / 2 + 1 = 4.
  return i * (i + 1) / 2 + j;
}
}  // namespace

SymMat::SymMat() : n_(0), data_(nullptr) {}

double& SymMat::operator()(int i, int j) const { return data_[packed_index(i, j)]; }

double& SymMat::operator()(int i) const { return data_[packed_index(i, i)]; }

void SymMat::zero() {
  const int m = size();
  for (int k = 0; k < m; ++k) data_[k] = 0.0;
}

void SymMat::unit() {
  zero();
  for (int i = 0; i < n_; ++i) (*this)(i) = 1.0;
}

void SymMat::storeVector(double* out) const {
  const int m = size();
  for (int k = 0; k < m; ++k) out[k] = data_[k];
}

void SymMat::setFromVector(const double* in) {
  const int m = size();
  for (int k = 0; k < m; ++k) data_[k] = in[k];
}

// x and y must not overlap: y[i] is written while later rows still read x.
void SymMat::mult(const double* x, double* y) const {
  for (int i = 0; i < n_; ++i) {
    double sum = 0.0;
    for (int j = 0; j < n_; ++j) sum += (*this)(i, j) * x[j];
    y[i] = sum;
  }
}

void SymMat::scale(double s) const {
  const int m = size();
  for (int k = 0; k < m; ++k) data_[k] *= s;
}
