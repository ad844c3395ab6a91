# Plain-R model of the fits, independent of the C++ code: minus the
# pseudo-log-likelihood summed over persons for M = A B B' A' + diag(b) and
# the covariate term X beta, with its gradient in every block.
pseudo_nll <- function(A, b, Y, B = diag(ncol(A)), beta = NULL, X = NULL) {
  M <- A %*% B %*% t(B) %*% t(A) + diag(b, length(b))
  M0 <- M - diag(diag(M), nrow(M))
  eta <- 0.5 * diag(M) + M0 %*% t(Y)
  if (!is.null(X)) eta <- eta + t(X %*% beta)
  R <- t(Y) - 1 / (1 + exp(-eta))
  G <- -R %*% Y
  diag(G) <- -0.5 * rowSums(R)
  sym <- G + t(G)
  list(value = -sum(t(Y) * eta - log(exp(eta) + 1)),
       A = sym %*% A %*% B %*% t(B), b = diag(G), B = t(A) %*% sym %*% A %*% B,
       beta = if (!is.null(X)) -t(X) %*% t(R))
}

# pseudo_nll at a fit's blocks (B is the identity in the fits without it).
model_at <- function(p, Y, X = NULL) {
  B <- if (is.null(p$B)) diag(ncol(p$A)) else p$B
  pseudo_nll(p$A, c(p$b), Y, B, p$beta, X)
}

# The free parameters of each fit as one vector for stats::optim, in an order
# of our own: A where Q is 1, b, B below its diagonal, beta. The other
# loadings are 0 in the fits with B and keep their start in the others
# (their gradient is masked).
fit_blocks <- function(start, Q, factor) {
  loadings <- Q == 1
  lower <- if (factor) lower.tri(start$B) else matrix(FALSE, 0, 0)
  pack <- function(p) c(p$A[loadings], p$b, p$B[lower], p$beta)
  unpack <- function(v) {
    p <- start
    nA <- sum(loadings); nb <- length(start$b); nB <- sum(lower)
    if (factor) p$A[] <- 0
    p$A[loadings] <- v[seq_len(nA)]
    p$b <- v[nA + seq_len(nb)]
    if (factor) { p$B <- diag(ncol(start$A)); p$B[lower] <- v[nA + nb + seq_len(nB)] }
    if (!is.null(start$beta)) p$beta[] <- v[-seq_len(nA + nb + nB)]
    p
  }
  list(pack = pack, unpack = unpack,
       gradient = function(p, Y, X) {
         m <- model_at(p, Y, X)
         c(m$A[loadings], m$b, m$B[lower], m$beta)
       })
}

# stats::optim's BFGS on the plain-R objective from the fit's start.
reference_fit <- function(start, Y, Q, X = NULL, factor = FALSE) {
  blocks <- fit_blocks(start, Q, factor)
  objective <- function(v) model_at(blocks$unpack(v), Y, X)$value
  gradient <- function(v) blocks$gradient(blocks$unpack(v), Y, X)
  stats::optim(blocks$pack(start), objective, gradient, method = "BFGS",
               control = list(maxit = 2000, reltol = 1e-14))
}

# Responses of N persons to J items drawn by Gibbs sampling from the
# factor_covariate model (the others are its special cases), each item loading
# on one of K traits, and a neutral start for every block.
drivers_fixture <- function(N = 400, J = 6, K = 2, P = 2, seed = 2, sweeps = 50) {
  set.seed(seed)
  Q <- matrix(0, J, K)
  Q[cbind(seq_len(J), (seq_len(J) - 1) %% K + 1)] <- 1
  loadings <- Q * matrix(runif(J * K, 0.6, 1.0), J, K)
  B <- diag(K)
  if (K > 1) B[2, 1] <- 0.5
  L <- loadings %*% B %*% t(B) %*% t(loadings)
  M <- L + diag(-rowSums(L) + rnorm(J, sd = 0.3))
  X <- matrix(rnorm(N * P), N, P)
  U <- X %*% matrix(rnorm(P * J, sd = 0.5), P, J)
  Y <- matrix(rbinom(N * J, 1, 0.5), N, J)
  for (sweep in seq_len(sweeps)) for (j in seq_len(J)) {
    eta <- 0.5 * M[j, j] + Y[, -j, drop = FALSE] %*% M[j, -j] + U[, j]
    Y[, j] <- rbinom(N, 1, 1 / (1 + exp(-eta)))
  }
  list(Y = Y, X = X, Q = Q, A = matrix(rnorm(J * K, sd = 0.1), J, K), b = rep(0, J),
       B = diag(K), beta = matrix(0, P, J))
}
