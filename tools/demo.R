# The main job of the package, run by `make demo`: the base model fitted to
# real data, the ICAR ability items of psychTools (1525 persons, 16 binary
# items, some responses missing). Fits K = 1, 2, 3 on the complete rows,
# compares them by pseudo-BIC, evaluates the chosen fit on all rows with the
# missing-data pseudo-likelihood (the missing responses summed out), fits it again on every row with a response
# (the missing responses summed out), runs a short lasso path for direct
# item interactions and saves one plot as demo-output/ability.png.
library(pokav)
output <- "demo-output"
dir.create(output, showWarnings = FALSE)

if (requireNamespace("psychTools", quietly = TRUE)) {
  data("ability", package = "psychTools", envir = environment())
  Y <- ability
  cat("Data: the 'ability' items of psychTools (ICAR sample test, scored 0/1).\n")
} else {
  # Four groups of four items, as in the ICAR test, on two correlated traits,
  # with as many responses blanked out at random as the real data lack.
  cat("psychTools is not installed, so this demo uses SIMULATED data of the same shape.\n")
  set.seed(2024)
  A <- cbind(rep(c(0.6, 0.5, 0, 0.2), each = 4), rep(c(0, 0.2, 0.6, 0.5), each = 4))
  Y <- simulate_responses(1525, A, b = -rowSums(tcrossprod(A)) + rep(c(1, 0, -0.5, -1), 4))
  colnames(Y) <- paste0(rep(c("reason", "letter", "matrix", "rotate"), each = 4), ".", 1:4)
  Y[sample(length(Y), 1143)] <- NA
}
complete <- Y[stats::complete.cases(Y), ]
cat(sprintf("%d persons x %d items; %d complete rows; %d missing responses.\n\n",
            nrow(Y), ncol(Y), nrow(complete), sum(is.na(Y))))

cat("Base model fitted on the complete rows:\n")
fits <- lapply(1:3, function(K) pokav(complete, K = K))
table <- data.frame(K = 1:3,
                    neg_loglik = vapply(fits, function(f) f$neg_loglik, 0),
                    df = vapply(fits, function(f) f$df, 0),
                    pseudo_bic = vapply(fits, stats::BIC, 0))
print(table, row.names = FALSE, digits = 7)
chosen <- which.min(table$pseudo_bic)
fit <- fits[[chosen]]
cat(sprintf("\nSmallest pseudo-BIC at K = %d:\n\n", chosen))
print(fit)

cat(sprintf(paste0("\nPseudo-log-likelihood of the K = %d fit on all %d rows, missing responses ",
                   "summed out: %.2f\n(on the %d complete rows alone: %.2f)\n\n"),
            chosen, nrow(Y), missing_loglik(fit, Y), nrow(complete), -fit$neg_loglik))

cat(sprintf("The K = %d fit on every row with a response:\n", chosen))
every_row <- pokav(Y, K = chosen)
print(every_row)
cat(sprintf("\nLoadings on the first dimension, complete rows against every row: correlation %.3f\n\n",
            stats::cor(fit$A[, 1], every_row$A[, 1])))

cat("Lasso path for direct interactions next to one latent dimension (complete rows):\n")
path <- pokav_lasso(complete, K = 1, nlambda = 8, start = fits[[1]], refit = TRUE)
print(path)
best_S <- path$S[[path$best]]
pairs <- which(upper.tri(best_S) & best_S != 0, arr.ind = TRUE)
strongest <- pairs[order(-abs(best_S[pairs]))[seq_len(min(5, nrow(pairs)))], , drop = FALSE]
cat("\nStrongest direct interactions at the best lambda:\n")
print(data.frame(item = rownames(best_S)[strongest[, 1]], with = colnames(best_S)[strongest[, 2]],
                 S = round(best_S[strongest], 3)), row.names = FALSE)

file <- file.path(output, "ability.png")
grDevices::png(file, width = 1400, height = 700, res = 110)
graphics::par(mfrow = c(1, 2), mar = c(6, 6, 3, 1))
plot(fit, which = "loadings", main = sprintf("Loadings, K = %d", chosen))
plot(path, which = "bic", main = "Lasso path for direct interactions, K = 1")
invisible(grDevices::dev.off())
cat(sprintf("\nPlot written to %s\n", file))
