/*
 * The .Call entry points that the registration table lists, and what the
 * glue files share.  Only the r_*.cpp files and init.cpp include this: the
 * computations know nothing of SEXP.
 */
#ifndef TIVRA_R_GLUE_H
#define TIVRA_R_GLUE_H

#include <Rinternals.h>

#include <cstdint>
#include <cstdio>

#include "grid.h"
#include "outcome.h"

// A grid of (N+1)^2 cells whose count fits the toolkit's 32 bits.
inline bool grid_side_fits(int N)
{
    const uint64_t side = static_cast<uint64_t>(N) + 1;
    return N >= 0 && side * side <= UINT32_MAX;
}

// NA in the cells of a state matrix with I + S > N, which are no states of
// the model.
inline void mark_off_grid(double *grid, R_xlen_t side)
{
    const tivra::StateGrid states(static_cast<int>(side - 1));
    for (int S = 1; S <= states.N; S++)
        for (int I = states.N - S + 1; I <= states.N; I++)
            grid[states.at(I, S)] = NA_REAL;
}

// Stops unless x is an integer (INTSXP) or double (REALSXP) vector of
// `length` elements.
inline void require_vector(SEXP x, SEXPTYPE type, R_xlen_t length, const char *what)
{
    if (TYPEOF(x) != type || XLENGTH(x) != length)
        Rf_error("`%s` must be %s vector of %lld elements", what,
                 type == INTSXP ? "an integer" : "a double", static_cast<long long>(length));
}

// A list of `count` elements named by `names`, for the caller to protect.
inline SEXP named_list(const char *const *names, int count)
{
    SEXP out = PROTECT(Rf_allocVector(VECSXP, count));
    SEXP labels = PROTECT(Rf_allocVector(STRSXP, count));
    for (int i = 0; i < count; i++)
        SET_STRING_ELT(labels, i, Rf_mkChar(names[i]));
    Rf_setAttrib(out, R_NamesSymbol, labels);
    UNPROTECT(2);
    return out;
}

// The same list holding values[0..count-1], which the caller protects.
inline SEXP named_list(const char *const *names, const SEXP *values, int count)
{
    SEXP out = PROTECT(named_list(names, count));
    for (int i = 0; i < count; i++)
        SET_VECTOR_ELT(out, i, values[i]);
    UNPROTECT(1);
    return out;
}

// list(<name> = x, outcome = the outcome's word), and the same with two
// results; x and y protected by the caller.
inline SEXP with_outcome(const char *name, SEXP x, int outcome)
{
    const char *names[] = {name, "outcome"};
    SEXP word = PROTECT(Rf_mkString(outcome_word(outcome)));
    const SEXP values[] = {x, word};
    SEXP out = named_list(names, values, 2);
    UNPROTECT(1);
    return out;
}

inline SEXP two_with_outcome(const char *first, SEXP x, const char *second, SEXP y,
                             int outcome)
{
    const char *names[] = {first, second, "outcome"};
    SEXP word = PROTECT(Rf_mkString(outcome_word(outcome)));
    const SEXP values[] = {x, y, word};
    SEXP out = named_list(names, values, 3);
    UNPROTECT(1);
    return out;
}

// The labels "0", "1", ... of n counts, or of counts[0..n-1] when given.
inline SEXP count_labels(int n, const int *counts = nullptr)
{
    SEXP labels = PROTECT(Rf_allocVector(STRSXP, n));
    char text[16];
    for (int k = 0; k < n; k++) {
        std::snprintf(text, sizeof text, "%d", counts ? counts[k] : k);
        SET_STRING_ELT(labels, k, Rf_mkChar(text));
    }
    UNPROTECT(1);
    return labels;
}

// Dimnames from two label vectors, named row_name and col_name.
inline SEXP named_dimnames(SEXP rows, SEXP cols, const char *row_name, const char *col_name)
{
    PROTECT(rows);
    PROTECT(cols);
    SEXP dimnames = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(dimnames, 0, rows);
    SET_VECTOR_ELT(dimnames, 1, cols);
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
    SET_STRING_ELT(names, 0, Rf_mkChar(row_name));
    SET_STRING_ELT(names, 1, Rf_mkChar(col_name));
    Rf_setAttrib(dimnames, R_NamesSymbol, names);
    UNPROTECT(4);
    return dimnames;
}

// Dimnames I = 0..side-1 and S = 0..side-1 of a state matrix, for the
// caller to protect.
inline SEXP state_dimnames(R_xlen_t side)
{
    SEXP labels = PROTECT(count_labels(static_cast<int>(side)));
    SEXP dimnames = named_dimnames(labels, labels, "I", "S");
    UNPROTECT(1);
    return dimnames;
}

extern "C" {

/* Simulator and rule grid (r_simulate.cpp) */
SEXP VarStopTimePolicy_call(SEXP S0, SEXP I0, SEXP T, SEXP trans_rate, SEXP dispersion,
                            SEXP recov_rate, SEXP death_rate, SEXP vac_cost,
                            SEXP death_cost, SEXP inf_cost, SEXP mc_reps, SEXP vac_fracs,
                            SEXP stop_threshs, SEXP unconditional, SEXP start_time);
SEXP simulate_epidemics_call(SEXP counts, SEXP rates, SEXP fraction, SEXP number, SEXP N);
SEXP latent_paths_call(SEXP counts, SEXP rates, SEXP fraction, SEXP number,
                       SEXP latent_number, SEXP N);
SEXP latent_rule_grid_call(SEXP counts, SEXP rates, SEXP vac_fracs, SEXP stop_threshs);
SEXP latent_adaptive_cost_call(SEXP counts, SEXP rates, SEXP fraction, SEXP number,
                               SEXP latent_number, SEXP N);

/* Decision model (r_decision.cpp) */
SEXP newvacpolicy_call(SEXP N, SEXP trans_rate, SEXP dispersion, SEXP death_rate,
                       SEXP recov_rate, SEXP vac_death_prob, SEXP inf_cost, SEXP vac_cost,
                       SEXP death_cost, SEXP thresh, SEXP mcits, SEXP maxiter, SEXP Vstart,
                       SEXP Vout, SEXP fracout, SEXP numout, SEXP iterout);
SEXP optimal_policy_call(SEXP N, SEXP params, SEXP thresh, SEXP mcits, SEXP maxiter,
                         SEXP Vstart, SEXP progress);
SEXP exact_policy_call(SEXP N, SEXP params, SEXP threads);

/* Chain policy and exact evaluation (r_chain.cpp) */
/* list(value, number, fraction, outcome) */
SEXP chain_policy_call(SEXP N, SEXP model, SEXP max_vac, SEXP threads, SEXP truncate);
SEXP chain_policy_scan_call(SEXP N, SEXP model, SEXP max_vac, SEXP threads, SEXP truncate);
/* list(cost = I x u matrix, outcome) */
SEXP chain_action_costs_call(SEXP N, SEXP model, SEXP value, SEXP S, SEXP infected,
                             SEXP max_vac, SEXP threads, SEXP truncate);
/* start = c(S0, I0, T or -1, start_time, conditional); list(mean_cost, outcome) */
SEXP exact_grid_call(SEXP start, SEXP model, SEXP vac_fracs, SEXP stop_threshs,
                     SEXP threads, SEXP truncate);
/* list(mean, outcome) */
SEXP exact_count_call(SEXP start, SEXP model, SEXP number, SEXP threads, SEXP truncate);

/* The chain with a latent class (r_latent.cpp) */
/* list(value, number, outcome), [I, S, E] arrays */
SEXP latent_chain_policy_call(SEXP N, SEXP model, SEXP max_vac, SEXP threads, SEXP truncate);
/* state = c(S, E, I); list(cost, outcome) */
SEXP latent_action_costs_call(SEXP N, SEXP model, SEXP value, SEXP state, SEXP max_vac,
                              SEXP truncate);
/* start = c(S0, E0, I0, T or -1, start_time, conditional); list(mean_cost, outcome) */
SEXP latent_exact_call(SEXP start, SEXP model, SEXP latent_number, SEXP number,
                       SEXP vac_fracs, SEXP stop_threshs, SEXP threads, SEXP truncate);

/* Likelihood of case counts by the forward algorithm (r_likelihood.cpp) */
SEXP forward_loglik_call(SEXP counts, SEXP start, SEXP rates, SEXP keep);
SEXP forward_predictive_call(SEXP counts, SEXP start, SEXP rates, SEXP probs);
SEXP hidden_forward_call(SEXP counts, SEXP start, SEXP rates, SEXP options);

/* Likelihood of onset counts with a latent class (r_latent_likelihood.cpp) */
SEXP latent_forward_call(SEXP counts, SEXP start, SEXP rates, SEXP options);

/* Reached only by the tests (r_testing.cpp): the one-step quantities and the
 * starting values of a decision-step record. */
SEXP policy_step_quantities(SEXP record);
SEXP policy_initial_values(SEXP record, SEXP mcits);
SEXP policy_exact_full_tails(SEXP N, SEXP params, SEXP threads);

}

// The exact pass as exact_policy_call() returns it, with or without the
// tails that cannot change a sum (r_decision.cpp).
SEXP exact_policy_result(SEXP N, SEXP params, SEXP threads, bool cut_tails);

#endif
