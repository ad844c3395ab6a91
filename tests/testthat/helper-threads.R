# The fits of the tests use at most two threads.
options(pokav.threads = 2L)
