/*
 * Reports AVX2 with FMA at run time, or false where not compiled.
 */
#include "parallel/wide_code.h"

bool wide_code_available()
{
#ifdef POKAV_WIDE_CODE
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}
