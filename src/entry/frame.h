// The frame shared by every R-callable entry point: R's random-number scope
// around the call, argument conversion from the last argument to the first,
// result conversion, and every C++ failure turned into an R condition only
// after the C++ objects of the call are gone (Rcpp's BEGIN_RCPP/END_RCPP).
#ifndef POKAV_ENTRY_FRAME_H
#define POKAV_ENTRY_FRAME_H

#include "arma_config.h"
#include "model/response_reading.h"
#include "model_list.h"
#include "result_list.h"
#include "setting_list.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <optional>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

// Argument and result kinds, as the entry-point table names them.
namespace entry_kind {
using matrix = arma::mat;
using column = arma::vec;
using number = double;
using list = result_list;
using settings = setting_list;
using model = model_list;
using responses = response_table;
using response_matrix = ::response_matrix;
}  // namespace entry_kind

// An argument in the C++ type of its kind: Rcpp's conversion, and for the
// settings a named list of single numbers (logical and integer values as
// numbers; NA as NaN, which every reader of a setting refuses).
template <typename T>
T from_r(SEXP value)
{
    return Rcpp::as<T>(value);
}

// Calls take(name, element) for each element of a named R list, in order;
// `what` names the list in the messages that refuse another type or an
// element without a name.
template <typename Take>
void read_named_list(SEXP value, const std::string& what, const std::string& each, Take take)
{
    if (TYPEOF(value) != VECSXP) throw std::invalid_argument(what + " must be a named list");
    const R_xlen_t n = Rf_xlength(value);
    SEXP names = Rf_getAttrib(value, R_NamesSymbol);
    for (R_xlen_t i = 0; i < n; ++i) {
        const std::string name = names == R_NilValue ? "" : CHAR(STRING_ELT(names, i));
        if (name.empty()) throw std::invalid_argument(each + " must have a name");
        take(name, VECTOR_ELT(value, i));
    }
}

template <>
inline setting_list from_r<setting_list>(SEXP value)
{
    setting_list settings;
    read_named_list(value, "the settings", "every setting", [&](const std::string& name, SEXP element) {
        if (Rf_xlength(element) != 1)
            throw std::invalid_argument("the setting '" + name + "' must be a single number");
        double number;
        switch (TYPEOF(element)) {
        case REALSXP: number = REAL(element)[0]; break;
        case INTSXP: number = INTEGER(element)[0] == NA_INTEGER ? R_NaN : INTEGER(element)[0]; break;
        case LGLSXP: number = LOGICAL(element)[0] == NA_LOGICAL ? R_NaN : LOGICAL(element)[0]; break;
        default: throw std::invalid_argument("the setting '" + name + "' must be a single number");
        }
        settings.add(name, number);
    });
    return settings;
}

// The model: a named list of numeric (or logical) matrices and vectors, NULL
// for a part left out, each copied into a matrix (a vector as one column;
// integer and logical NA as NaN). What the parts are is the reader's.
template <>
inline model_list from_r<model_list>(SEXP value)
{
    model_list model;
    read_named_list(value, "the model", "every part of the model", [&](const std::string& name, SEXP element) {
        if (element == R_NilValue) return;
        const int type = TYPEOF(element);
        SEXP dim = Rf_getAttrib(element, R_DimSymbol);
        if ((type != REALSXP && type != INTSXP && type != LGLSXP) ||
            (dim != R_NilValue && Rf_xlength(dim) != 2))
            throw std::invalid_argument("the model part '" + name +
                                        "' must be a numeric matrix or vector");
        const R_xlen_t length = Rf_xlength(element);
        arma::mat part(dim == R_NilValue ? static_cast<arma::uword>(length) : INTEGER(dim)[0],
                       dim == R_NilValue ? 1 : INTEGER(dim)[1]);
        double* out = part.memptr();
        if (type == REALSXP) {
            std::copy(REAL(element), REAL(element) + length, out);
        } else {
            const int* in = type == INTSXP ? INTEGER(element) : LOGICAL(element);
            for (R_xlen_t k = 0; k < length; ++k)
                out[k] = in[k] == NA_INTEGER ? R_NaN : static_cast<double>(in[k]);
        }
        model.add(name, std::move(part));
    });
    return model;
}

// An N x J double, integer or logical matrix of responses, read where R
// holds it (no copy); as a table, built in one pass (model/response_reading.h).
template <>
inline response_matrix from_r<response_matrix>(SEXP value)
{
    const int type = TYPEOF(value);
    SEXP dim = Rf_getAttrib(value, R_DimSymbol);
    if ((type != REALSXP && type != INTSXP && type != LGLSXP) || TYPEOF(dim) != INTSXP ||
        Rf_xlength(dim) != 2)
        throw std::invalid_argument("Y must be a double, integer or logical matrix");
    response_matrix Y;
    Y.type = type == REALSXP   ? response_matrix::storage::doubles
             : type == INTSXP ? response_matrix::storage::integers
                              : response_matrix::storage::logicals;
    // Read-only: a writable pointer into a matrix that R holds behind a
    // wrapper (as after a change of its attributes) copies the whole matrix.
    Y.values = DATAPTR_RO(value);
    Y.persons = static_cast<std::size_t>(INTEGER(dim)[0]);
    Y.items = static_cast<std::size_t>(INTEGER(dim)[1]);
    return Y;
}

template <>
inline response_table from_r<response_table>(SEXP value)
{
    return read_responses(from_r<response_matrix>(value));
}

// An R matrix holds each dimension in an int; checked here, while an
// exception can still unwind, rather than by R's own error jump.
inline void check_r_dimensions(const arma::mat& value)
{
    constexpr arma::uword limit = std::numeric_limits<int>::max();
    if (value.n_rows > limit || value.n_cols > limit)
        throw std::length_error("result of " + std::to_string(value.n_rows) + " x " +
                                std::to_string(value.n_cols) + " is too large for an R matrix");
}

// The results are built with R's own allocation and protection, never kept
// alive by anything but R's protection stack: if R fails to allocate part of
// a result, its error resets that stack and nothing built so far stays
// behind. A column is an arma::mat with one column, so it comes back n x 1.
inline SEXP to_r(double value) { return Rf_ScalarReal(value); }

inline SEXP to_r(bool value) { return Rf_ScalarLogical(value ? TRUE : FALSE); }

inline SEXP to_r(const std::string& value) { return Rf_mkString(value.c_str()); }

inline SEXP to_r(const std::vector<std::string>& values)
{
    const R_xlen_t n = static_cast<R_xlen_t>(values.size());
    SEXP out = PROTECT(Rf_allocVector(STRSXP, n));
    for (R_xlen_t i = 0; i < n; ++i)
        SET_STRING_ELT(out, i, Rf_mkCharCE(values[i].c_str(), CE_UTF8));
    UNPROTECT(1);
    return out;
}

inline SEXP to_r(const arma::mat& value)
{
    check_r_dimensions(value);
    SEXP out = Rf_allocMatrix(REALSXP, static_cast<int>(value.n_rows),
                              static_cast<int>(value.n_cols));
    std::copy(value.memptr(), value.memptr() + value.n_elem, REAL(out));
    return out;
}

inline SEXP to_r(const result_list& elements)
{
    // Checked first, so that no C++ exception leaves while the list is
    // protected.
    bool named = false;
    for (const auto& element : elements) {
        if (const auto* matrix = std::get_if<arma::mat>(&element.second))
            check_r_dimensions(*matrix);
        named = named || !element.first.empty();
    }
    const R_xlen_t n = static_cast<R_xlen_t>(elements.size());
    SEXP out = PROTECT(Rf_allocVector(VECSXP, n));
    for (R_xlen_t i = 0; i < n; ++i)
        SET_VECTOR_ELT(out, i, std::visit([](const auto& v) { return to_r(v); }, elements[i].second));
    if (named) {
        SEXP names = PROTECT(Rf_allocVector(STRSXP, n));
        for (R_xlen_t i = 0; i < n; ++i)
            SET_STRING_ELT(names, i, Rf_mkCharCE(elements[i].first.c_str(), CE_UTF8));
        Rf_setAttrib(out, R_NamesSymbol, names);
        UNPROTECT(1);
    }
    UNPROTECT(1);
    return out;
}

// Runs a step of the frame that calls into R (an argument's coercion, the
// result's allocation) so that an R error inside it cannot jump over the
// call's C++ objects: R_UnwindProtect stops the jump, Rcpp throws it on as
// its LongjumpException, and END_RCPP resumes it once those objects are
// gone. A C++ exception of the step must not cross R's frames either, so it
// is carried past them and thrown again here.
template <typename Step>
void without_r_jumps(Step step)
{
    std::exception_ptr failure;
    Rcpp::unwindProtect([&]() -> SEXP {
        try {
            step();
        } catch (...) {
            failure = std::current_exception();
        }
        return R_NilValue;
    });
    if (failure) std::rethrow_exception(failure);
}

template <typename Result, typename... Params, std::size_t... I>
SEXP entry_frame(Result (*fn)(Params...), const std::array<SEXP, sizeof...(Params)>& args,
                 std::index_sequence<I...>)
{
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rng_scope;
    constexpr std::size_t n = sizeof...(Params);
    std::tuple<std::optional<Params>...> values;
    // The comma fold runs left to right, so argument n-1 is converted first:
    // with several bad arguments the error reported is the last one's.
    without_r_jumps([&] {
        ((void)std::get<n - 1 - I>(values).emplace(
             from_r<std::tuple_element_t<n - 1 - I, std::tuple<Params...>>>(args[n - 1 - I])),
         ...);
    });
    const Result value = fn(std::move(*std::get<I>(values))...);
    without_r_jumps([&] { result = to_r(value); });
    return result;
    END_RCPP
}

template <typename Result, typename... Params>
SEXP entry_frame(Result (*fn)(Params...), const std::array<SEXP, sizeof...(Params)>& args)
{
    return entry_frame(fn, args, std::index_sequence_for<Params...>{});
}

// POKAV_PARAMS(k1, ..., kn) expands to "SEXP a1, ..., SEXP an" and
// POKAV_ARGS(k1, ..., kn) to "a1, ..., an", for up to 16 kinds.
#define POKAV_NARGS(...) \
    POKAV_NARGS_(__VA_ARGS__, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define POKAV_NARGS_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, N, \
                     ...)                                                                  \
    N
#define POKAV_CAT(a, b) POKAV_CAT_(a, b)
#define POKAV_CAT_(a, b) a##b
#define POKAV_PARAMS(...) POKAV_CAT(POKAV_PARAMS_, POKAV_NARGS(__VA_ARGS__))
#define POKAV_ARGS(...) POKAV_CAT(POKAV_ARGS_, POKAV_NARGS(__VA_ARGS__))
#define POKAV_PARAMS_1 SEXP a1
#define POKAV_PARAMS_2 POKAV_PARAMS_1, SEXP a2
#define POKAV_PARAMS_3 POKAV_PARAMS_2, SEXP a3
#define POKAV_PARAMS_4 POKAV_PARAMS_3, SEXP a4
#define POKAV_PARAMS_5 POKAV_PARAMS_4, SEXP a5
#define POKAV_PARAMS_6 POKAV_PARAMS_5, SEXP a6
#define POKAV_PARAMS_7 POKAV_PARAMS_6, SEXP a7
#define POKAV_PARAMS_8 POKAV_PARAMS_7, SEXP a8
#define POKAV_PARAMS_9 POKAV_PARAMS_8, SEXP a9
#define POKAV_PARAMS_10 POKAV_PARAMS_9, SEXP a10
#define POKAV_PARAMS_11 POKAV_PARAMS_10, SEXP a11
#define POKAV_PARAMS_12 POKAV_PARAMS_11, SEXP a12
#define POKAV_PARAMS_13 POKAV_PARAMS_12, SEXP a13
#define POKAV_PARAMS_14 POKAV_PARAMS_13, SEXP a14
#define POKAV_PARAMS_15 POKAV_PARAMS_14, SEXP a15
#define POKAV_PARAMS_16 POKAV_PARAMS_15, SEXP a16
#define POKAV_ARGS_1 a1
#define POKAV_ARGS_2 POKAV_ARGS_1, a2
#define POKAV_ARGS_3 POKAV_ARGS_2, a3
#define POKAV_ARGS_4 POKAV_ARGS_3, a4
#define POKAV_ARGS_5 POKAV_ARGS_4, a5
#define POKAV_ARGS_6 POKAV_ARGS_5, a6
#define POKAV_ARGS_7 POKAV_ARGS_6, a7
#define POKAV_ARGS_8 POKAV_ARGS_7, a8
#define POKAV_ARGS_9 POKAV_ARGS_8, a9
#define POKAV_ARGS_10 POKAV_ARGS_9, a10
#define POKAV_ARGS_11 POKAV_ARGS_10, a11
#define POKAV_ARGS_12 POKAV_ARGS_11, a12
#define POKAV_ARGS_13 POKAV_ARGS_12, a13
#define POKAV_ARGS_14 POKAV_ARGS_13, a14
#define POKAV_ARGS_15 POKAV_ARGS_14, a15
#define POKAV_ARGS_16 POKAV_ARGS_15, a16

#endif
