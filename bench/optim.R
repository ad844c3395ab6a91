# The optimiser's own benchmark (bench/optim/, C++ with Google Benchmark):
# lbfgs's own time per iteration against the cost of its evaluations, on a
# separable quadratic with n = 10^6. Builds it with cmake in
# bench/optim/build, runs it and writes its table to bench/optim-results.md.
# Without cmake or Google Benchmark's headers it says so and writes nothing.
#
# Usage: Rscript bench/optim.R   (QUICK=1: each timing for 0.05 s at least,
# not 0.5 s)

script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
bench_dir <- dirname(script)
source(file.path(bench_dir, "common.R"))

source_dir <- file.path(bench_dir, "optim")
build_dir <- file.path(source_dir, "build")
log <- file.path(tempdir(), "optim-build.log")
built <- Sys.which("cmake") != "" &&
  system2("cmake", c("-S", shQuote(source_dir), "-B", shQuote(build_dir), "-DCMAKE_BUILD_TYPE=Release"),
          stdout = log, stderr = log) == 0 &&
  system2("cmake", c("--build", shQuote(build_dir)), stdout = log, stderr = log) == 0
if (!built) {
  cat("bench/optim could not be built (it needs cmake and Google Benchmark, libbenchmark-dev),",
      "so it is skipped:\n", tail(readLines(log), 5), sep = "\n")
  quit(save = "no")
}
table <- system2(file.path(build_dir, "optim-bench"),
                 c("--benchmark_format=console", "--benchmark_color=false",
                   sprintf("--benchmark_min_time=%g", if (quick_run()) 0.05 else 0.5)),
                 stdout = TRUE, stderr = FALSE)
lines <- c(results_header("The optimiser's own work per iteration", script),
           "lbfgs on a separable quadratic with n = 10^6 (curvatures 1 to 1000), 50 iterations a run:",
           "own_ms/iter is its time less the evaluations', own/(2m passes) the same in units of 2m",
           "passes d += a * y over n doubles from main memory.", "",
           "```", table, "```")
cat(lines, sep = "\n")
writeLines(lines, results_path(bench_dir, "optim-results.md"))
