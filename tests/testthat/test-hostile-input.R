# Hostile input to every entry point: each bad call (hostile-input-cases.R)
# must end in a value or an R error with a message, never in a crash or a
# hang. The calls run in child processes with limits on time and memory, a
# child per entry point; when a child dies, the case it died in is recorded
# and a new child carries on after it.

cases_file <- test_path("hostile-input-cases.R")
child_file <- test_path("hostile-input-child.R")
per_case_seconds <- 2
per_child_seconds <- 60

# The shell command of one child. Under AddressSanitizer an address-space
# limit would break the sanitizer itself, which instead refuses any single
# allocation above the same size.
child_command <- function(name, first, dir) {
  files <- file.path(dir, c("results", "output", "status"))
  rscript <- sprintf("timeout -s KILL %d %s %s %s %s %s %d %s %g > %s 2>&1", per_child_seconds,
                     shQuote(file.path(R.home("bin"), "Rscript")), shQuote(child_file),
                     shQuote(dirname(find.package("pokav"))), shQuote(cases_file), name, first,
                     shQuote(files[1]), per_case_seconds, shQuote(files[2]))
  limit <- if (grepl("asan", Sys.getenv("LD_PRELOAD"))) {
    sprintf("ASAN_OPTIONS=%s:allocator_may_return_null=1:max_allocation_size_mb=3000; export ASAN_OPTIONS;",
            Sys.getenv("ASAN_OPTIONS"))
  } else {
    "ulimit -v 3000000;"
  }
  sprintf("OPENBLAS_NUM_THREADS=1; export OPENBLAS_NUM_THREADS; %s %s; echo $? > %s",
          limit, rscript, shQuote(files[3]))
}

start_hostile_child <- function(name, first) {
  dir <- tempfile(paste0("hostile-", name, "-"))
  dir.create(dir)
  system2("sh", c("-c", shQuote(child_command(name, first, dir))), wait = FALSE)
  list(name = name, first = first, dir = dir)
}

# What a finished child found: the outcomes by case, the case it died in
# (NA if none), and whether it stayed healthy.
read_child <- function(child) {
  lines <- readLines(file.path(child$dir, "results"))
  ends <- regmatches(lines, regexec("^end ([0-9]+) (.*)$", lines))
  ends <- ends[lengths(ends) == 3]
  outcomes <- setNames(vapply(ends, `[`, "", 3), vapply(ends, `[`, "", 2))
  started <- as.integer(sub("^start ", "", grep("^start ", lines, value = TRUE)))
  died_in <- setdiff(started, as.integer(names(outcomes)))
  list(outcomes = outcomes, died_in = if (length(died_in)) died_in[1] else NA_integer_,
       healthy = any(lines == "healthy TRUE"),
       status = readLines(file.path(child$dir, "status")),
       output = paste(tail(readLines(file.path(child$dir, "output")), 20), collapse = "\n"))
}

test_that("no entry point crashes or hangs on hostile input", {
  skip_on_os("windows")
  skip_if(Sys.which("timeout") == "", "timeout is not available")
  source(cases_file, local = TRUE)
  names_all <- names(valid_calls)
  expect_setequal(paste0("pokav_", names_all), names(getDLLRegisteredRoutines("pokav")$.Call))

  queue <- lapply(names_all, function(name) list(name = name, first = 1L))
  running <- list()
  problems <- character(0)
  outcomes <- list()
  while (length(queue) > 0 || length(running) > 0) {
    while (length(queue) > 0 && length(running) < 4) {
      running[[length(running) + 1]] <- start_hostile_child(queue[[1]]$name, queue[[1]]$first)
      queue <- queue[-1]
    }
    Sys.sleep(0.05)
    done <- vapply(running, function(child) file.exists(file.path(child$dir, "status")), TRUE)
    for (child in running[done]) {
      found <- read_child(child)
      cases <- hostile_cases(child$name)
      outcomes[[child$name]] <- c(outcomes[[child$name]], found$outcomes)
      if (!is.na(found$died_in)) {
        problems <- c(problems, sprintf("%s, %s: the process died (status %s)\n%s", child$name,
                                        cases[[found$died_in]][[1]], found$status, found$output))
        if (found$died_in < length(cases)) queue[[length(queue) + 1]] <- list(name = child$name, first = found$died_in + 1L)
      } else if (!found$healthy) {
        problems <- c(problems, sprintf("%s: unsound after its cases (status %s)\n%s", child$name,
                                        found$status, found$output))
      }
    }
    running <- running[!done]
  }

  for (name in names_all) {
    cases <- hostile_cases(name)
    got <- outcomes[[name]]
    for (k in names(got)) {
      case <- cases[[as.integer(k)]]
      outcome <- got[[k]]
      acceptable <- outcome == "value" || grepl("^error \\S", outcome) ||
        (outcome == "interrupted" && case[[3]])
      if (!acceptable) problems <- c(problems, sprintf("%s, %s: %s", name, case[[1]], outcome))
    }
    # The valid call succeeds; a call with the wrong count is R's own refusal.
    expect_identical(got[["1"]], "value", info = name)
    expect_match(got[["3"]], "^error Incorrect number of arguments", info = name)
  }
  if (nzchar(Sys.getenv("POKAV_HOSTILE_REPORT"))) saveRDS(outcomes, Sys.getenv("POKAV_HOSTILE_REPORT"))
  expect_identical(problems, character(0))
})

test_that("a result that R cannot allocate leaves nothing behind", {
  skip_unless_memory_cap()
  # The sampler's own result takes s = 80 MB; the address space left is
  # 1.5 s, so R's copy of it cannot be allocated. Were the sampler's matrix
  # not released, the next attempt would fail in the sampler instead.
  output <- run_child(c(
    "size <- 8 * 1e7",
    memory_cap_lines("1.5 * size"),
    "ready()",
    'attempt <- function() tryCatch(.Call("pokav_sample_flag_cpp", matrix(0, 1, 1), matrix(0, 1, 1), 10000000L, 0L, PACKAGE = "pokav"), error = conditionMessage)',
    'for (i in 1:3) cat("\\nattempt:", attempt(), "\\n")'))
  attempts <- regmatches(output, gregexpr("attempt: [^\n]*", output))[[1]]
  expect_identical(attempts, rep("attempt: cannot allocate vector of size 76.3 Mb ", 3))
})
