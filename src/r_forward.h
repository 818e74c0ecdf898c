/*
 * What the glue of the forward passes shares: the counts, the changing
 * transmission and the options as R hands them over by name, the laws R
 * asks for and the list a pass hands back.  Only r_likelihood.cpp and
 * r_latent_likelihood.cpp include this.
 */
#ifndef TIVRA_R_FORWARD_H
#define TIVRA_R_FORWARD_H

#include <Rinternals.h>

#include "r_glue.h"

// The steps of `counts`, a named list of count series: the length of its
// `vaccinations`, which every pass knows.
inline int count_steps(SEXP counts)
{
    if (TYPEOF(counts) != VECSXP)
        Rf_error("`counts` must be a named list of integer vectors");
    SEXP x = list_element(counts, "vaccinations");
    if (TYPEOF(x) != INTSXP)
        Rf_error("`counts$vaccinations` must be an integer vector");
    return Rf_length(x);
}

// The series `counts$name` of one count a step, or null where it is NULL
// (not observed) and `optional`.
inline const int *count_series(SEXP counts, const char *name, int steps, bool optional = true)
{
    SEXP x = list_element(counts, name);
    if (optional && Rf_isNull(x))
        return nullptr;
    if (TYPEOF(x) != INTSXP || XLENGTH(x) != steps)
        Rf_error("`counts$%s` must be %san integer vector of %d elements", name,
                 optional ? "NULL or " : "", steps);
    return INTEGER(x);
}

// The trans_rate of every step, `model$trans_rates`, when it changes in
// time; null when the model has none or there is no step.
inline const double *step_trans_rates(SEXP model, int steps)
{
    SEXP x = list_element(model, "trans_rates");
    if (Rf_isNull(x))
        return nullptr;
    if (TYPEOF(x) != REALSXP || XLENGTH(x) != steps)
        Rf_error("`model$trans_rates` must be NULL or a double vector of %d elements", steps);
    return steps > 0 ? REAL(x) : nullptr;
}

// A law R asked for (NULL otherwise): a matrix, or an array of `slices`
// matrices; protected on the stack.
inline SEXP asked_law(bool wanted, int rows, int columns, int slices = 0)
{
    if (!wanted)
        return PROTECT(R_NilValue);
    return PROTECT(slices > 0 ? Rf_alloc3DArray(REALSXP, rows, columns, slices)
                              : Rf_allocMatrix(REALSXP, rows, columns));
}

inline double *data_or_null(SEXP x)
{
    return Rf_isNull(x) ? nullptr : REAL(x);
}

// list(loglik, outcome, <laws>..., impossible_step): the outcome's word,
// the laws (protected by the caller), and impossible_step the first step
// (from 1) whose counts cannot happen, NA when none.
inline SEXP pass_result(double loglik, int outcome, const char *const *law_names,
                        const SEXP *laws, int n_laws, int impossible)
{
    const int count = n_laws + 3;
    const char *names[8];
    SEXP values[8];
    names[0] = "loglik";
    names[1] = "outcome";
    names[count - 1] = "impossible_step";
    values[0] = PROTECT(Rf_ScalarReal(loglik));
    values[1] = PROTECT(Rf_mkString(outcome_word(outcome)));
    for (int k = 0; k < n_laws; k++) {
        names[2 + k] = law_names[k];
        values[2 + k] = laws[k];
    }
    values[count - 1] = PROTECT(Rf_ScalarInteger(impossible > 0 ? impossible : NA_INTEGER));
    SEXP out = named_list(names, values, count);
    UNPROTECT(3);
    return out;
}

#endif
