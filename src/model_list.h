// The model of an entry as R hands it over: its parts by name, each a
// matrix (a vector as one column), a part given as NULL left out. Which
// parts there are and what they mean is the reader's (model/problem.h); the
// frame only fills the list.
#ifndef POKAV_MODEL_LIST_H
#define POKAV_MODEL_LIST_H

#include "arma_config.h"
#include "named_list.h"

class model_list : public named_list<arma::mat> {
public:
    model_list() : named_list({"model part", "the model lacks", "unknown model parts"}) {}
};

#endif
