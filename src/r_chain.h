/*
 * The .Call entries of the chain solvers (src/r_chain.cpp).
 */
#ifndef TIVRA_R_CHAIN_H
#define TIVRA_R_CHAIN_H

#include <Rinternals.h>

extern "C" {

/* list(value, number, fraction, outcome) */
SEXP chain_policy_call(SEXP N, SEXP model, SEXP max_vac, SEXP threads, SEXP truncate);

/* start = c(S0, I0, T or -1, start_time, conditional); list(mean_cost, outcome) */
SEXP exact_grid_call(SEXP start, SEXP model, SEXP vac_fracs, SEXP stop_threshs,
                     SEXP threads, SEXP truncate);

/* list(mean, outcome) */
SEXP exact_count_call(SEXP start, SEXP model, SEXP number, SEXP threads, SEXP truncate);
}

#endif
