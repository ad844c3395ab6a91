# The report of a validation script: say() prints a line and keeps it for
# the results file, say_table() a data frame as a markdown table (whole
# numbers as they are, others to `digits` significant digits), whose lines
# table_lines() gives.

out <- character(0)
say <- function(...) {
  line <- paste0(...)
  cat(line, "\n", sep = "")
  out <<- c(out, line)
}
say_table <- function(df, digits = 3) for (line in table_lines(df, digits)) say(line)
table_lines <- function(df, digits = 3) {
  cells <- vapply(df, function(x) {
    if (!is.numeric(x)) return(as.character(x))
    if (all(is.na(x) | x == round(x))) return(ifelse(is.na(x), "", format(x, scientific = FALSE, trim = TRUE)))
    ifelse(is.na(x), "", formatC(x, digits = digits, format = "fg", flag = "#"))
  }, character(nrow(df)))
  cells <- matrix(cells, nrow(df))
  c(paste0("| ", paste(names(df), collapse = " | "), " |"),
    paste0("|", paste(rep("---", ncol(df)), collapse = "|"), "|"),
    apply(cells, 1, function(r) paste0("| ", paste(r, collapse = " | "), " |")))
}
