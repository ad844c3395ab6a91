#include "low_level/kernels/predictor_terms.h"

#include "column_copy.h"

namespace {
// Indices from R are signed; as unsigned numbers a negative one is out of
// bounds, which the matrix library's checked access then reports.
arma::uword index(int i) { return static_cast<arma::uword>(i); }
}  // namespace

double par_temp_a_cpp(arma::mat A, arma::vec y, int c, int k, int r)
{
    if (c == k) {
        const arma::vec column_r = column_copy(A, index(r));
        // A plain product, so that a y of the wrong length reports the
        // "matrix multiplication" dimension error.
        const arma::mat product = y.t() * column_r;
        const double s = product(0, 0);
        return (s + A(index(c), index(r))) - A(index(c), index(r)) * y(index(c));
    }
    return y(index(k)) * A(index(c), index(r));
}

double par_temp_b_cpp(int c, int k) { return c == k ? 0.5 : 0.0; }

double par_temp_beta_cpp(arma::vec x, int c, int m, int k)
{
    if (c != k) return 0.0;
    return x(index(m));
}
