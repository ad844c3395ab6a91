# make demo: set up, install, run a model on simulated data.
# make test: set up, install, run every test (R and C++); the last line
#            reads "N passed, N failed, N skipped".
LIB := $(CURDIR)/.lib
R_ENV := R_LIBS=$(LIB) MAKEFLAGS=-j2

.PHONY: setup install demo test

setup:
	@sh tools/setup.sh

install: setup
	@mkdir -p $(LIB)
	@$(R_ENV) R CMD INSTALL --no-docs --library=$(LIB) . > $(LIB)/install.log 2>&1 \
	  || { cat $(LIB)/install.log; exit 1; }

demo: install
	@$(R_ENV) Rscript tools/demo.R

test: install
	@$(R_ENV) sh tools/run-tests.sh
