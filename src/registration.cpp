// Registers every entry point with its argument count, from the same table
// that generates the frames, so that R refuses a .Call with the wrong number
// of arguments instead of reading past the ones it was given. Lookup by name
// stays on for everything that finds a symbol dynamically.
#include "entry/frame.h"

#include <R_ext/Rdynload.h>

#define POKAV_ENTRY(name, result, ...) extern "C" SEXP pokav_##name(POKAV_PARAMS(__VA_ARGS__));
#include "entry/entry_table.h"
#undef POKAV_ENTRY

namespace {
const R_CallMethodDef call_methods[] = {
#define POKAV_ENTRY(name, result, ...) \
    {"pokav_" #name, reinterpret_cast<DL_FUNC>(&pokav_##name), POKAV_NARGS(__VA_ARGS__)},
#include "entry/entry_table.h"
#undef POKAV_ENTRY
    {nullptr, nullptr, 0}};
}  // namespace

extern "C" void R_init_pokav(DllInfo* dll)
{
    R_registerRoutines(dll, nullptr, call_methods, nullptr, nullptr);
    R_useDynamicSymbols(dll, TRUE);
}
