/*
 * The .Call entry points that the registration table lists, and what the
 * glue files share.  Only the r_*.cpp files and init.cpp include this: the
 * computations know nothing of SEXP.
 */
#ifndef TIVRA_R_GLUE_H
#define TIVRA_R_GLUE_H

#include <R_ext/Memory.h>
#include <Rinternals.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "grid.h"
#include "model.h"
#include "outcome.h"

// An array of n trivially copyable T that R frees when the call returns
// or an R error unwinds it: a longjmp skips no destructor, and a failed
// allocation is an R error, not an exception leaving the glue.
template <typename T>
T *r_array(R_xlen_t n)
{
    static_assert(std::is_trivially_copyable<T>::value, "R frees the storage without destroying");
    return reinterpret_cast<T *>(R_alloc(static_cast<std::size_t>(n), sizeof(T)));
}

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

// x, a fresh double or integer vector, with every element NA: what a run
// that is refused or interrupted leaves in it.  Nothing here allocates, so
// x needs no protection meanwhile.
inline SEXP all_na(SEXP x)
{
    if (TYPEOF(x) == REALSXP)
        std::fill(REAL(x), REAL(x) + XLENGTH(x), NA_REAL);
    else
        std::fill(INTEGER(x), INTEGER(x) + XLENGTH(x), NA_INTEGER);
    return x;
}

// Stops unless x is an integer (INTSXP) or double (REALSXP) vector of
// `length` elements.
inline void require_vector(SEXP x, SEXPTYPE type, R_xlen_t length, const char *what)
{
    if (static_cast<SEXPTYPE>(TYPEOF(x)) != type || XLENGTH(x) != length)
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

// The element of the list `list` named `name`, or R_NilValue.
inline SEXP list_element(SEXP list, const char *name)
{
    SEXP names = Rf_getAttrib(list, R_NamesSymbol);
    if (TYPEOF(names) != STRSXP)
        return R_NilValue;
    for (R_xlen_t k = 0; k < XLENGTH(names); k++)
        if (std::strcmp(CHAR(STRING_ELT(names, k)), name) == 0)
            return VECTOR_ELT(list, k);
    return R_NilValue;
}

// The single number `what$name` of the named list `list`, stopping when it
// is absent or not one number.
inline double list_number(SEXP list, const char *name, const char *what)
{
    SEXP x = list_element(list, name);
    if (Rf_isNull(x))
        Rf_error("`%s` has no `%s`", what, name);
    if ((TYPEOF(x) != REALSXP && TYPEOF(x) != INTSXP) || XLENGTH(x) != 1)
        Rf_error("`%s$%s` must be a single number", what, name);
    if (TYPEOF(x) == REALSXP)
        return REAL(x)[0];
    return INTEGER(x)[0] == NA_INTEGER ? NA_REAL : static_cast<double>(INTEGER(x)[0]);
}

// The whole number `what$name`, which R passes as an integer.
inline int list_count(SEXP list, const char *name, const char *what)
{
    SEXP x = list_element(list, name);
    if (TYPEOF(x) != INTSXP || XLENGTH(x) != 1 || INTEGER(x)[0] == NA_INTEGER)
        Rf_error("`%s$%s` must be a single integer", what, name);
    return INTEGER(x)[0];
}

// The switch `what$name`, TRUE or FALSE.
inline bool list_flag(SEXP list, const char *name, const char *what)
{
    SEXP x = list_element(list, name);
    if (TYPEOF(x) != LGLSXP || XLENGTH(x) != 1 || LOGICAL(x)[0] == NA_LOGICAL)
        Rf_error("`%s$%s` must be TRUE or FALSE", what, name);
    return LOGICAL(x)[0] != 0;
}

// Which rates an engine reads beyond the four of the process: the costs
// (chain), the costs and latent_rate (latent), the decision model's eight
// (decision), nothing more (rates: the likelihood, which has no costs), or
// latent_rate alone (latent_rates).
enum class ModelNeeds { chain, latent, decision, rates, latent_rates };

// The model from R, a named list of single numbers (R/core-calls.R builds
// it), as the core's record: the only place where the R model becomes a
// tivra::Model.  The rates are found by name, so that no order has to agree
// between R and C; a field the engine does not read may be absent, and
// costs it does not read are 0.  `what` names the list in the errors.
inline tivra::Model model_record(SEXP model, ModelNeeds needs = ModelNeeds::chain,
                                 const char *what = "model")
{
    if (TYPEOF(model) != VECSXP)
        Rf_error("`%s` must be a named list of rates and costs", what);
    const auto number = [model, what](const char *name) {
        return list_number(model, name, what);
    };
    const bool costs = needs != ModelNeeds::rates && needs != ModelNeeds::latent_rates;
    const auto cost = [&number, costs](const char *name) { return costs ? number(name) : 0.0; };
    tivra::Model m{number("trans_rate"), number("dispersion"), number("recov_rate"),
                   number("death_rate"), cost("vac_cost"),     cost("death_cost"),
                   cost("inf_cost")};
    if (needs == ModelNeeds::latent || needs == ModelNeeds::latent_rates)
        m.latent_rate = number("latent_rate");
    if (needs == ModelNeeds::decision)
        m.vac_death_prob = number("vac_death_prob");
    return m;
}

// The record as the arrays the engines' C faces take: the chain's seven
// (chain.h) are tivra::packed(); the same and latent_rate (latent.h), and
// the decision model's eight in EpiStep's order (decision.h).
inline std::array<double, 8> latent_model(const tivra::Model &m)
{
    return {m.trans_rate, m.dispersion, m.recov_rate, m.death_rate,
            m.vac_cost,   m.death_cost, m.inf_cost,   m.latent_rate};
}

inline std::array<double, 8> decision_model(const tivra::Model &m)
{
    return {m.trans_rate,     m.dispersion, m.death_rate, m.recov_rate,
            m.vac_death_prob, m.inf_cost,   m.vac_cost,   m.death_cost};
}

// Where an evaluation starts and how long it runs: `start` is c(S0, I0, T,
// start_time, conditional), or with a latent class c(S0, E0, I0, T,
// start_time, conditional); T = -1 runs each epidemic to its end.
struct Start {
    int S0, E0, I0, T, start_time, conditional;
};

inline Start start_record(SEXP start, bool latent)
{
    require_vector(start, INTSXP, latent ? 6 : 5, "start");
    const int *s = INTEGER(start);
    if (latent)
        return {s[0], s[1], s[2], s[3], s[4], s[5]};
    return {s[0], 0, s[1], s[2], s[3], s[4]};
}

extern "C" {

/* Simulator and rule grid (r_simulate.cpp); `model` is the named list
 * model_record() reads */
SEXP rule_grid_call(SEXP counts, SEXP model, SEXP vac_fracs, SEXP stop_threshs);
SEXP adaptive_cost_call(SEXP counts, SEXP model, SEXP fraction, SEXP number, SEXP N);
SEXP epicheck_call(SEXP x);
SEXP simulate_epidemics_call(SEXP counts, SEXP model, SEXP vac_frac, SEXP fraction,
                             SEXP number, SEXP N);
SEXP latent_paths_call(SEXP counts, SEXP model, SEXP vac_frac, SEXP fraction, SEXP number,
                       SEXP latent_number, SEXP N);
SEXP paths_by_step_call(SEXP counts, SEXP model, SEXP vac_frac, SEXP fraction, SEXP number,
                        SEXP latent_number, SEXP N, SEXP trans_rates);
SEXP latent_rule_grid_call(SEXP counts, SEXP model, SEXP vac_fracs, SEXP stop_threshs);
SEXP rule_grid_by_step_call(SEXP counts, SEXP model, SEXP vac_fracs, SEXP stop_threshs,
                            SEXP trans_rates);
SEXP latent_adaptive_cost_call(SEXP counts, SEXP model, SEXP fraction, SEXP number,
                               SEXP latent_number, SEXP N);
SEXP adaptive_cost_by_step_call(SEXP counts, SEXP model, SEXP fraction, SEXP number,
                                SEXP latent_number, SEXP N, SEXP trans_rates);

/* Decision model (r_decision.cpp) */
SEXP newvacpolicy_call(SEXP N, SEXP trans_rate, SEXP dispersion, SEXP death_rate,
                       SEXP recov_rate, SEXP vac_death_prob, SEXP inf_cost, SEXP vac_cost,
                       SEXP death_cost, SEXP thresh, SEXP mcits, SEXP maxiter, SEXP Vstart,
                       SEXP Vout, SEXP fracout, SEXP numout, SEXP iterout);
SEXP optimal_policy_call(SEXP N, SEXP model, SEXP thresh, SEXP mcits, SEXP maxiter,
                         SEXP Vstart, SEXP progress);
SEXP exact_policy_call(SEXP N, SEXP model, SEXP threads);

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
SEXP exact_by_step_call(SEXP start, SEXP model, SEXP vac_fracs, SEXP stop_threshs,
                        SEXP number, SEXP from, SEXP rates, SEXP threads, SEXP truncate);

/* The chain with a latent class (r_latent.cpp) */
/* list(value, number, outcome), [I, S, E] arrays */
SEXP latent_chain_policy_call(SEXP N, SEXP model, SEXP max_vac, SEXP threads, SEXP truncate);
/* state = c(S, E, I); list(cost, outcome) */
SEXP latent_action_costs_call(SEXP N, SEXP model, SEXP value, SEXP state, SEXP max_vac,
                              SEXP truncate);
/* start = c(S0, E0, I0, T or -1, start_time, conditional); list(mean_cost, outcome) */
SEXP latent_exact_call(SEXP start, SEXP model, SEXP latent_number, SEXP number,
                       SEXP vac_fracs, SEXP stop_threshs, SEXP threads, SEXP truncate);

/* Likelihood of case counts by the forward algorithm (r_likelihood.cpp);
 * counts a named list of count series, model the named list model_record()
 * reads with ModelNeeds::rates, options a named list */
SEXP forward_loglik_call(SEXP counts, SEXP start, SEXP model, SEXP options);
SEXP forward_predictive_call(SEXP counts, SEXP start, SEXP model, SEXP options);
SEXP hidden_forward_call(SEXP counts, SEXP start, SEXP model, SEXP options);

/* Likelihood of onset counts with a latent class (r_latent_likelihood.cpp) */
SEXP latent_forward_call(SEXP counts, SEXP start, SEXP model, SEXP options);

/* The forecast from a law of today's state (r_forecast.cpp) */
/* models and plans: lists of named lists; run k = model * plans + plan;
 * list(laws = (M+1) x days x 7 x runs array, over, cost, outcome) */
SEXP forecast_call(SEXP settings, SEXP models, SEXP plans, SEXP starts);

/* Reached only by the tests (r_testing.cpp): the one-step quantities and the
 * starting values of a decision-step record. */
SEXP policy_step_quantities(SEXP record);
SEXP policy_initial_values(SEXP record, SEXP mcits);
SEXP policy_exact_full_tails(SEXP N, SEXP model, SEXP threads);

}

// The exact pass as exact_policy_call() returns it, with or without the
// tails that cannot change a sum (r_decision.cpp).
SEXP exact_policy_result(SEXP N, SEXP model, SEXP threads, bool cut_tails);

#endif
