// The scales of the objective. The evaluations return the negative
// pseudo-log-likelihood per person (-l / N) and its gradient; R reports the
// sum over persons; the package's optimiser sees it per response
// (-l / (N J)), so that its tolerances mean the same for any N and J. The
// lasso's penalty is lambda * sum_{j != k} |S(j, k)| per person, 2 * lambda
// per pair. Every conversion between them is written here, once.
#ifndef POKAV_MODEL_SCALE_H
#define POKAV_MODEL_SCALE_H

#include "model/model.h"

class objective_scale {
public:
    explicit objective_scale(const model_data& data) : objective_scale(data.persons(), data.items())
    {
    }
    // For a model whose persons are not all in its model_data (the
    // incomplete rows of model/incomplete.h).
    objective_scale(arma::uword persons, arma::uword items)
        : persons_(static_cast<double>(persons)),
          items_(static_cast<double>(items)),
          per_response_(items > 0 ? 1.0 / items_ : 1.0)
    {
    }

    double summed(double per_person) const { return persons_ * per_person; }
    double per_response(double per_person) const { return per_person * per_response_; }
    double per_person(double per_response) const { return per_response / per_response_; }

    // The L1 weight per response, on each pair's packed entry, of penalty
    // lambda; and the per-person weight that a per-response one stands for.
    double pair_weight_per_response(double lambda) const { return 2.0 * lambda * per_response_; }
    double weight_per_person(double per_response) const { return per_response * items_; }

    // The penalised objective summed over persons, from the per-person fit
    // and the sum of |S(j, k)| over the pairs j < k.
    double penalised_sum(double per_person, double lambda, double pair_sum) const
    {
        return persons_ * (per_person + 2.0 * lambda * pair_sum);
    }

private:
    double persons_;
    double items_;
    double per_response_;
};

#endif
