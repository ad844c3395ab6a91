// Every R-callable entry point, one frame per row of entry_table.h. The
// function pointer is converted to the row's signature, so a row whose kinds
// disagree with the function's parameters does not compile.
#include "entry/frame.h"

#include "drivers/drivers.h"
#include "fits/evaluation.h"
#include "fits/incomplete_fit.h"
#include "fits/inference.h"
#include "fits/lasso_path.h"
#include "fits/native_fit.h"
#include "fits/response_summary.h"
#include "fits/threads.h"
#include "kernels/base.h"
#include "kernels/covariate.h"
#include "kernels/predictor_terms.h"
#include "kernels/variant22.h"
#include "kernels/variant4.h"
#include "proximal/reparam.h"
#include "proximal/steps.h"
#include "proximal/utilities.h"
#include "sampling/gibbs.h"
#include "missing/missing.h"
#include "curvature/curvature.h"

using namespace entry_kind;

#define POKAV_ENTRY(name, result, ...)                                          \
    extern "C" SEXP pokav_##name(POKAV_PARAMS(__VA_ARGS__))                     \
    {                                                                           \
        return entry_frame(static_cast<result (*)(__VA_ARGS__)>(&name),         \
                           {POKAV_ARGS(__VA_ARGS__)});                          \
    }
#include "entry/entry_table.h"
#undef POKAV_ENTRY
