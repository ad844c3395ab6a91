// The checks that the package's own entries make on what they are handed,
// written once with one message each; every one throws
// std::invalid_argument with a message that names the argument.
#ifndef POKAV_MODEL_CHECKS_H
#define POKAV_MODEL_CHECKS_H

#include "arma_config.h"

#include <string>

void require_shape(const arma::mat& M, arma::uword rows, arma::uword cols, const std::string& name);

void require_length(const arma::vec& v, arma::uword length, const std::string& name);

// The loading mask holds only 0 and 1: the packing selects its ones.
void require_mask(const arma::mat& Q);

// A is 0 where Q is 0 (a point of the model, not a start that the fit masks).
void require_masked(const arma::mat& A, const arma::mat& Q);

// B has ones on its diagonal and zeros above it.
void require_unit_lower_triangular(const arma::mat& B);

void require_finite(const arma::mat& M, const std::string& name);

void require_threads(int threads);

#endif
