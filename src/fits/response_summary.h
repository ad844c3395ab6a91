// The scan of a response matrix behind the checks of the R functions.
#ifndef POKAV_FITS_RESPONSE_SUMMARY_H
#define POKAV_FITS_RESPONSE_SUMMARY_H

#include "model/response_reading.h"
#include "result_list.h"

// list(bad = c(row, column, value) of the first entry that is not 0, 1 or NA
// (empty if none; 1-based), missing, ones and observed per item, copy_of and
// opposite_of per item (the first earlier identical and opposite item,
// 1-based, or 0)), and with
// `with_pairs` the J x J pair_counts as `pairs`.
result_list response_summary(response_matrix Y, int with_pairs);

#endif
