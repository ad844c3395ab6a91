#include "proximal/utilities.h"

#include "column_copy.h"

namespace {
// Indices from R are signed; as unsigned numbers a negative one is out of
// bounds, which the matrix library's checked access then reports.
arma::uword index(int i) { return static_cast<arma::uword>(i); }
}  // namespace

double pos_cpp(double x) { return x < 0 ? 0.0 : x; }

arma::vec pos_v_cpp(arma::vec v)
{
    for (arma::uword i = 0; i < v.n_elem; ++i)
        if (v(i) < 0) v(i) = 0.0;
    return v;
}

arma::mat soft_thre_cpp(arma::mat X, double lambda)
{
    arma::mat Z = X;
    for (arma::uword i = 0; i < X.n_rows; ++i) {
        for (arma::uword j = 0; j < X.n_cols; ++j) {
            const double x = X(i, j);
            // A NaN fails both tests and takes the last branch, where
            // pos_cpp keeps it NaN; a negative entry shrunk to zero is -0.
            if (x > 0)
                Z(i, j) = pos_cpp(x - lambda);
            else if (x == 0)
                Z(i, j) = 0.0;
            else
                Z(i, j) = -pos_cpp(-x - lambda);
        }
    }
    return Z;
}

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
