# Shared by the benchmark scripts: the simulated data and the fits'
# objective written in vectorised R, the strongest route an R user has; and
# the run of a validation script.

now <- function() as.double(Sys.time())

# TRUE when QUICK=1 asks for the short version of a script.
quick_run <- function() !Sys.getenv("QUICK") %in% c("", "0")

# Where a script's results file `name` goes: bench/ for a full run; for a
# QUICK run bench/quick/ (ignored by git), so that a short run never takes
# the place of the full results.
results_path <- function(bench_dir, name) {
  if (!quick_run()) return(file.path(bench_dir, name))
  dir.create(file.path(bench_dir, "quick"), showWarnings = FALSE)
  file.path(bench_dir, "quick", name)
}

# The head of every results file: the title, then what produced it: the
# script, the commit ("+ changes" when tracked files other than the results
# differ from it), the date, QUICK, and the machine: the cores this process
# may use, the memory, the CPU, R and the BLAS it loaded.
results_header <- function(title, script) {
  git <- function(...) suppressWarnings(tryCatch(
    system2("git", c("-C", shQuote(dirname(script)), ...), stdout = TRUE, stderr = FALSE),
    error = function(e) character(0)))
  commit <- git("rev-parse", "--short", "HEAD")
  commit <- if (length(commit) != 1) "unknown" else {
    changes <- git("status", "--porcelain", "--untracked-files=no", "--", ":/", "':(top,exclude)bench/*results*.md'")
    if (length(changes)) paste(commit, "+ changes") else commit
  }
  field <- function(file, key) {
    line <- if (file.exists(file)) grep(key, readLines(file, warn = FALSE), value = TRUE) else character(0)
    if (length(line)) trimws(sub("^[^:]*:", "", line[1])) else "unknown"
  }
  memory <- suppressWarnings(as.numeric(gsub("[^0-9]", "", field("/proc/meminfo", "^MemTotal:"))))
  cores <- suppressWarnings(as.integer(system2("nproc", stdout = TRUE, stderr = FALSE)))
  if (!length(cores) || is.na(cores)) cores <- parallel::detectCores()
  c(paste("#", title), "",
    sprintf("`Rscript bench/%s`%s at commit %s, %s.", basename(script), if (quick_run()) " (QUICK=1)" else "",
            commit, format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC")),
    sprintf("Machine: %d cores this process may use, %.0f GiB of memory, %s; %s; BLAS %s (OPENBLAS_NUM_THREADS=%s).",
            cores, memory / 2^20, field("/proc/cpuinfo", "^model name"), R.version.string, loaded_blas(),
            Sys.getenv("OPENBLAS_NUM_THREADS", "unset")),
    "")
}

# This script's own path, from the command line of Rscript.
script_path <- function() {
  normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
}

# A validation script's run: the package loaded with its fits on one thread
# each, the report's say() and say_table() (bench/report.R) and, from the
# environment, `quick` (QUICK=1), `replications` (REPLICATIONS, else
# `default`, or `quick_default` when quick) and `cores` (CORES, else
# `default_cores`), as a list for the script's environment.
validation_run <- function(bench_dir, default, quick_default = default, default_cores = 4) {
  suppressMessages(library(pokav))
  options(pokav.threads = 1L)
  source(file.path(bench_dir, "report.R"))
  quick <- quick_run()
  list(quick = quick,
       replications = as.integer(Sys.getenv("REPLICATIONS", if (quick) quick_default else default)),
       cores = as.integer(Sys.getenv("CORES", default_cores)))
}

# bench/floor-loops.c compiled with the flags of the fused pass into `work`,
# and loaded; returns the library's path. Its plain_loop's speed-up at t
# threads tells how many cores the machine gives at that moment.
load_floor_loops <- function(bench_dir, work) {
  loops <- file.path(work, "floor-loops.so")
  cc <- system2(file.path(R.home("bin"), "R"), c("CMD", "config", "CC"), stdout = TRUE)
  if (system(paste(cc, "-O2 -fopenmp -fno-math-errno -fno-trapping-math -ffp-contract=off",
                   "-shared -fPIC -o", shQuote(loops), shQuote(file.path(bench_dir, "floor-loops.c")),
                   "-lm")) != 0)
    stop("could not compile the floor loops")
  dyn.load(loops)
  loops
}

plain_seconds <- function(threads, total) {
  .C("plain_loop", as.integer(threads), as.double(total), seconds = 0, result = 0)$seconds
}

# The libblas.so.3 this process has loaded, from its memory map: the BLAS
# calls resolve to it (OpenBLAS's own library may be loaded besides, as a
# dependency of its LAPACK).
loaded_blas <- function() {
  paths <- unique(sub("^.* ", "", grep("libblas\\.so", readLines("/proc/self/maps"), value = TRUE)))
  paste(basename(dirname(paths)), basename(paths), sep = "/", collapse = ", ")
}

# Responses from a K-trait logistic model with simple structure and small
# cross-loadings, and P standard normal covariates that shift the items.
simulate <- function(N, J, seed) {
  set.seed(seed)
  loadings <- matrix(runif(J * K, 0, 0.3), J, K)
  loadings[cbind(seq_len(J), (seq_len(J) - 1) %% K + 1)] <- runif(J, 0.6, 1.4)
  X <- matrix(rnorm(N * P), N, P)
  eta <- matrix(rnorm(N * K), N, K) %*% t(loadings) + X %*% matrix(rnorm(P * J, sd = 0.3), P, J)
  eta <- eta + rep(rnorm(J, sd = 0.5), each = N)
  Y <- matrix(as.double(runif(N * J) < 1 / (1 + exp(-eta))), N, J)
  rm(eta)
  Q <- matrix(0, J, K)
  Q[cbind(seq_len(J), (seq_len(J) - 1) %% K + 1)] <- 1
  list(Y = Y, X = X, Q = Q, ones = matrix(1, J, K))
}

# The fit's objective, minus the pseudo-log-likelihood summed over persons,
# and its gradient, as an R user would write them: the free parameters in
# one vector (A where free, b, B below its diagonal, beta), the model in
# matrix operations, the gradient kept from the objective's evaluation for
# the call that optim makes at the same point. Every new evaluation is
# logged with its time since start(), so that the time at which the route
# first reached a given objective can be read off afterwards. With
# `low_rank`, the model is written with the low-rank products an R user can
# use when S is diagonal: eta = (Y W) W' - Y diag(|W_j|^2) + ..., W = A B,
# O(N J K) work instead of the J x J products.
r_route <- function(driver, data, low_rank = FALSE) {
  Yt <- t(data$Y)
  Xt <- t(data$X)
  factor <- has_factor[[driver]]
  covariates <- has_covariates[[driver]]
  J <- nrow(Yt)
  free <- if (factor) data$Q == 1 else matrix(TRUE, J, K)
  lower <- lower.tri(diag(K))
  n_A <- sum(free)
  n_B <- if (factor) sum(lower) else 0
  pack <- function(p) c(p$A[free], p$b, if (factor) p$B[lower], if (covariates) p$beta)
  unpack <- function(v) {
    A <- matrix(0, J, K)
    A[free] <- v[seq_len(n_A)]
    B <- diag(K)
    if (factor) B[lower] <- v[n_A + J + seq_len(n_B)]
    beta <- if (covariates) matrix(v[-seq_len(n_A + J + n_B)], P, J)
    list(A = A, b = v[n_A + seq_len(J)], B = B, beta = beta)
  }
  last <- NULL
  started <- 0
  log_times <- numeric(0)
  log_values <- numeric(0)
  Y <- data$Y
  X <- data$X
  evaluate_low_rank <- function(p) {
    W <- p$A %*% p$B
    norms <- rowSums(W^2)
    YW <- Y %*% W
    eta <- tcrossprod(YW, W) - Y * rep(norms, each = nrow(Y)) + rep(0.5 * (norms + p$b), each = nrow(Y))
    if (covariates) eta <- eta + X %*% p$beta
    value <- -sum(Y * eta - log(exp(eta) + 1))
    R <- Y - 1 / (1 + exp(-eta))
    sums <- colSums(R)
    GW <- -(crossprod(R, YW) + crossprod(Y, R %*% W) - 2 * colSums(R * Y) * W + sums * W)
    list(value = value,
         gradient = c((GW %*% t(p$B))[free], -0.5 * sums,
                      if (factor) (crossprod(p$A, GW))[lower],
                      if (covariates) -crossprod(X, R)))
  }
  evaluate <- function(v) {
    if (identical(v, last$v)) return(last)
    p <- unpack(v)
    if (low_rank) {
      got <- evaluate_low_rank(p)
      last <<- c(list(v = v), got)
      log_times <<- c(log_times, now() - started)
      log_values <<- c(log_values, got$value)
      return(last)
    }
    C <- tcrossprod(p$B)
    M <- p$A %*% C %*% t(p$A)
    diag(M) <- diag(M) + p$b
    d <- diag(M)
    diag(M) <- 0
    eta <- M %*% Yt + 0.5 * d
    if (covariates) eta <- eta + crossprod(p$beta, Xt)
    value <- -sum(Yt * eta - log(exp(eta) + 1))
    R <- Yt - 1 / (1 + exp(-eta))
    H <- -tcrossprod(R, Yt)
    diag(H) <- -0.5 * rowSums(R)
    H2 <- H + t(H)
    gradient <- c((H2 %*% p$A %*% C)[free], diag(H),
                  if (factor) (t(p$A) %*% H2 %*% p$A %*% p$B)[lower],
                  if (covariates) -tcrossprod(Xt, R))
    last <<- list(v = v, value = value, gradient = gradient)
    log_times <<- c(log_times, now() - started)
    log_values <<- c(log_values, value)
    last
  }
  list(pack = pack, fn = function(v) evaluate(v)$value, gr = function(v) evaluate(v)$gradient,
       start = function() {
         last <<- NULL
         log_times <<- numeric(0)
         log_values <<- numeric(0)
         started <<- now()
       },
       # Seconds until the first evaluation at or below `objective`; NA if none.
       time_to = function(objective) log_times[which(log_values <= objective)[1]],
       values = function() log_values,
       # Seconds per evaluation since start().
       per_evaluation = function() if (length(log_times)) max(log_times) / length(log_times) else NA)
}

