# R processes of their own for the tests that need one: an interrupt from
# outside, a heap that refuses memory, input that might crash R, a fork.

# Starts `lines` as an R script in a child process; the script writes its
# process id to the returned `ready` file when it has reached the point of
# interest. Output goes to the returned `output` file.
start_child <- function(lines) {
  dir <- tempfile("child")
  dir.create(dir)
  files <- list(script = file.path(dir, "child.R"), ready = file.path(dir, "ready"),
                output = file.path(dir, "output"))
  writeLines(c(sprintf('library(pokav, lib.loc = "%s")', dirname(find.package("pokav"))),
               sprintf('ready <- function() { writeLines(as.character(Sys.getpid()), "%1$s.tmp"); invisible(file.rename("%1$s.tmp", "%1$s")) }',
                       files$ready),
               lines), files$script)
  system2(file.path(R.home("bin"), "Rscript"), files$script, stdout = files$output,
          stderr = files$output, wait = FALSE)
  files
}

alive <- function(pid) isTRUE(tools::pskill(pid, 0L))

# The child's output as written, carriage returns included.
child_output <- function(files) {
  rawToChar(readBin(files$output, "raw", file.size(files$output)))
}

# Waits until the child has written its id (or the deadline passed).
child_pid <- function(files, deadline) {
  while (!file.exists(files$ready) && Sys.time() < deadline) Sys.sleep(0.05)
  if (file.exists(files$ready)) as.integer(readLines(files$ready)) else NA_integer_
}

# Waits for the child to end; kills it at the deadline. TRUE if it ended.
child_ended <- function(pid, deadline) {
  while (alive(pid) && Sys.time() < deadline) Sys.sleep(0.05)
  if (!alive(pid)) return(TRUE)
  tools::pskill(pid, tools::SIGKILL)
  FALSE
}

# Runs `lines` in a child to its end (killed after `seconds`) and returns its
# output, expecting that it got ready and ended in time.
run_child <- function(lines, seconds = 60) {
  files <- start_child(lines)
  deadline <- Sys.time() + seconds
  pid <- child_pid(files, deadline)
  expect_false(is.na(pid), info = child_output(files))
  expect_true(child_ended(pid, deadline), label = "the child ended in time")
  child_output(files)
}

# Runs `lines` in a child, interrupts it `wait` seconds after it got ready
# and waits for it to end (each wait at most `seconds`), expecting that it
# got ready and ended in time: whether it was still running when
# interrupted, and its output.
interrupted_child <- function(lines, wait, seconds = 60) {
  files <- start_child(lines)
  pid <- child_pid(files, Sys.time() + seconds)
  expect_false(is.na(pid), label = "the child got ready", info = child_output(files))
  if (is.na(pid)) return(list(running = FALSE, output = child_output(files)))
  Sys.sleep(wait)
  running <- alive(pid)
  tools::pskill(pid, tools::SIGINT)
  ended <- child_ended(pid, Sys.time() + seconds)
  output <- child_output(files)
  expect_true(ended, label = "the child ended after the interrupt", info = output)
  list(running = running, output = output)
}

# A child that caps its own address space needs prlimit, /proc and the plain
# allocator: the sanitizers' allocators abort, rather than fail, under a cap.
skip_unless_memory_cap <- function() {
  skip_on_os("windows")
  skip_if(Sys.which("prlimit") == "", "prlimit is not available")
  skip_if(!file.exists("/proc/self/status") || under_memory_checker(), "needs /proc and the plain allocator")
}

# Lines of a child script that cap its address space at what it takes now
# plus `headroom`, an R expression of bytes evaluated in the child.
memory_cap_lines <- function(headroom) {
  c('status <- readLines("/proc/self/status")',
    'used <- 1024 * as.numeric(gsub("[^0-9]", "", grep("^VmSize", status, value = TRUE)))',
    sprintf('system(sprintf("prlimit --pid %%d --as=%%.0f", Sys.getpid(), used + %s))', headroom))
}
