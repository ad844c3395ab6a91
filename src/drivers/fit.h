// What the four fitting drivers share: the two heap blocks handed to the
// optimiser, the layout of the packed parameter vector and of the instance
// buffer, and the run itself (see ARCHITECTURE.md for the flow of a fit).
//
// The four models are the combinations of two choices: with or without the
// factor B (then the loadings are free only where Q is 1 and B is unit lower
// triangular), and with or without covariates (then the instance buffer
// carries X and the fit estimates beta). A model without B or without
// covariates passes an empty B or beta and P = 0.
#ifndef POKAV_DRIVERS_FIT_H
#define POKAV_DRIVERS_FIT_H

#include "arma_config.h"
#include "optim/lbfgs.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

// A block from lbfgs_malloc, released with lbfgs_free on every path.
using lbfgs_block = std::unique_ptr<double[], decltype(&lbfgs_free)>;

// A zero-filled block of `size` doubles; throws when the heap refuses it or
// when the optimiser's int cannot express the size.
lbfgs_block obtain_block(std::size_t size);

// Visits the fitted entries in the order of the packed parameter vector:
// the loadings A(j, k), j < J outer and k < K inner (all of them, or with the
// factor only those where Q is 1); b(0 ... J-1); with the factor, B(r, c) for
// r = 1 ... K-1 and c < r; then beta(m, j), m < P outer, j < J inner. Every
// access is bounds-checked, so a matrix too small for the layout raises the
// matrix library's bounds error at its first missing entry.
template <typename Visit>
void for_each_parameter(arma::mat& A, arma::mat& b, arma::mat& B, arma::mat& beta,
                        const arma::mat& Q, bool factor, arma::uword J, arma::uword K,
                        arma::uword P, Visit visit)
{
    for (arma::uword j = 0; j < J; ++j)
        for (arma::uword k = 0; k < K; ++k)
            if (!factor || Q(j, k) == 1) visit(A(j, k));
    for (arma::uword j = 0; j < J; ++j) visit(b(j));
    if (factor)
        for (arma::uword r = 1; r < K; ++r)
            for (arma::uword c = 0; c < r; ++c) visit(B(r, c));
    for (arma::uword m = 0; m < P; ++m)
        for (arma::uword j = 0; j < J; ++j) visit(beta(m, j));
}

// The instance buffer holds counts as doubles, then data blocks row-major;
// these read it back, each advancing `in` past what it read.
arma::uword take_count(const double*& in);
arma::mat take_row_major(const double*& in, arma::uword rows, arma::uword cols);
// A rows x cols block seen in place as its transpose (cols x rows), which is
// what its row-major copy is in the matrix library's column-major order: no
// copy is made, and the view must neither outlive nor write the buffer.
arma::mat take_transposed_view(const double*& in, arma::uword rows, arma::uword cols);

// Fills g in the packed layout from the per-person gradients: GA at the
// fitted loadings, the diagonal of GS for b, GB below its diagonal, Gbeta.
// Entries past the layout (ones of a Q larger than J x K) get 0.
void write_gradient(double* g, int n, arma::mat GA, const arma::mat& GS, arma::mat GB,
                    arma::mat Gbeta, const arma::mat& Q, bool factor, arma::uword J,
                    arma::uword K, arma::uword P);

// One complete fit. On entry A, b, B and beta hold the start; on return the
// fitted values, written in as each driver returns them. X is null for the
// models without covariates (their header holds N, J, K; the others' also P).
// `announce` prints the driver's lines just before the optimiser starts.
// Y is released once it is in the instance buffer, so that the run does not
// hold two copies of it. Returns the optimiser's status and the objective
// value it stored.
std::pair<int, double> run_fit(arma::mat& A, arma::vec& b, arma::mat& B, arma::mat& beta,
                               arma::mat& Y, const arma::mat& Q, const arma::mat* X,
                               bool factor, lbfgs_evaluate_t evaluate,
                               lbfgs_progress_t progress, double accuracy, int past,
                               int max_iterations, const std::function<void()>& announce);

// "\nInitializing algorithm, please be patient!\n" and the accuracy line.
void print_initializing(double accuracy);

#endif
