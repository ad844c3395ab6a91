# R processes of their own for the tests that need one: an interrupt from
# outside, a heap that refuses memory, input that might crash R.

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
