/*
 * R's view of the chain solvers: the arguments come checked and typed from
 * R/chain.R and R/exact.R; here they are unpacked, the results allocated
 * and named, and the outcome told as a string.
 */
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <cstdio>

#include "chain.h"
#include "r_glue.h"

namespace {

// An (N+1) x (N+1) matrix of NA with dimnames I = 0..N, S = 0..N.
SEXP state_matrix(SEXPTYPE type, int N, SEXP dimnames)
{
    // The fill with NA means a cell the solver never writes reads as missing, not as a leftover
    // number. The result goes back unprotected, so the caller must protect it before its next
    // allocation, and must hold dimnames protected across this call.
    SEXP m = PROTECT(all_na(Rf_allocMatrix(type, N + 1, N + 1)));
    Rf_setAttrib(m, R_DimNamesSymbol, dimnames);
    UNPROTECT(1);
    return m;
}

// A negative length asks for the type alone and accepts a vector of any length. A mismatch leaves
// through Rf_error, which does not return, so code after the call may use INTEGER(x) at once.
void need_ints(SEXP x, R_xlen_t length, const char *what)
{
    if (TYPEOF(x) != INTSXP || (length >= 0 && XLENGTH(x) != length))
        Rf_error("`%s` must be an integer vector of length %lld", what,
                 static_cast<long long>(length));
}

// The same rule for doubles. The type test is strict: an integer vector is refused, not converted,
// because REAL() is later taken on x itself.
void need_doubles(SEXP x, R_xlen_t length, const char *what)
{
    if (TYPEOF(x) != REALSXP || (length >= 0 && XLENGTH(x) != length))
        Rf_error("`%s` must be a double vector of length %lld", what,
                 static_cast<long long>(length));
}

// The solvers get the record as a bare pointer from packed.data(), with no length beside it, so a
// change in its size has to stop the build here.
static_assert(chain_model_size == 7, "the chain's C routines take the record's seven numbers");

// The arguments of an exact evaluation of a grid of rules.
void need_exact_args(SEXP vac_fracs, SEXP stop_threshs, SEXP threads, SEXP truncate)
{
    // The lengths of these two are free, since together they set how many rules are evaluated;
    // threads and truncate are read as element 0 and so need exactly one.
    need_doubles(vac_fracs, -1, "vac_fracs");
    need_ints(stop_threshs, -1, "stop_threshs");
    need_ints(threads, 1, "threads");
    need_ints(truncate, 1, "truncate");
}

using ChainSolver = int (*)(int, const double *, int, int, int, double *, int *, double *);

// The shared body of the two policy entry points: solve is the only thing that differs between
// them, so checks, allocation and the shape of the result stay the same for both.
SEXP chain_policy_by(ChainSolver solve, SEXP N_, SEXP model, SEXP max_vac, SEXP threads,
                     SEXP truncate)
{
    need_ints(N_, 1, "N");
    const auto packed = tivra::packed(model_record(model));
    need_ints(max_vac, 1, "max_vac");
    need_ints(threads, 1, "threads");
    need_ints(truncate, 1, "truncate");
    const int N = INTEGER(N_)[0];
    // One dimnames list serves all three matrices. It stays protected because each allocation that
    // follows may run the garbage collector.
    SEXP dimnames = PROTECT(state_dimnames(static_cast<R_xlen_t>(N) + 1));
    SEXP value = PROTECT(state_matrix(REALSXP, N, dimnames));
    SEXP number = PROTECT(state_matrix(INTSXP, N, dimnames));
    SEXP fraction = PROTECT(state_matrix(REALSXP, N, dimnames));
    // The solver writes straight into the memory of the R matrices. A failed run raises no error
    // here: the matrices are returned as they stand and outcome tells that they are not a finished
    // result.
    const int status = solve(N, packed.data(), INTEGER(max_vac)[0], INTEGER(threads)[0],
                             INTEGER(truncate)[0], REAL(value), INTEGER(number), REAL(fraction));
    SEXP outcome = PROTECT(Rf_mkString(outcome_word(status)));
    // Names and values pair by position, and the 4 passed below must match both arrays.
    const char *const names[] = {"value", "number", "fraction", "outcome"};
    const SEXP values[] = {value, number, fraction, outcome};
    SEXP out = named_list(names, values, 4);
    // Five for dimnames, value, number, fraction and outcome. Nothing allocates between this and
    // the return, so out needs no protection of its own.
    UNPROTECT(5);
    return out;
}

} // namespace

extern "C" {

SEXP chain_policy_call(SEXP N_, SEXP model, SEXP max_vac, SEXP threads, SEXP truncate)
{
    return chain_policy_by(ChainPolicy, N_, model, max_vac, threads, truncate);
}

// For the tests: the policy by a scan over every count.
SEXP chain_policy_scan_call(SEXP N_, SEXP model, SEXP max_vac, SEXP threads, SEXP truncate)
{
    return chain_policy_by(ChainPolicyScan, N_, model, max_vac, threads, truncate);
}

SEXP chain_action_costs_call(SEXP N_, SEXP model, SEXP value, SEXP S_, SEXP infected,
                             SEXP max_vac, SEXP threads, SEXP truncate)
{
    need_ints(N_, 1, "N");
    const auto packed = tivra::packed(model_record(model));
    const int N = INTEGER(N_)[0];
    // Widened before multiplying: for N = 50000 the side is 50001 and its square 2500100001,
    // beyond the range of int.
    const R_xlen_t side = static_cast<R_xlen_t>(N) + 1;
    need_doubles(value, side * side, "value");
    need_ints(S_, 1, "S");
    need_ints(infected, -1, "infected");
    need_ints(max_vac, 1, "max_vac");
    need_ints(threads, 1, "threads");
    need_ints(truncate, 1, "truncate");
    const int S = INTEGER(S_)[0];
    const int n_infected = static_cast<int>(XLENGTH(infected));
    // Counts run from 0 to the smaller of S and max_vac, hence the extra one: S = 5 with max_vac =
    // 3 gives 4 columns, and S = 0 leaves only u = 0.
    const int actions = (S < INTEGER(max_vac)[0] ? S : INTEGER(max_vac)[0]) + 1;
    SEXP cost = PROTECT(all_na(Rf_allocMatrix(REALSXP, n_infected, actions)));
    SEXP rows = PROTECT(count_labels(n_infected, INTEGER(infected)));
    SEXP cols = PROTECT(count_labels(actions));
    Rf_setAttrib(cost, R_DimNamesSymbol, named_dimnames(rows, cols, "I", "u"));
    const int status = ChainActionCosts(N, packed.data(), REAL(value), S, INTEGER(infected),
                                        n_infected, INTEGER(max_vac)[0], INTEGER(threads)[0],
                                        INTEGER(truncate)[0], REAL(cost));
    SEXP out = with_outcome("cost", cost, status);
    UNPROTECT(3);
    return out;
}

SEXP exact_grid_call(SEXP start, SEXP model, SEXP vac_fracs, SEXP stop_threshs,
                     SEXP threads, SEXP truncate)
{
    const Start s = start_record(start, false);
    const auto packed = tivra::packed(model_record(model));
    need_exact_args(vac_fracs, stop_threshs, threads, truncate);
    // One cell for each pair of fraction and threshold: 3 fractions and 4 thresholds make 12. If
    // either vector is empty, the result has length zero.
    const R_xlen_t cells = XLENGTH(vac_fracs) * XLENGTH(stop_threshs);
    SEXP mean_cost = PROTECT(all_na(Rf_allocVector(REALSXP, cells)));
    const int status = ExactRuleGrid(
        s.S0, s.I0, s.T, packed.data(), s.start_time, s.conditional, REAL(vac_fracs),
        static_cast<int>(XLENGTH(vac_fracs)), INTEGER(stop_threshs),
        static_cast<int>(XLENGTH(stop_threshs)), INTEGER(threads)[0], INTEGER(truncate)[0],
        REAL(mean_cost));
    SEXP out = with_outcome("mean_cost", mean_cost, status);
    UNPROTECT(1);
    return out;
}

SEXP exact_count_call(SEXP start, SEXP model, SEXP number, SEXP threads, SEXP truncate)
{
    const Start s = start_record(start, false);
    const auto packed = tivra::packed(model_record(model));
    // The matrix of counts covers a population of S0 + I0, so S0 = 99 and I0 = 1 need a side of
    // 101 and 10201 entries.
    const R_xlen_t side = static_cast<R_xlen_t>(s.S0) + s.I0 + 1;
    need_ints(number, side * side, "number");
    need_ints(threads, 1, "threads");
    need_ints(truncate, 1, "truncate");
    SEXP mean = PROTECT(Rf_ScalarReal(NA_REAL));
    const int status = ExactCountPolicy(s.S0, s.I0, s.T, packed.data(), s.start_time,
                                        s.conditional,
                                        INTEGER(number), INTEGER(threads)[0],
                                        INTEGER(truncate)[0], REAL(mean));
    SEXP out = with_outcome("mean", mean, status);
    UNPROTECT(1);
    return out;
}

// ExactByStep for .Call: `number` NULL for the grid of rules, else the
// policy's counts; `from` and `rates` the periods of trans_rate.  Returns
// list(mean_cost, outcome).
SEXP exact_by_step_call(SEXP start, SEXP model, SEXP vac_fracs, SEXP stop_threshs,
                        SEXP number, SEXP from, SEXP rates, SEXP threads, SEXP truncate)
{
    const Start s = start_record(start, false);
    const auto packed = tivra::packed(model_record(model));
    // Checked even when number is given, because the call below takes the pointers and lengths of
    // both vectors in either case.
    need_exact_args(vac_fracs, stop_threshs, threads, truncate);
    need_ints(from, -1, "from");
    need_doubles(rates, XLENGTH(from), "rates");
    // The length test comes first so that an empty vector is refused before its first element is
    // read.
    if (XLENGTH(from) < 1 || INTEGER(from)[0] != 1)
        Rf_error("`from` must start with the first step");
    // Strictly ascending, so 1, 10, 20 passes and 1, 10, 10 stops at the repeat. An NA is refused
    // too, as R stores it as the smallest int.
    for (R_xlen_t p = 1; p < XLENGTH(from); p++)
        if (INTEGER(from)[p] <= INTEGER(from)[p - 1])
            Rf_error("`from` must ascend");
    const bool policy = !Rf_isNull(number);
    if (policy) {
        const R_xlen_t side = static_cast<R_xlen_t>(s.S0) + s.I0 + 1;
        need_ints(number, side * side, "number");
    }
    // A policy is a single evaluation and fills one cell, whatever the lengths of vac_fracs and
    // stop_threshs.
    const R_xlen_t cells = policy ? 1 : XLENGTH(vac_fracs) * XLENGTH(stop_threshs);
    SEXP mean_cost = PROTECT(all_na(Rf_allocVector(REALSXP, cells)));
    // The null pointer in place of the counts marks a run over the grid of rules. INTEGER(number)
    // is taken only under policy, where its type and size have been checked.
    const int status = ExactByStep(
        s.S0, s.I0, s.T, packed.data(), s.start_time, s.conditional, REAL(vac_fracs),
        static_cast<int>(XLENGTH(vac_fracs)), INTEGER(stop_threshs),
        static_cast<int>(XLENGTH(stop_threshs)), policy ? INTEGER(number) : nullptr,
        static_cast<int>(XLENGTH(from)), INTEGER(from), REAL(rates), INTEGER(threads)[0],
        INTEGER(truncate)[0], REAL(mean_cost));
    SEXP out = with_outcome("mean_cost", mean_cost, status);
    UNPROTECT(1);
    return out;
}

} // extern "C"
