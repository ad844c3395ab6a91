#include "low_level/drivers/fit.h"

#include "checked_size.h"
#include "model/model.h"
#include "number_text.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

// The optimiser would reject these settings and leave the start unchanged
// with an objective of 0, which looks like a fit; say what is wrong instead.
void check_settings(double accuracy, int past)
{
    if (accuracy < 0)
        throw std::invalid_argument("accuracy must be a non-negative number, not " +
                                    number_text(accuracy));
    if (past < 0)
        throw std::invalid_argument("past must be a non-negative integer, not " +
                                    std::to_string(past));
}

// The variable count sums Q while the packing and the callback select its
// ones; they agree only when Q holds nothing but 0 and 1.
void check_mask(const arma::mat& Q)
{
    for (arma::uword i = 0; i < Q.n_elem; ++i)
        if (Q(i) != 0 && Q(i) != 1)
            throw std::invalid_argument("Q must contain only 0 and 1, not " + number_text(Q(i)));
}

// Checked access: an M smaller than rows x cols raises the bounds error here,
// before the fit prints anything.
void put_row_major(const arma::mat& M, arma::uword rows, arma::uword cols, double*& out)
{
    for (arma::uword i = 0; i < rows; ++i)
        for (arma::uword j = 0; j < cols; ++j) *out++ = M(i, j);
}

// A block from lbfgs_malloc, released with lbfgs_free on every path.
using lbfgs_block = std::unique_ptr<double[], decltype(&lbfgs_free)>;

// A zero-filled block of `size` doubles; throws when the heap refuses it or
// when the optimiser's int cannot express the size.
lbfgs_block obtain_block(std::size_t size)
{
    if (size > static_cast<std::size_t>(INT_MAX))
        throw std::length_error("the fit needs a block of " + std::to_string(size) +
                                " doubles; the optimiser takes at most " +
                                std::to_string(INT_MAX));
    lbfgs_block block(lbfgs_malloc(static_cast<int>(size)), &lbfgs_free);
    // An empty block may come back null; nothing is ever written through it.
    if (!block && size > 0)
        throw std::runtime_error("could not obtain memory for " + std::to_string(size) +
                                 " doubles");
    return block;
}

// The instance buffer holds counts as doubles, then data blocks row-major;
// these read it back, each advancing `in` past what it read.
arma::uword take_count(const double*& in)
{
    return checked_count(*in++, "a count of the instance buffer");
}

arma::mat take_row_major(const double*& in, arma::uword rows, arma::uword cols)
{
    arma::mat M(rows, cols);
    for (arma::uword i = 0; i < rows; ++i)
        for (arma::uword j = 0; j < cols; ++j) M.at(i, j) = *in++;
    return M;
}

// A rows x cols block seen in place as its transpose (cols x rows), which is
// what its row-major copy is in the matrix library's column-major order: no
// copy is made, and the view must neither outlive nor write the buffer.
arma::mat take_transposed_view(const double*& in, arma::uword rows, arma::uword cols)
{
    double* start = const_cast<double*>(in);
    in += rows * cols;
    return arma::mat(start, cols, rows, false, true);
}

// The model read from the instance buffer, its responses a view into it.
model_data read_instance(const double* in, bool factor, bool covariates)
{
    const arma::uword N = take_count(in), J = take_count(in), K = take_count(in),
                      P = covariates ? take_count(in) : 0;
    // Aggregate initialisation from the returned views keeps them views.
    return model_data{take_transposed_view(in, N, J), take_row_major(in, J, K),
                      take_row_major(in, N, P), factor, covariates, {}};
}

// What every evaluation of a run reads: the model, read from the instance
// buffer once, and the workspace that the evaluations share.
struct driver_instance {
    model_data data;
    model_workspace workspace;
};

// The drivers' evaluation: N times the per-person objective at x, and the
// per-person gradient in g; entries past the layout (ones of a Q larger than
// J x K) get 0.
double evaluate_driver(void* instance, const double* x, double* g, int n, double)
{
    auto& run = *static_cast<driver_instance*>(instance);
    const model_data& data = run.data;
    model_gradient gradient;
    const double f = evaluate_model(data, unpack(data, x), gradient, run.workspace);
    pack(data, gradient, g);
    std::fill(g + packed_size(data), g + n, 0.0);
    return static_cast<double>(data.persons()) * f;
}

}  // namespace

std::pair<int, double> run_fit(arma::mat& A, arma::vec& b, arma::mat& B, arma::mat& beta,
                               arma::mat& Y, const arma::mat& Q, const arma::mat* X,
                               bool factor, lbfgs_progress_t progress, double accuracy, int past,
                               int max_iterations, const std::function<void()>& announce)
{
    check_settings(accuracy, past);
    if (factor) check_mask(Q);

    const std::size_t N = Y.n_rows, J = Y.n_cols, K = A.n_cols, P = X ? X->n_cols : 0;
    // Sizes in 64 bits, refused where they would wrap; obtain_block then
    // refuses what the optimiser's int cannot count. With a 0/1 mask the sum
    // of Q is the exact count of its ones, including any outside the leading
    // J x K block.
    const std::string vector = "the packed parameter vector";
    const std::size_t loadings =
        factor ? checked_count(arma::accu(Q), "the sum of Q") : checked_product(J, K, vector);
    const std::size_t triangle = factor && K > 0 ? checked_product(K, K - 1, vector) / 2 : 0;
    const std::size_t n = checked_sum({loadings, J, triangle, checked_product(P, J, vector)}, vector);
    lbfgs_block x = obtain_block(n);

    lbfgs_parameter_t settings;
    lbfgs_parameter_init(&settings);
    settings.delta = accuracy;
    settings.past = past;
    settings.max_iterations = max_iterations;

    const std::string buffer = "the instance buffer";
    lbfgs_block instance = obtain_block(checked_sum(
        {checked_product(J, checked_sum({N, K}, buffer), buffer), checked_product(N, P, buffer), 20},
        buffer));
    double* out = instance.get();
    *out++ = static_cast<double>(N);
    *out++ = static_cast<double>(J);
    *out++ = static_cast<double>(K);
    if (X) *out++ = static_cast<double>(P);
    put_row_major(Y, N, J, out);
    put_row_major(Q, J, K, out);
    if (X) put_row_major(*X, N, P, out);
    Y.reset();

    // The layout is read from the buffer; the start's own matrices are packed
    // and then receive the end point, with checked access either way.
    driver_instance run{read_instance(instance.get(), factor, X != nullptr), {}};
    const model_data& layout = run.data;
    model_point point{std::move(A), std::move(b), std::move(B), std::move(beta), {}};
    double* packed = x.get();
    for_each_entry(point, layout, [&packed](double& v) { *packed++ = v; });

    announce();

    double fx = 0;
    const int status =
        lbfgs(static_cast<int>(n), x.get(), &fx, evaluate_driver, progress, &run, &settings);

    const double* fitted = x.get();
    for_each_entry(point, layout, [&fitted](double& v) { v = *fitted++; });
    A = std::move(point.A);
    b = std::move(point.b);
    B = std::move(point.B);
    beta = std::move(point.beta);
    if (factor) {
        for (arma::uword j = 0; j < J; ++j)
            for (arma::uword k = 0; k < K; ++k)
                if (Q(j, k) != 1) A(j, k) = 0;
        for (arma::uword k = 0; k < K; ++k) B(k, k) = 1;
    }
    return {status, fx};
}

void print_initializing(double accuracy)
{
    Rprintf("\nInitializing algorithm, please be patient!\n");
    Rprintf("Accuracy = %.1f\n", accuracy);
}
