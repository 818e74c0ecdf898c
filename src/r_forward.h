/*
 * What the glue of the forward passes over (I, S) shares: the laws R asks
 * for and the list a pass hands back.  Only r_likelihood.cpp and
 * r_latent_likelihood.cpp include this.
 */
#ifndef TIVRA_R_FORWARD_H
#define TIVRA_R_FORWARD_H

#include <Rinternals.h>

#include "r_glue.h"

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

// list(loglik, status, <laws>..., impossible_step): `status` the outcome
// as the R layer reads it (protected by the caller, as are the laws), and
// impossible_step the first step (from 1) whose counts cannot happen, NA
// when none.
inline SEXP pass_result(double loglik, SEXP status, const char *const *law_names,
                        const SEXP *laws, int n_laws, int impossible)
{
    const int count = n_laws + 3;
    const char *names[8];
    SEXP values[8];
    names[0] = "loglik";
    names[1] = "status";
    names[count - 1] = "impossible_step";
    values[0] = PROTECT(Rf_ScalarReal(loglik));
    values[1] = status;
    for (int k = 0; k < n_laws; k++) {
        names[2 + k] = law_names[k];
        values[2 + k] = laws[k];
    }
    values[count - 1] = PROTECT(Rf_ScalarInteger(impossible > 0 ? impossible : NA_INTEGER));
    SEXP out = named_list(names, values, count);
    UNPROTECT(2);
    return out;
}

#endif
