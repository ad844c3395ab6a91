// The shape and value checks that the package's own fits make on what the
// entry point hands them, each throwing std::invalid_argument with a message
// that names the argument.
#ifndef POKAV_MODEL_CHECKS_H
#define POKAV_MODEL_CHECKS_H

#include "arma_config.h"

#include <string>

void require_shape(const arma::mat& M, arma::uword rows, arma::uword cols, const std::string& name);

void require_length(const arma::vec& v, arma::uword length, const std::string& name);

// The loading mask holds only 0 and 1: the packing selects its ones.
void require_mask(const arma::mat& Q);

#endif
