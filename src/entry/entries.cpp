// Every R-callable entry point, one frame per row of entry_table.h. The
// function pointer is converted to the row's signature, so a row whose kinds
// disagree with the function's parameters does not compile.
#include "entry/frame.h"

#include "fits/evaluation.h"
#include "fits/incomplete_fit.h"
#include "fits/inference.h"
#include "fits/lasso_path.h"
#include "fits/native_fit.h"
#include "fits/response_summary.h"
#include "fits/threads.h"
#include "low_level/curvature/curvature.h"
#include "low_level/drivers/drivers.h"
#include "low_level/kernels/base.h"
#include "low_level/kernels/covariate.h"
#include "low_level/kernels/factor.h"
#include "low_level/kernels/factor_covariate.h"
#include "low_level/kernels/predictor_terms.h"
#include "low_level/missing/missing.h"
#include "low_level/proximal/reparam.h"
#include "low_level/proximal/steps.h"
#include "low_level/proximal/utilities.h"
#include "low_level/sampling/gibbs.h"

using namespace entry_kind;

#define POKAV_ENTRY(name, result, ...)                                          \
    extern "C" SEXP pokav_##name(POKAV_PARAMS(__VA_ARGS__))                     \
    {                                                                           \
        return entry_frame(static_cast<result (*)(__VA_ARGS__)>(&name),         \
                           {POKAV_ARGS(__VA_ARGS__)});                          \
    }
#include "entry/entry_table.h"
#undef POKAV_ENTRY
