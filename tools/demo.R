# The main job of the package, run by `make demo`.
library(pokav)
cat("pokav is installed; soft-thresholding a small matrix at 1:\n")
print(.Call("pokav_soft_thre_cpp", matrix(c(3, -3, 0.5, 0), 2), 1, PACKAGE = "pokav"))
