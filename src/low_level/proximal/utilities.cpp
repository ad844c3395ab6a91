#include "low_level/proximal/utilities.h"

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
