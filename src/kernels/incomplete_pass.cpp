/*
 * Computes the persons' pseudo-log-likelihood with its gradients, either over all persons in
 * parallel blocks or for one person. Both entry points wrap the model in a view and share one
 * per-person routine, which sorts that person's responses into scratch and then picks the exact
 * sum or the expansion. Gradients go into flat buffers packed as W, b, beta, with the value in
 * front in the batch pass. Those buffers are kept per block and added in a fixed order, since
 * floating-point sums depend on order.
 */
#include "kernels/incomplete_pass.h"

#include "kernels/incomplete_terms.h"
#include "parallel/thread_team.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

using namespace incomplete_terms;

namespace {

// Person i's l_i, adding its gradient into out; the point reported (s.t),
// the covariance (s.G) and the missing items' logits are those of the mode
// given every observed response.
double person_loglik(const model_view& m, uword i, person_scratch& s, const gradient_sinks& out,
                     double* logits = nullptr)
{
    read_person(m, i, s);
    // The sign is tested before the cast: -1 as an unsigned number would exceed any count and send
    // every person with gaps down the exact route. A person with no missing response goes to the
    // expansion, where H is then the identity and nothing is approximated.
    if (m.model.T == nullptr && !s.missing.empty() && m.model.exact_limit >= 0 &&
        s.missing.size() <= static_cast<uword>(m.model.exact_limit))
        return exact_person(m, i, s, out, logits);
    return expansion_person(m, i, s, out, logits);
}

void check_model(const incomplete_model& model)
{
    const uword J = model.W.n_rows, K = model.W.n_cols, N = model.persons;
    const auto refuse = [](const std::string& what) { throw std::invalid_argument(what); };
    if (model.b.n_elem != J) refuse("b must have one entry per item");
    if (model.T && (model.T->n_rows != K || model.T->n_cols != N))
        refuse("the expansion points must be " + std::to_string(K) + " x " + std::to_string(N));
    if ((model.X == nullptr) != (model.beta == nullptr)) refuse("X and beta go together");
    if (model.X && (model.X->n_rows != N || model.beta->n_rows != model.X->n_cols ||
                    model.beta->n_cols != J))
        refuse("X must have one row per person and beta one column per item");
    if (N > 0 && J > 0 && model.responses == nullptr) refuse("the responses are missing");
}

model_view view_of(const incomplete_model& model)
{
    // P = 0 without covariates empties the loops over them, so a null X or beta is not
    // dereferenced there.
    return {model, model.W.n_rows, model.W.n_cols, model.X ? model.X->n_cols : 0};
}

}  // namespace

incomplete_evaluation evaluate_incomplete(const incomplete_model& model, int threads,
                                          bool per_person)
{
    check_model(model);
    const model_view m = view_of(model);
    const uword N = model.persons, J = m.J, K = m.K, P = m.P;
    const uword size = 1 + J * K + J + P * J;
    // Rounds up: 70 persons make (70 + 31) / 32 = 3 blocks, of 32, 32 and 6.
    const uword blocks = J > 0 ? (N + incomplete_block_persons - 1) / incomplete_block_persons : 0;
    const int team = team_threads(threads, blocks);

    incomplete_evaluation out;
    if (per_person) out.per_person.zeros(N);
    out.T.zeros(K, N);
    if (per_person) {
        out.covariance.zeros(K * K, N);
        out.logits.zeros(J, N);
    }
    // Every block fills its own sums, added in block order after the pass.
    std::vector<double> sums(blocks * size, 0.0);
    std::vector<person_scratch> scratch(team, person_scratch(J, K));
    // No locking: a block writes its own stretch of sums and its own persons' columns of out, and
    // scratch is picked by slot.
    run_blocks(blocks, team, [&](std::size_t block, std::size_t slot) {
        double* partial = &sums[block * size];
        const gradient_sinks sinks{partial + 1, partial + 1 + J * K, partial + 1 + J * K + J};
        const uword first = block * incomplete_block_persons;
        const uword last = std::min(N, first + incomplete_block_persons);
        person_scratch& s = scratch[slot];
        for (uword i = first; i < last; ++i) {
            const double l =
                person_loglik(m, i, s, sinks, per_person ? out.logits.colptr(i) : nullptr);
            // A NaN from one person carries through to the total.
            partial[0] += l;
            for (uword k = 0; k < K; ++k) out.T(k, i) = s.t[k];
            if (per_person) {
                out.per_person(i) = l;
                std::copy(s.G.begin(), s.G.end(), out.covariance.colptr(i));
            }
        }
    });
    std::vector<double> totals(size, 0.0);
    for (uword block = 0; block < blocks; ++block)
        for (uword k = 0; k < size; ++k) totals[k] += sums[block * size + k];

    out.loglik = totals[0];
    out.W = arma::mat(&totals[1], J, K);
    out.b = arma::vec(&totals[1 + J * K], J);
    out.beta = arma::mat(&totals[1 + J * K + J], P, J);
    return out;
}

// The shapes must already satisfy check_model, which is not run here, and person must be below
// model.persons.
double incomplete_person(const incomplete_model& model, arma::uword person, double* score)
{
    const model_view m = view_of(model);
    const uword J = m.J, K = m.K;
    person_scratch scratch(J, K);
    const gradient_sinks sinks{score, score + J * K, score + J * K + J};
    return person_loglik(m, person, scratch, sinks);
}
