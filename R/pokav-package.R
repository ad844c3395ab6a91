# The native library is loaded by useDynLib(pokav); importing from Rcpp makes
# R load Rcpp first, whose registered callables the entry frame relies on.
NULL
