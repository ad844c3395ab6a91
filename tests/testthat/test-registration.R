test_that("a call with the wrong number of arguments is refused by R", {
  for (case in list(list("pos_cpp", list()), list("pos_cpp", list(1, 2)),
                    list("soft_thre_cpp", list(diag(2))),
                    list("par_temp_a_cpp", list(diag(2), c(1, 1), 0L, 0L)))) {
    expect_error(do.call(entry, c(case[[1]], case[[2]])), "Incorrect number of arguments",
                 info = case[[1]])
  }
})

test_that("entry points are registered with their argument counts and found by name", {
  routines <- getDLLRegisteredRoutines("pokav")$.Call
  expect_identical(routines$pokav_pos_cpp$numParameters, 1L)
  expect_identical(routines$pokav_par_temp_a_cpp$numParameters, 5L)
  expect_true(is.loaded("pokav_soft_thre_cpp", PACKAGE = "pokav"))
  expect_identical(.Call("pokav_pos_cpp", -2, PACKAGE = "pokav"), 0)
})
