/*
 * R glue of the decision model: newvacpolicy with optional vectors as NULL,
 * newvacpolicy returning R matrices with dimnames and no copies, and the
 * exact pass writing straight into R matrices.
 */
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <cstdio>

#include "decision.h"
#include "r_glue.h"

namespace {

constexpr int n_args = 17;
constexpr const char *arg_names[n_args] = {
    "N",         "trans_rate", "dispersion", "death_rate", "recov_rate", "vac_death_prob",
    "inf_cost",  "vac_cost",   "death_cost", "thresh",     "mcits",      "maxiter",
    "Vstart",    "Vout",       "fracout",    "numout",     "iterout"};
constexpr int arg_N = 0, arg_mcits = 10, arg_Vstart = 12, arg_iterout = 16;

bool is_integer_arg(int i)
{
    return i == arg_N || i == arg_mcits || i == 11 || i == arg_iterout;
}

bool is_grid_arg(int i)
{
    return i >= arg_Vstart && i < arg_iterout;
}

// The first three elements of `out` become side x side double matrices.
void allocate_grids(SEXP out, R_xlen_t side, double *grid[3])
{
    for (int i = 0; i < 3; i++) {
        SET_VECTOR_ELT(out, i, Rf_allocMatrix(REALSXP, static_cast<int>(side),
                                              static_cast<int>(side)));
        grid[i] = REAL(VECTOR_ELT(out, i));
    }
}

// The grids of a finished run get their dimnames; those of any other run
// become NULL, since they hold nothing meaningful.
void finish_grids(SEXP out, R_xlen_t side, bool done)
{
    if (!done) {
        for (int i = 0; i < 3; i++)
            SET_VECTOR_ELT(out, i, R_NilValue);
        return;
    }
    SEXP dimnames = PROTECT(state_dimnames(side));
    for (int i = 0; i < 3; i++)
        Rf_setAttrib(VECTOR_ELT(out, i), R_DimNamesSymbol, dimnames);
    UNPROTECT(1);
}

} // namespace

extern "C" {

// Like .C("newvacpolicy", ...), but Vstart, Vout, fracout and numout may be
// NULL and reach the routine as null pointers.  Every other argument is
// copied, checked for type and length, and returned in a named list.
SEXP newvacpolicy_call(SEXP N, SEXP trans_rate, SEXP dispersion, SEXP death_rate,
                       SEXP recov_rate, SEXP vac_death_prob, SEXP inf_cost, SEXP vac_cost,
                       SEXP death_cost, SEXP thresh, SEXP mcits, SEXP maxiter, SEXP Vstart,
                       SEXP Vout, SEXP fracout, SEXP numout, SEXP iterout)
{
    const SEXP args[n_args] = {N,        trans_rate, dispersion, death_rate, recov_rate,
                               vac_death_prob, inf_cost, vac_cost, death_cost, thresh,
                               mcits,    maxiter,    Vstart,     Vout,       fracout,
                               numout,   iterout};
    SEXP out = PROTECT(Rf_allocVector(VECSXP, n_args));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, n_args));
    for (int i = 0; i < n_args; i++)
        SET_STRING_ELT(names, i, Rf_mkChar(arg_names[i]));
    Rf_setAttrib(out, R_NamesSymbol, names);

    for (int i = 0; i < n_args; i++) {
        const SEXP arg = args[i];
        if (Rf_isNull(arg) && is_grid_arg(i))
            continue;
        const int type = is_integer_arg(i) ? INTSXP : REALSXP;
        if (TYPEOF(arg) != type)
            Rf_error("`%s` must be %s", arg_names[i],
                     type == INTSXP ? "an integer vector" : "a double vector");
        const R_xlen_t needed = i == arg_mcits ? 2 : 1;
        if (XLENGTH(arg) < needed)
            Rf_error("`%s` must have at least %d element%s", arg_names[i],
                     static_cast<int>(needed), needed == 1 ? "" : "s");
        SET_VECTOR_ELT(out, i, Rf_duplicate(arg));
    }

    const int n = INTEGER(VECTOR_ELT(out, arg_N))[0];
    if (n >= 0) {
        const double cells = (static_cast<double>(n) + 1) * (static_cast<double>(n) + 1);
        for (int i = arg_Vstart; i < arg_iterout; i++) {
            const SEXP grid = VECTOR_ELT(out, i);
            if (!Rf_isNull(grid) && static_cast<double>(XLENGTH(grid)) < cells)
                Rf_error("`%s` must hold (N+1)^2 = %.0f values", arg_names[i], cells);
        }
    }

    double *ptr[n_args];
    for (int i = 0; i < n_args; i++) {
        const SEXP v = VECTOR_ELT(out, i);
        ptr[i] = (Rf_isNull(v) || TYPEOF(v) != REALSXP) ? nullptr : REAL(v);
    }
    newvacpolicy(INTEGER(VECTOR_ELT(out, arg_N)), ptr[1], ptr[2], ptr[3], ptr[4], ptr[5],
                 ptr[6], ptr[7], ptr[8], ptr[9], INTEGER(VECTOR_ELT(out, arg_mcits)),
                 INTEGER(VECTOR_ELT(out, 11)), ptr[12], ptr[13], ptr[14], ptr[15],
                 INTEGER(VECTOR_ELT(out, arg_iterout)));
    UNPROTECT(2);
    return out;
}

// newvacpolicy for optimal_policy(): the results are allocated here and
// serve as the routine's working matrices, then turn in place from
// row-major by I into R matrices with rows I and columns S, so that no grid
// is copied.  Vstart is only read; mcits is copied, since the routine
// writes it.  Returns list(value, fraction, number, iterations, mcits,
// outcome); iterations is -1 (no memory) or -2 (interrupted) with no grids.  The
// progress lines go to R's console when `progress` is TRUE.
SEXP optimal_policy_call(SEXP N, SEXP model, SEXP thresh, SEXP mcits, SEXP maxiter,
                         SEXP Vstart, SEXP progress)
{
    if (TYPEOF(N) != INTSXP || XLENGTH(N) != 1 || INTEGER(N)[0] < 0 ||
        !grid_side_fits(INTEGER(N)[0]))
        Rf_error("`N` must be a single integer giving a grid of 32-bit size");
    const auto params = decision_model(model_record(model, ModelNeeds::decision));
    if (TYPEOF(thresh) != REALSXP || XLENGTH(thresh) != 1)
        Rf_error("`thresh` must be a single double");
    if (TYPEOF(mcits) != INTSXP || XLENGTH(mcits) != 2)
        Rf_error("`mcits` must be an integer vector of 2 elements");
    if (TYPEOF(maxiter) != INTSXP || XLENGTH(maxiter) != 1)
        Rf_error("`maxiter` must be a single integer");
    const int n = INTEGER(N)[0];
    const R_xlen_t side = static_cast<R_xlen_t>(n) + 1;
    if (!Rf_isNull(Vstart) && (TYPEOF(Vstart) != REALSXP || XLENGTH(Vstart) != side * side))
        Rf_error("`Vstart` must be NULL or a double vector of (N+1)^2 values");
    if (TYPEOF(progress) != LGLSXP || XLENGTH(progress) != 1)
        Rf_error("`progress` must be TRUE or FALSE");

    const char *names[] = {"value", "fraction", "number", "iterations", "mcits", "outcome"};
    SEXP out = PROTECT(named_list(names, 6));
    SEXP counts = PROTECT(Rf_duplicate(mcits));
    SEXP iterations = PROTECT(Rf_ScalarInteger(0));
    SET_VECTOR_ELT(out, 3, iterations);
    SET_VECTOR_ELT(out, 4, counts);
    double *grid[3];
    allocate_grids(out, side, grid);

    int N_in = n;
    std::array<double, 8> p = params;
    double threshold = REAL(thresh)[0];
    int iter_limit = INTEGER(maxiter)[0];
    PolicyIteration(&N_in, p.data(), &threshold, INTEGER(counts), &iter_limit,
                    Rf_isNull(Vstart) ? nullptr : REAL(Vstart), grid[0], grid[1], grid[2],
                    INTEGER(iterations), LOGICAL(progress)[0] == TRUE);

    const Outcome outcome = outcome_of_count(INTEGER(iterations)[0]);
    SET_VECTOR_ELT(out, 5, Rf_mkString(outcome_word(outcome_code(outcome))));
    const bool done = outcome == Outcome::done;
    if (done) {
        for (double *g : grid) {
            for (R_xlen_t r = 0; r < side; r++)
                for (R_xlen_t c = r + 1; c < side; c++) {
                    const double upper = g[r * side + c];
                    g[r * side + c] = g[c * side + r];
                    g[c * side + r] = upper;
                }
            mark_off_grid(g, side);
        }
    }
    finish_grids(out, side, done);
    UNPROTECT(3);
    return out;
}

} // extern "C"

// exact_policy() for optimal_policy(): the core writes straight into the R
// matrices (rows I, columns S), so the result needs no copy.  Returns
// list(value, fraction, number, outcome); the grids are NULL unless the
// outcome is "done".
SEXP exact_policy_result(SEXP N, SEXP model, SEXP threads, bool cut_tails)
{
    if (TYPEOF(N) != INTSXP || XLENGTH(N) != 1 || !grid_side_fits(INTEGER(N)[0]))
        Rf_error("`N` must be a single integer giving a grid of 32-bit size");
    const auto params = decision_model(model_record(model, ModelNeeds::decision));
    if (!exact_pass_defined(params.data()))
        Rf_error("`model` must hold the 8 model parameters within their ranges");
    if (TYPEOF(threads) != INTSXP || XLENGTH(threads) != 1 || INTEGER(threads)[0] < 1)
        Rf_error("`threads` must be a single positive integer");
    const int n = INTEGER(N)[0];
    const R_xlen_t side = static_cast<R_xlen_t>(n) + 1;

    const char *names[] = {"value", "fraction", "number", "outcome"};
    SEXP out = PROTECT(named_list(names, 4));
    double *grid[3];
    allocate_grids(out, side, grid);
    const Outcome outcome = exact_policy(n, params.data(), INTEGER(threads)[0],
                                         ExactGrids{grid[0], grid[1], grid[2], true}, cut_tails);
    SET_VECTOR_ELT(out, 3, Rf_mkString(outcome_word(outcome_code(outcome))));
    if (outcome == Outcome::done)
        for (double *g : grid)
            mark_off_grid(g, side);
    finish_grids(out, side, outcome == Outcome::done);
    UNPROTECT(1);
    return out;
}

extern "C" SEXP exact_policy_call(SEXP N, SEXP model, SEXP threads)
{
    return exact_policy_result(N, model, threads, true);
}
