# Build, test and demonstrate the tivra package.
#   make demo   install into .lib/ and run the main job end to end
#   make test   C++ unit tests (plain and sanitized) and R CMD check, vignettes built
PKG     := tivra
VERSION := $(shell sed -n 's/^Version: *//p' DESCRIPTION)
TARBALL := $(PKG)_$(VERSION).tar.gz
LIB     := $(CURDIR)/.lib
BUILD   := $(CURDIR)/build
R       ?= R
RSCRIPT ?= Rscript
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps deps-test install demo test test-cpp test-cpp-plain test-cpp-asan check bench valgrind valgrind-impossible clean

all: install

deps:
	@sh tools/deps.sh build

deps-test:
	@sh tools/deps.sh test

install: deps
	@mkdir -p $(LIB)
	$(R) CMD INSTALL --preclean --no-multiarch --library=$(LIB) .

demo: install
	R_LIBS=$(LIB) $(RSCRIPT) tools/demo.R $(CURDIR)/demo-output

test: deps-test test-cpp check

test-cpp: test-cpp-plain test-cpp-asan

test-cpp-plain:
	cmake -S tests/cpp -B $(BUILD)/cpp -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD)/cpp -j $(JOBS)
	ctest --test-dir $(BUILD)/cpp --output-on-failure

test-cpp-asan:
	cmake -S tests/cpp -B $(BUILD)/cpp-asan -DCMAKE_BUILD_TYPE=Debug -DTIVRA_SANITIZE=ON
	cmake --build $(BUILD)/cpp-asan -j $(JOBS)
	ctest --test-dir $(BUILD)/cpp-asan --output-on-failure

# NOT_CRAN lets the check run the tests that install a package built
# against tivra's header.
check: deps-test
	rm -rf $(BUILD)/check && mkdir -p $(BUILD)/check
	cd $(BUILD)/check && $(R) CMD build --no-manual $(CURDIR)
	cd $(BUILD)/check && NOT_CRAN=true $(R) CMD check --no-manual $(TARBALL)
	@status=$$(grep '^Status:' $(BUILD)/check/$(PKG).Rcheck/00check.log); \
	echo "R CMD check $$status"; \
	if echo "$$status" | grep -qE 'ERROR|WARNING'; then \
	    cat $(BUILD)/check/$(PKG).Rcheck/00check.log; exit 1; fi
	sh tools/check-exports.sh $(BUILD)/check/$(PKG).Rcheck/$(PKG)/libs/$(PKG).so

bench: install
	@for f in bench/*.R; do echo "== $$f"; R_LIBS=$(LIB) $(RSCRIPT) $$f || exit 1; done

valgrind: deps-test install
	R_LIBS=$(LIB) $(R) --vanilla -d "valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite --suppressions=$(CURDIR)/tools/valgrind.supp" -f tools/run-tests.R

# Counts that cannot happen, of every kind of data, through the passes and
# the methods that read the laws after the impossible step.
valgrind-impossible: install
	R_LIBS=$(LIB) $(R) --vanilla -d "valgrind --error-exitcode=1 --suppressions=$(CURDIR)/tools/valgrind.supp" -f tools/impossible-cases.R

clean:
	rm -rf $(BUILD) $(LIB) demo-output src/*.o src/*.so
