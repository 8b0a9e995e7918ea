// A packed symmetric matrix over storage owned by its user: the n(n+1)/2
// elements of the lower triangle, row by row; element (i, j), i >= j, is at
// index i(i+1)/2 + j. SymMat never allocates or frees the storage.
#pragma once

class SymMat {
 public:
  SymMat();  // dimension 0, no storage

  void setDim(int n) { n_ = n; }
  int dim() const { return n_; }
  // The element storage (at least n(n+1)/2 doubles).
  void setData(double* data) { data_ = data; }
  double* data() const { return data_; }
  // Number of stored elements for the current dimension.
  int size() const { return n_ > 0 ? n_ * (n_ + 1) / 2 : 0; }

  // Element (i, j); the larger index chooses the row.
  double& operator()(int i, int j) const;
  // Diagonal element (i, i).
  double& operator()(int i) const;

  void zero();
  void unit();
  void storeVector(double* out) const;
  void setFromVector(const double* in);
  // y := M x for the full symmetric matrix (x and y have n elements).
  void mult(const double* x, double* y) const;
  void scale(double s) const;

 private:
  int n_;
  double* data_;
};
