/*
 * R's view of the chain with a latent class: the arguments come checked and
 * typed from R/latent-chain.R; here they are unpacked, the [I, S, E] arrays
 * allocated with their dimnames and NA off the grid, and the outcome told
 * as a string.
 */
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include "grid.h"
#include "latent.h"
#include "outcome.h"
#include "r_glue.h"

namespace {

// Each entry point below hands the record on as packed.data(), a bare pointer that carries no
// length, so a change in the record's size has to stop the build here.
static_assert(latent_model_size == 8, "the latent chain's C routines take the record's eight numbers");

// An (N+1)^3 array of NA with dimnames I, S and E = 0..N, for the caller to
// protect.
SEXP latent_array(SEXPTYPE type, int N)
{
    const tivra::LatentGrid g(N);
    SEXP dim = PROTECT(Rf_allocVector(INTSXP, 3));
    for (int k = 0; k < 3; k++)
        INTEGER(dim)[k] = N + 1;
    SEXP x = PROTECT(all_na(Rf_allocArray(type, dim)));
    // The three axes run over the same counts, so one vector of N + 1 labels serves them all.
    SEXP labels = PROTECT(count_labels(N + 1));
    SEXP dimnames = PROTECT(Rf_allocVector(VECSXP, 3));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 3));
    const char *axes[] = {"I", "S", "E"};
    for (int k = 0; k < 3; k++) {
        SET_VECTOR_ELT(dimnames, k, labels);
        SET_STRING_ELT(names, k, Rf_mkChar(axes[k]));
    }
    // The names go on the dimnames list itself, so that R prints the axes as I, S and E and not
    // just their labels.
    Rf_setAttrib(dimnames, R_NamesSymbol, names);
    Rf_setAttrib(x, R_DimNamesSymbol, dimnames);
    // Releases dim, x, labels, dimnames and names together. The array goes back unprotected, so
    // the caller must protect it before the next R allocation.
    UNPROTECT(5);
    return x;
}

// Checks type and length before the element is read; `what` names the argument to
// require_vector().
int single_int(SEXP x, const char *what)
{
    require_vector(x, INTSXP, 1, what);
    return INTEGER(x)[0];
}

} // namespace

extern "C" {

SEXP latent_chain_policy_call(SEXP N, SEXP model, SEXP max_vac, SEXP threads, SEXP truncate)
{
    const int n = single_int(N, "N");
    const auto packed = latent_model(model_record(model, ModelNeeds::latent));
    const int most = single_int(max_vac, "max_vac"), team = single_int(threads, "threads"),
              cut = single_int(truncate, "truncate");
    // Both arrays are filled with NA first, so a cell the policy does not write reaches R as NA.
    SEXP value = PROTECT(latent_array(REALSXP, n));
    SEXP number = PROTECT(latent_array(INTSXP, n));
    const int status = LatentChainPolicy(n, packed.data(), most, team, cut, REAL(value),
                                         INTEGER(number));
    SEXP out = two_with_outcome("value", value, "number", number, status);
    UNPROTECT(2);
    return out;
}

SEXP latent_action_costs_call(SEXP N, SEXP model, SEXP value, SEXP state, SEXP max_vac,
                              SEXP truncate)
{
    const int n = single_int(N, "N");
    const auto packed = latent_model(model_record(model, ModelNeeds::latent));
    // The core gets `value` as a bare pointer, so its length must match the grid of this N.
    require_vector(value, REALSXP, tivra::LatentGrid(n).cells(), "value");
    require_vector(state, INTSXP, 3, "state");
    const int *at = INTEGER(state);
    const int most = single_int(max_vac, "max_vac");
    // One cost for each number of vaccinations from 0 to the smaller of max_vac and state[0]: with
    // max_vac 10 and state[0] 3, four costs. The cast comes before the + 1, so the sum is not
    // taken in int.
    const R_xlen_t actions = static_cast<R_xlen_t>(most < at[0] ? most : at[0]) + 1;
    SEXP cost = PROTECT(Rf_allocVector(REALSXP, actions));
    const int status = LatentActionCosts(n, packed.data(), REAL(value), at[0], at[1], at[2], most,
                                         single_int(truncate, "truncate"), REAL(cost));
    SEXP out = with_outcome("cost", cost, status);
    UNPROTECT(1);
    return out;
}

SEXP latent_exact_call(SEXP start, SEXP model, SEXP latent_number, SEXP number,
                       SEXP vac_fracs, SEXP stop_threshs, SEXP threads, SEXP truncate)
{
    const Start st = start_record(start, true);
    const auto packed = latent_model(model_record(model, ModelNeeds::latent));
    // The whole population sets the side of both policy grids: 7 + 2 + 1 = 10 people need 11^3 =
    // 1331 values in `latent_number` or 11^2 = 121 in `number`.
    const int M = st.S0 + st.E0 + st.I0;
    const tivra::LatentGrid g(M);
    if (!Rf_isNull(latent_number))
        require_vector(latent_number, INTSXP, g.cells(), "latent_number");
    if (!Rf_isNull(number))
        require_vector(number, INTSXP, g.side * g.side, "number");
    // Checked even when a policy is given, since REAL() and INTEGER() are applied to both vectors
    // in either case.
    if (TYPEOF(vac_fracs) != REALSXP || TYPEOF(stop_threshs) != INTSXP)
        Rf_error("`vac_fracs` must be double and `stop_threshs` integer");
    // A policy has a single mean cost; without one, each pair of a fraction and a threshold has
    // its own, so 3 fractions and 4 thresholds give 12.
    const bool one = !Rf_isNull(latent_number) || !Rf_isNull(number);
    const R_xlen_t cells = one ? 1 : XLENGTH(vac_fracs) * XLENGTH(stop_threshs);
    SEXP mean_cost = PROTECT(Rf_allocVector(REALSXP, cells));
    const int status = LatentExactCost(
        st.S0, st.E0, st.I0, st.T, packed.data(), st.start_time, st.conditional,
        Rf_isNull(latent_number) ? nullptr : INTEGER(latent_number),
        Rf_isNull(number) ? nullptr : INTEGER(number), REAL(vac_fracs),
        static_cast<int>(XLENGTH(vac_fracs)), INTEGER(stop_threshs),
        static_cast<int>(XLENGTH(stop_threshs)), single_int(threads, "threads"),
        single_int(truncate, "truncate"), REAL(mean_cost));
    SEXP out = with_outcome("mean_cost", mean_cost, status);
    UNPROTECT(1);
    return out;
}

} // extern "C"
