# The README's tour runs as written. The README is not part of the built
# package, so under R CMD check there is nothing to run.
test_that("every R block of the README runs, in order, in one session", {
  readme <- file.path("..", "..", "README.md")
  skip_if_not(file.exists(readme), "no README.md next to the tests")
  lines <- readLines(readme, encoding = "UTF-8")
  starts <- which(lines == "```r")
  ends <- which(lines == "```")
  expect_gt(length(starts), 4)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  session <- new.env(parent = globalenv())
  for (start in starts) {
    code <- lines[(start + 1):(ends[ends > start][1] - 1)]
    expect_error(capture.output(eval(parse(text = code), session)), NA, info = code[1])
  }
  expect_s3_class(session$path, "pokav_lasso")
  expect_equal(session$fit_na$incomplete$missing, 800)
  expect_true(is.finite(missing_loglik(session$fit_na, session$Y_na)))
})
