library(testthat)
library(pokav)

test_check("pokav")
