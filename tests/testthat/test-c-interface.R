# A package that reaches tivra's core through inst/include/tivra.h, built
# and installed into a temporary library the way a user's package would be.

caller_sources <- list(
  DESCRIPTION = c(
    "Package: tivracaller",
    "Version: 0.0.1",
    "Title: Calls tivra from C",
    "Description: Reaches tivra's core through its header.",
    "Author: tivra developers",
    "Maintainer: tivra developers <tivra-devel@users.noreply.github.com>",
    "License: GPL (>= 2)",
    "Imports: tivra",
    "LinkingTo: tivra"),
  NAMESPACE = c(
    "useDynLib(tivracaller, .registration = TRUE)",
    "importFrom(tivra, simulate_epidemic)",
    "export(caller_simulate, caller_exact, caller_chain, caller_chain_record, caller_has)"),
  "R/caller.R" = c(
    "caller_simulate <- function(counts, numbers) .Call(C_caller_simulate, counts, numbers)",
    "caller_exact <- function(N, numbers) .Call(C_caller_exact, N, numbers)",
    "caller_chain <- function(N, model) .Call(C_caller_chain, N, model)",
    "caller_chain_record <- function(N, model) .Call(C_caller_chain_record, N, model)",
    "caller_has <- function(name) .Call(C_caller_has, name)"),
  "src/caller.c" = c(
    "#include <R.h>",
    "#include <Rinternals.h>",
    "#include <R_ext/Rdynload.h>",
    "#include <tivra.h>",
    "",
    "/* counts: S0, I0, T, stop_thresh, start_time; numbers: trans_rate,",
    " * dispersion, recov_rate, death_rate, vac_frac, vac_cost, death_cost,",
    " * inf_cost. */",
    "static SEXP caller_simulate(SEXP counts, SEXP numbers)",
    "{",
    "    const int *k = INTEGER(counts);",
    "    const double *x = REAL(numbers);",
    "    const int T = k[2];",
    "    SEXP out = PROTECT(allocVector(VECSXP, 6));",
    "    for (int c = 0; c < 5; c++)",
    "        SET_VECTOR_ELT(out, c, allocVector(INTSXP, T));",
    "    SET_VECTOR_ELT(out, 5, allocVector(REALSXP, T));",
    "    int *S = INTEGER(VECTOR_ELT(out, 0)), *I = INTEGER(VECTOR_ELT(out, 1));",
    "    int *r = INTEGER(VECTOR_ELT(out, 2)), *d = INTEGER(VECTOR_ELT(out, 3));",
    "    int *v = INTEGER(VECTOR_ELT(out, 4));",
    "    double *cost = REAL(VECTOR_ELT(out, 5));",
    "    S[0] = k[0]; I[0] = k[1]; r[0] = d[0] = v[0] = 0; cost[0] = 0.0;",
    "    tivra_SimulateEpidemic(S, I, r, d, v, cost, T, x[0], x[1], x[2], x[3], x[4],",
    "                           k[3], x[5], x[6], x[7], k[4]);",
    "    UNPROTECT(1);",
    "    return out;",
    "}",
    "",
    "/* numbers: trans_rate, dispersion, death_rate, recov_rate, vac_death_prob,",
    " * inf_cost, vac_cost, death_cost.  The value matrix, row-major by I. */",
    "static SEXP caller_exact(SEXP N, SEXP numbers)",
    "{",
    "    int n = asInteger(N), status = -3;",
    "    double *x = REAL(numbers);",
    "    SEXP V = PROTECT(allocVector(REALSXP, (R_xlen_t) (n + 1) * (n + 1)));",
    "    tivra_exactvacpolicy(&n, x, x + 1, x + 2, x + 3, x + 4, x + 5, x + 6, x + 7,",
    "                         REAL(V), NULL, NULL, &status);",
    "    UNPROTECT(1);",
    "    if (status != 0)",
    "        error(\"the exact pass ended with status %d\", status);",
    "    return V;",
    "}",
    "",
    "/* model: the chain's seven rates and costs.  Value, number and fraction,",
    " * column-major, NA outside I + S <= N as chain_policy() leaves them. */",
    "static SEXP chain_by(SEXP N, SEXP model, int by_record)",
    "{",
    "    const int n = asInteger(N);",
    "    const R_xlen_t cells = (R_xlen_t) (n + 1) * (n + 1);",
    "    SEXP out = PROTECT(allocVector(VECSXP, 3));",
    "    SET_VECTOR_ELT(out, 0, allocVector(REALSXP, cells));",
    "    SET_VECTOR_ELT(out, 1, allocVector(INTSXP, cells));",
    "    SET_VECTOR_ELT(out, 2, allocVector(REALSXP, cells));",
    "    double *value = REAL(VECTOR_ELT(out, 0)), *fraction = REAL(VECTOR_ELT(out, 2));",
    "    int *number = INTEGER(VECTOR_ELT(out, 1));",
    "    for (R_xlen_t k = 0; k < cells; k++) {",
    "        value[k] = fraction[k] = NA_REAL;",
    "        number[k] = NA_INTEGER;",
    "    }",
    "    const double *x = REAL(model);",
    "    int status;",
    "    if (by_record) {",
    "        tivra_model_record record;",
    "        record.trans_rate = x[0];",
    "        record.dispersion = x[1];",
    "        record.recov_rate = x[2];",
    "        record.death_rate = x[3];",
    "        record.vac_cost = x[4];",
    "        record.death_cost = x[5];",
    "        record.inf_cost = x[6];",
    "        status = tivra_ChainPolicyRecord(n, &record, n, 2, 1, value, number, fraction);",
    "    } else {",
    "        status = tivra_ChainPolicy(n, x, n, 2, 1, value, number, fraction);",
    "    }",
    "    UNPROTECT(1);",
    "    if (status != 0)",
    "        error(\"the chain pass ended with status %d\", status);",
    "    return out;",
    "}",
    "",
    "static SEXP caller_chain(SEXP N, SEXP model) { return chain_by(N, model, 0); }",
    "static SEXP caller_chain_record(SEXP N, SEXP model) { return chain_by(N, model, 1); }",
    "",
    "static SEXP caller_has(SEXP name)",
    "{",
    "    return ScalarLogical(R_GetCCallable(\"tivra\", CHAR(STRING_ELT(name, 0))) != NULL);",
    "}",
    "",
    "static const R_CallMethodDef calls[] = {",
    "    {\"C_caller_simulate\", (DL_FUNC) &caller_simulate, 2},",
    "    {\"C_caller_exact\", (DL_FUNC) &caller_exact, 2},",
    "    {\"C_caller_chain\", (DL_FUNC) &caller_chain, 2},",
    "    {\"C_caller_chain_record\", (DL_FUNC) &caller_chain_record, 2},",
    "    {\"C_caller_has\", (DL_FUNC) &caller_has, 1},",
    "    {NULL, NULL, 0}};",
    "",
    "void R_init_tivracaller(DllInfo *dll)",
    "{",
    "    R_registerRoutines(dll, NULL, calls, NULL, NULL);",
    "    R_useDynamicSymbols(dll, FALSE);",
    "    R_forceSymbols(dll, TRUE);",
    "}")
)

# Installs the caller once per run into a temporary library, against the
# tivra that .libPaths() finds (under R CMD check, the check's own), and
# returns that library with the install's console output.
caller_library <- local({
  installed <- NULL
  function() {
    if (!is.null(installed)) return(installed)
    skip_on_cran()
    r <- file.path(R.home("bin"), "R")
    cc <- suppressWarnings(system2(r, c("CMD", "config", "CC"), stdout = TRUE,
                                   stderr = FALSE))
    skip_if(length(cc) == 0 || !nzchar(Sys.which(strsplit(cc[1], " ")[[1]][1])),
            "no C compiler")
    skip_if_not(file.exists(file.path(find.package("tivra"), "include", "tivra.h")),
                "the installed tivra has no include/tivra.h")

    root <- tempfile("tivracaller")
    pkg <- file.path(root, "tivracaller")
    lib <- file.path(root, "lib")
    dir.create(file.path(pkg, "R"), recursive = TRUE)
    dir.create(file.path(pkg, "src"))
    dir.create(lib)
    for (f in names(caller_sources)) writeLines(caller_sources[[f]], file.path(pkg, f))
    # Warnings the compiler places in the header are faults of the header.
    if (grepl("gcc|clang", cc[1])) {
      writeLines("PKG_CFLAGS = -Wall -Wextra -pedantic", file.path(pkg, "src", "Makevars"))
    }

    libs <- paste(c(lib, .libPaths()), collapse = .Platform$path.sep)
    log <- suppressWarnings(system2(
      r, c("CMD", "INSTALL", "--no-test-load", paste0("--library=", shQuote(lib)),
           shQuote(pkg)),
      stdout = TRUE, stderr = TRUE,
      env = c(paste0("R_LIBS=", shQuote(libs)), "R_TESTS=", "R_LIBS_USER=NULL")))
    installed <<- list(lib = lib, log = log, status = attr(log, "status"))
    installed
  }
})

load_caller <- function() {
  caller <- caller_library()
  expect_null(caller$status, info = paste(caller$log, collapse = "\n"))
  if (!is.null(caller$status)) skip("the caller did not install")
  loadNamespace("tivracaller", lib.loc = caller$lib)
}

test_that("the header compiles without warnings in a package's C", {
  caller <- caller_library()
  expect_null(caller$status, info = paste(caller$log, collapse = "\n"))
  expect_false(any(grepl("tivra\\.h:[0-9:]+ warning:", caller$log)),
               info = paste(caller$log, collapse = "\n"))
})

test_that("a package calling the simulator through the header gets simulate_epidemic's path", {
  ns <- load_caller()
  cases <- data.frame(S0 = c(200L, 30L), I0 = c(3L, 1L), T = c(40L, 12L),
                      vac_frac = c(0.1, 0), stop_thresh = c(50L, 0L),
                      start_time = c(5L, 1L), seed = c(1L, 99L))
  for (k in seq_len(nrow(cases))) {
    cs <- cases[k, ]
    set.seed(cs$seed)
    via_c <- ns$caller_simulate(
      c(cs$S0, cs$I0, cs$T, cs$stop_thresh, cs$start_time),
      c(0.01, 1, 0.3, 0.05, cs$vac_frac, 1, 50, 2))
    seed_c <- .Random.seed
    set.seed(cs$seed)
    via_r <- simulate_epidemic(S0 = cs$S0, I0 = cs$I0, T = cs$T, trans_rate = 0.01,
                               dispersion = 1, recov_rate = 0.3, death_rate = 0.05,
                               vac_frac = cs$vac_frac, stop_thresh = cs$stop_thresh,
                               start_time = cs$start_time, vac_cost = 1, death_cost = 50,
                               inf_cost = 2)
    names(via_c) <- c("S", "I", "recoveries", "deaths", "vaccinations", "cost")
    expect_identical(via_c, as.list(via_r)[names(via_c)], info = k)
    expect_identical(seed_c, .Random.seed, info = k)
    expect_true(any(diff(via_r$S) != 0), info = k)
  }
})

test_that("a package calling the exact pass through the header gets optimal_policy's values", {
  ns <- load_caller()
  par <- c(trans_rate = 0.05, dispersion = 1, death_rate = 0.05, recov_rate = 0.3,
           vac_death_prob = 0, inf_cost = 2, vac_cost = 1, death_cost = 50)
  pol <- do.call(optimal_policy, c(list(N = 15), as.list(par), method = "exact"))
  V <- matrix(ns$caller_exact(15L, unname(par)), 16, 16, byrow = TRUE)
  # The C routine leaves 0 in the cells off the grid, where R shows NA.
  expected <- unname(unclass(pol$value))
  expected[is.na(expected)] <- 0
  expect_identical(V, expected)
})

test_that("a package calling the chain solver through the header gets chain_policy()'s policy", {
  ns <- load_caller()
  par <- c(trans_rate = 0.05, dispersion = 0.5, recov_rate = 0.3, death_rate = 0.05,
           vac_cost = 1, death_cost = 50, inf_cost = 2)
  pol <- do.call(chain_policy, c(list(N = 25, threads = 1), as.list(par)))
  via_c <- ns$caller_chain(25L, unname(par))
  expect_identical(via_c[[1]], as.vector(unclass(pol$value)))
  expect_identical(via_c[[2]], as.vector(unclass(pol$number)))
  expect_identical(via_c[[3]], as.vector(unclass(pol$fraction)))
  expect_true(any(pol$number > 0, na.rm = TRUE))
  # The same model as a record of named rates gives the same bits.
  expect_identical(ns$caller_chain_record(25L, unname(par)), via_c)
})

test_that("every routine the header looks up is registered", {
  ns <- load_caller()
  header <- readLines(file.path(find.package("tivra"), "include", "tivra.h"))
  # A wrapper names its routine first in its macro, after the type it returns.
  wrappers <- regmatches(header, regexpr("^TIVRA_(VOID_)?ROUTINE\\(([a-z]+, )?[A-Za-z_]+,$",
                                         header))
  looked_up <- sub("^.*\\(([a-z]+, )?([A-Za-z_]+),$", "\\2", wrappers)
  # The one-step quantities name theirs through one macro.
  steps <- regmatches(header, regexpr("^TIVRA_STEP_QUANTITY\\([A-Za-z_]+\\)$", header))
  looked_up <- c(looked_up, sub(".*\\(([A-Za-z_]+)\\)", "\\1", steps))
  expect_length(steps, 5)
  expect_gte(length(looked_up), 16)
  for (name in looked_up) expect_true(ns$caller_has(name), info = name)
  expect_error(ns$caller_has("no_such_routine"), "no_such_routine")
})
