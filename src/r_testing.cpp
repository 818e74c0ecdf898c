/*
 * Entry points that exist only for the tests: the one-step quantities and
 * the starting values of a decision-step record given as 12 doubles, and
 * the exact pass with its full binomial tails.  The R functions of the
 * package never call them.
 */
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <cstdint>
#include <cstdlib>

#include "decision.h"
#include "r_glue.h"

namespace {

EpiStep step_from_record(SEXP record)
{
    if (TYPEOF(record) != REALSXP || XLENGTH(record) != 12)
        Rf_error("the record must be a double vector of 12 fields");
    const double *r = REAL(record);
    return EpiStep{static_cast<int>(r[0]), static_cast<int>(r[1]), static_cast<int>(r[2]),
                   static_cast<int>(r[3]), r[4], r[5], r[6], r[7], r[8], r[9], r[10], r[11]};
}

} // namespace

extern "C" {

// The five one-step quantities of a record given as 12 doubles in field
// order: inf_prob, postvac_suscept, remaining_inf, cost_vac, cost_inf.
SEXP policy_step_quantities(SEXP record)
{
    const EpiStep step = step_from_record(record);
    SEXP out = PROTECT(Rf_allocVector(REALSXP, 5));
    double *q = REAL(out);
    q[0] = inf_prob(step);
    q[1] = postvac_suscept(step);
    q[2] = remaining_inf(step);
    q[3] = cost_vac(step);
    q[4] = cost_inf(step);
    UNPROTECT(1);
    return out;
}

// The starting values of a record (12 doubles in field order) with mcits
// samples per state, row-major by I; NULL when there is no grid.
SEXP policy_initial_values(SEXP record, SEXP mcits)
{
    const EpiStep step = step_from_record(record);
    const int m = Rf_asInteger(mcits);
    if (m == NA_INTEGER)
        Rf_error("`mcits` must be a whole number");
    if (!grid_side_fits(step.N))
        return R_NilValue;
    const uint32_t side = static_cast<uint32_t>(step.N) + 1;
    SEXP out = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(side) * side));
    GetRNGstate();
    const int buffer = m < 1 ? 1 : m;
    IntVector Inext = new_ivector(buffer);
    IntVector Snext = new_ivector(buffer);
    Vector draws = new_vector(static_cast<uint32_t>(buffer));
    const bool have_buffers = Inext && Snext && draws;
    Matrix V = have_buffers ? initializeVold(step, Inext, Snext, draws, m) : nullptr;
    PutRNGstate();
    std::free(Inext);
    std::free(Snext);
    std::free(draws);
    if (!V)
        Rf_error("could not allocate %d samples", buffer);
    dupv(REAL(out), V[0], side * side);
    delete_matrix(V);
    UNPROTECT(1);
    return out;
}

// The exact pass summing every binomial term down to the first that is
// exactly 0, against which the cut tails are tested.
SEXP policy_exact_full_tails(SEXP N, SEXP model, SEXP threads)
{
    return exact_policy_result(N, model, threads, false);
}

} // extern "C"
