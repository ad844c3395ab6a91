# Input checks of the exported functions. Each stops with a message that
# names the argument, says what it must be and shows what was given, in the
# words of the R function's arguments; the native entries check again what
# they rely on (shapes, the mask, their settings), as the last line of
# defence for calls that do not come through these functions.

fail <- function(...) stop(paste0(...), call. = FALSE)

# What was given, in a few words, for the messages.
shown <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.data.frame(x)) return(sprintf("a data frame with %d columns", ncol(x)))
  kind <- if (is.numeric(x)) "numeric" else typeof(x)
  if (is.matrix(x)) return(sprintf("a %d x %d %s matrix", nrow(x), ncol(x), kind))
  if (is.atomic(x) && length(x) == 1) {
    return(if (is.character(x)) sprintf("\"%s\"", x) else format(x, digits = 15))
  }
  if (is.atomic(x)) return(sprintf("a %s vector of length %d", kind, length(x)))
  sprintf("an object of class \"%s\"", class(x)[1])
}

# The old names of renamed arguments, given through a function's `...`: each
# one's value goes to its new name in the calling function's frame, with a
# deprecation warning (class "deprecatedWarning", as base R's .Deprecated()
# gives) that names the new one; giving both names, or any other argument
# in `...`, is an error. `renames` maps old names to new ones, `caller` is the
# function's name for the messages.
renamed_arguments <- function(renames, caller, frame = parent.frame()) {
  given <- eval(quote(list(...)), frame)
  if (!length(given)) return(invisible())
  names <- if (is.null(names(given))) rep("", length(given)) else names(given)
  unknown <- names[!names %in% names(renames)]
  if (length(unknown)) {
    fail(sprintf("%s has no argument %s", caller,
                 if (any(!nzchar(unknown))) "for unnamed extra values" else quoted(unknown)))
  }
  for (old in names) {
    new <- renames[[old]]
    if (!eval(call("missing", as.name(new)), frame)) {
      fail(sprintf("give '%s' to %s, not both it and its old name '%s'", new, caller, old))
    }
    assign(new, given[[old]], envir = frame)
    warning(structure(class = c("deprecatedWarning", "warning", "condition"),
                      list(message = sprintf("'%s' is deprecated in %s: use '%s'", old, caller, new),
                           call = NULL)))
  }
  invisible()
}

check_count <- function(x, name, min = 0) {
  ok <- is.numeric(x) && length(x) == 1 && is.finite(x) && x == round(x) && x >= min &&
    x <= .Machine$integer.max
  if (!ok) fail(sprintf("'%s' must be a single whole number >= %d, not %s", name, min, shown(x)))
  as.integer(x)
}

# A single number in the range named by `range_text`, tested by `inside`.
check_number <- function(x, name, range_text, inside) {
  ok <- is.numeric(x) && length(x) == 1 && !is.na(x) && inside(x)
  if (!ok) fail(sprintf("'%s' must be a single number %s, not %s", name, range_text, shown(x)))
  as.numeric(x)
}

check_flag <- function(x, name) {
  if (!is.logical(x) || length(x) != 1 || is.na(x)) {
    fail(sprintf("'%s' must be TRUE or FALSE, not %s", name, shown(x)))
  }
  x
}

# A numeric (or logical) matrix, or a data frame of such columns, as a double
# matrix with its dimnames.
as_numeric_matrix <- function(x, name) {
  if (is.data.frame(x)) {
    bad <- !vapply(x, function(column) is.numeric(column) || is.logical(column), TRUE)
    if (any(bad)) {
      fail(sprintf("'%s' must have only numeric or logical columns; column '%s' is %s",
                   name, names(x)[bad][1], class(x[[which(bad)[1]]])[1]))
    }
    x <- as.matrix(x)
  }
  if (!is.matrix(x) || !(is.numeric(x) || is.logical(x))) {
    fail(sprintf("'%s' must be a numeric or logical matrix, not %s", name, shown(x)))
  }
  storage.mode(x) <- "double"
  x
}

# The shape check: rows and cols are the required counts (NA = any), `role`
# says in words what the rows and columns stand for.
check_shape <- function(x, name, rows, cols, role) {
  x <- as_numeric_matrix(x, name)
  if ((!is.na(rows) && nrow(x) != rows) || (!is.na(cols) && ncol(x) != cols)) {
    wanted <- if (is.na(cols)) sprintf("a matrix with nrow(%s) = %d", name, rows)
              else if (is.na(rows)) sprintf("a matrix with ncol(%s) = %d", name, cols)
              else sprintf("a %d x %d matrix", rows, cols)
    fail(sprintf("'%s' must be %s (%s), not %d x %d", name, wanted, role, nrow(x), ncol(x)))
  }
  if (any(!is.finite(x))) {
    fail(sprintf("'%s' must not contain missing or infinite values", name))
  }
  x
}

check_binary <- function(x, name) {
  bad <- which(x != 0 & x != 1)
  if (length(bad)) {
    fail(sprintf("'%s' must contain only 0 and 1, not %s", name, format(x[bad[1]], digits = 15)))
  }
  x
}

check_vector <- function(x, name, length, role) {
  if (!(is.numeric(x) || is.logical(x)) || is.matrix(x) && min(dim(x)) > 1) {
    fail(sprintf("'%s' must be a numeric vector, not %s", name, shown(x)))
  }
  if (length(x) != length) {
    fail(sprintf("'%s' must have %d entries (%s), not %d", name, length, role, length(x)))
  }
  if (any(!is.finite(x))) fail(sprintf("'%s' must not contain missing or infinite values", name))
  as.numeric(x)
}

# A persons x items response matrix of 0 and 1 (NA too, where allowed), with
# item names. A fit refuses NA and items without variation. A double,
# integer or logical matrix is checked where it is, by one native pass that
# copies nothing, and returned as it came (with item names); a data frame is
# converted once.
as_responses <- function(Y, name = "Y", allow_na = FALSE, for_fit = TRUE) {
  checked_responses(Y, name, allow_na, for_fit)$Y
}

# As as_responses(), with what the same pass counted (`scan`, as
# response_scan() gives it), for a fit to hand down rather than scan Y
# again; with `pairs`, the pairs of ones too where Y is complete (the
# default start's correlations; of incomplete responses it takes others).
checked_responses <- function(Y, name = "Y", allow_na = FALSE, for_fit = TRUE, pairs = FALSE) {
  if (!is.matrix(Y) || !(is.double(Y) || is.integer(Y) || is.logical(Y))) {
    Y <- as_numeric_matrix(Y, name)
  }
  if (nrow(Y) < 1 || ncol(Y) < 2) {
    fail(sprintf("'%s' must have at least 1 row and 2 columns (persons x items), not %d x %d",
                 name, nrow(Y), ncol(Y)))
  }
  scan <- .Call("pokav_response_summary", Y, as.integer(pairs && !anyNA(Y)), PACKAGE = "pokav")
  if (!allow_na && scan$missing > 0) {
    fail(sprintf(paste0("'%s' has %d missing %s, and the fits need complete data: ",
                        "fit the complete rows, Y[complete.cases(Y), ], and evaluate all rows ",
                        "with missing_loglik()"), name, scan$missing,
                 ngettext(scan$missing, "response", "responses")))
  }
  if (length(scan$bad)) {
    fail(sprintf("'%s' must contain only 0 and 1%s, not %s (row %d, column %d)", name,
                 if (allow_na) " or NA" else "", format(scan$bad[3], digits = 15),
                 as.integer(scan$bad[1]), as.integer(scan$bad[2])))
  }
  if (is.null(colnames(Y))) colnames(Y) <- paste0("item", seq_len(ncol(Y)))
  if (for_fit) {
    observed <- drop(scan$observed)
    unobserved <- which(observed == 0)
    if (length(unobserved)) {
      fail(sprintf(paste0("'%s' has no observed response on %s %s: a fit cannot estimate ",
                          "an item that nobody answered; drop %s"), name,
                   ngettext(length(unobserved), "item", "items"), quoted(colnames(Y)[unobserved]),
                   ngettext(length(unobserved), "that column", "those columns")))
    }
    constant <- which(scan$ones == 0 | scan$ones == observed)
    if (length(constant)) {
      fail(sprintf(paste0("'%s' must have both 0 and 1 in every column, but column %d is ",
                          "all %d: a constant item has no finite intercept"),
                   name, constant[1], if (scan$ones[constant[1]] > 0) 1L else 0L))
    }
    warn_weak_items(colnames(Y), scan)
    if (scan$missing > 0) warn_rarely_observed(Y, observed)
  }
  list(Y = Y, scan = scan_record(scan))
}

# Items answered by fewer persons than this are estimated from very little.
rarely_observed <- 10

warn_rarely_observed <- function(Y, observed) {
  rare <- which(observed < rarely_observed)
  if (!length(rare)) return()
  warn_items(sprintf(ngettext(length(rare),
                              "item %s is observed for fewer than %d persons (%s): its parameters rest on them alone",
                              "items %s are observed for fewer than %d persons (%s): their parameters rest on them alone"),
                     quoted(colnames(Y)[rare]), rarely_observed,
                     paste(observed[rare], collapse = ", ")))
}

# Items a fit can take but hardly determine: a copy of another item, or its
# mirror image (1 exactly where the other is 0), whose interaction grows
# without bound, and an item with a single 1 or a single 0 (its intercept
# and loadings rest on one person). `scan` is the native summary of the
# responses, which finds the copies and mirror images without a copy of Y;
# a missing response counts as a value of its own (a copy or mirror image
# has the same ones missing).
warn_weak_items <- function(items, scan) {
  copy_of <- drop(scan$copy_of)
  copies <- which(copy_of > 0)
  originals <- copy_of[copies]
  for (original in unique(originals)) {
    warn_items(sprintf("items %s have identical responses",
                       quoted(items[c(original, copies[originals == original])])))
  }
  opposite_of <- drop(scan$opposite_of)
  opposite_of[copies] <- 0
  for (j in sort(unique(opposite_of[opposite_of > 0]))) {
    partners <- which(opposite_of == j)
    warn_items(if (length(partners) == 1)
                 sprintf("items %s have opposite responses (one is 1 exactly where the other is 0)",
                         quoted(items[c(j, partners)]))
               else sprintf("item '%s' has responses opposite to %s (1 exactly where they are 0)",
                            items[j], quoted(items[partners])))
  }
  ones <- drop(scan$ones)
  single_one <- which(ones == 1)
  warn_single(items[single_one], 1)
  warn_single(items[setdiff(which(ones == drop(scan$observed) - 1), single_one)], 0)
}

warn_single <- function(items, value) {
  if (!length(items)) return()
  warn_items(sprintf(ngettext(length(items),
                              "item %s has a single %d: its intercept and loadings are barely determined",
                              "items %s have a single %d: their intercepts and loadings are barely determined"),
                     quoted(items), value))
}

# Of a class of its own, so that a caller can tell what is said of the
# responses from what is said of a fit.
warn_items <- function(message) {
  warning(structure(class = c("pokav_items_warning", "warning", "condition"),
                    list(message = message, call = NULL)))
}

# Names in quotes, joined as in a sentence: 'a', 'b' and 'c'; of a long
# list the first few and how many more.
quoted <- function(x, most = 6) {
  x <- sprintf("'%s'", x)
  if (length(x) > most) x <- c(x[seq_len(most - 1)], sprintf("%d more", length(x) - most + 1))
  if (length(x) < 2) return(x)
  paste(paste(x[-length(x)], collapse = ", "), "and", x[length(x)])
}

# The columns of responses `Y` in the order of a fit's `items` (a fit always
# names them): by name when `Y` came with column names, refusing missing,
# unknown and repeated ones, otherwise by position.
match_items <- function(Y, items, named, name = "Y") {
  if (!named) {
    if (ncol(Y) != length(items)) {
      fail(sprintf("'%s' must have %d columns (the items of the fit), not %d", name,
                   length(items), ncol(Y)))
    }
    return(Y)
  }
  given <- colnames(Y)
  repeated <- unique(given[duplicated(given)])
  if (length(repeated)) {
    fail(sprintf("'%s' must have distinct column names, not %s more than once", name, quoted(repeated)))
  }
  missing <- setdiff(items, given)
  unknown <- setdiff(given, items)
  wrong <- c(if (length(missing)) paste("missing:", quoted(missing)),
             if (length(unknown)) paste("unknown:", quoted(unknown)))
  if (length(wrong)) {
    fail(sprintf("'%s' must have the items of the fit as columns, matched by name; %s", name,
                 paste(wrong, collapse = "; ")))
  }
  Y[, items, drop = FALSE]
}

# The inputs that pokav() and pokav_lasso() share, checked in this order:
# the responses, K, the loading mask (NULL for `default_Q`, see
# loading_mask()), the settings of pokav_control() and the progress switch;
# with what the responses' check counted (`scan`, as response_scan() gives
# it; with `pairs`, the pairs of ones of complete responses). `checked`,
# where the caller has checked Y already, is that check's record, which
# stands for Y's.
fit_inputs <- function(Y, K, Q, control, progress, default_Q, allow_na = FALSE, pairs = FALSE,
                       checked = NULL) {
  responses <- if (is.null(checked)) checked_responses(Y, allow_na = allow_na, pairs = pairs) else checked
  Y <- responses$Y
  K <- check_count(K, "K", 1)
  list(Y = Y, scan = responses$scan, K = K, Q = loading_mask(Q, ncol(Y), K, default_Q),
       control = as_control(control), progress = check_flag(progress, "progress"))
}

# The loading mask: NULL means the model's default, "free" all ones,
# "lower" the lower-triangular identification (A(j, k) free for k <= j).
loading_mask <- function(Q, J, K, default) {
  if (is.null(Q)) Q <- default
  if (is.character(Q) && length(Q) == 1 && Q %in% c("free", "lower")) {
    Q <- if (Q == "free") matrix(1, J, K) else lower_mask(J, K)
  } else if (is.character(Q)) {
    fail(sprintf("'Q' must be \"free\", \"lower\" or a %d x %d 0/1 matrix, not %s", J, K, shown(Q)))
  } else {
    Q <- check_binary(check_shape(Q, "Q", J, K, "items x dimensions"), "Q")
  }
  check_dimensions(K, J, Q)
  Q
}

lower_mask <- function(J, K) 1 * (col(matrix(0, J, K)) <= row(matrix(0, J, K)))

# K dimensions with the loading mask Q on J items, by one rule: the
# loadings the data must determine may not outnumber the J*(J-1)/2 pairs of
# items. They enter only through the off-diagonal interactions of A A' (its
# diagonal goes with the intercepts), as in factor analysis with free
# uniquenesses. All free (or lower triangular), they count
# J*K - K*(K-1)/2 after the rotation; under another mask, sum(Q).
check_dimensions <- function(K, J, Q) {
  pairs <- J * (J - 1) / 2
  pairs_text <- sprintf("the J*(J-1)/2 = %g %s", pairs, ngettext(pairs, "pair of items", "pairs of items"))
  if (K > J || all(Q == 1) || all(Q == lower_mask(J, K))) {
    count <- identified_loadings(J, K)
    if (count > pairs) {
      largest <- largest_K(J)
      fail(sprintf("%s: %s = %g loadings would outnumber %s",
                   if (largest) sprintf("'K' must be at most %d for %d items, not %d", largest, J, K)
                   else sprintf("'K' = %d is too many dimensions for %d items", K, J),
                   if (K > J) "J*(J+1)/2 (for K > J)" else "J*K - K*(K-1)/2", count, pairs_text))
    }
  } else if (sum(Q) > pairs) {
    fail(sprintf("'Q' must free at most %g loadings for K = %d on %d items, not %g: more would outnumber %s",
                 pairs, K, J, sum(Q), pairs_text))
  }
}

# The loadings left free by the lower-triangular mask, J*K - K*(K-1)/2 for
# K <= J: as many as free loadings once rotated.
identified_loadings <- function(J, K) sum(lower_mask(J, K))

# The largest K whose free loadings do not outnumber the pairs of items.
largest_K <- function(J) sum(vapply(seq_len(J), identified_loadings, 1, J = J) <= J * (J - 1) / 2)

# Each item's ones and observed responses (and with `pairs` the J x J
# counts of pairs of ones), by one native pass over Y where R holds it:
# colSums() and colMeans() copy a matrix that R holds behind a wrapper (as
# Y is after colnames<-), and !is.na(Y) is another of its size.
response_scan <- function(Y, pairs = FALSE) {
  scan_record(.Call("pokav_response_summary", Y, as.integer(pairs), PACKAGE = "pokav"))
}

# What a fit keeps of the native summary of its responses.
scan_record <- function(summary) {
  list(ones = drop(summary$ones), observed = drop(summary$observed), pairs = summary$pairs)
}

# The responses Y and covariates X (or NULL) of the persons with at least one
# observed response, and which those are (`answered`); the others are left
# out with a message of `caller`'s.
answered_persons <- function(Y, X, caller, from = "") {
  if (!anyNA(Y)) return(list(Y = Y, X = X, answered = rep(TRUE, nrow(Y))))
  answered <- rowSums(!is.na(Y)) > 0
  if (all(answered)) return(list(Y = Y, X = X, answered = answered))
  message(sprintf("%s: %d %s no observed response and %s left out%s", caller, sum(!answered),
                  ngettext(sum(!answered), "person has", "persons have"),
                  ngettext(sum(!answered), "is", "are"), if (nzchar(from)) paste0(" ", from) else ""))
  list(Y = Y[answered, , drop = FALSE], X = if (!is.null(X)) X[answered, , drop = FALSE], answered = answered)
}
