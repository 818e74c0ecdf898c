/*
 * R glue of the simulator and of the rule grid: the .Call bridges that
 * unpack R vectors, allocate the results and name them.
 */
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <cstdint>

#include "model.h"
#include "r_glue.h"
#include "simulate.h"

namespace {

// The cells of the grid of the rules (vac_fracs[i], stop_threshs[j]).
double rule_grid_cells(SEXP vac_fracs, SEXP stop_threshs)
{
    if (TYPEOF(vac_fracs) != REALSXP || TYPEOF(stop_threshs) != INTSXP)
        Rf_error("`vac_fracs` must be double and `stop_threshs` integer");
    const double cells =
        static_cast<double>(XLENGTH(vac_fracs)) * static_cast<double>(XLENGTH(stop_threshs));
    if (cells > INT32_MAX)
        Rf_error("the grid must have at most %d cells", INT32_MAX);
    return cells;
}

// list(mean_cost, std_error, outcome) of a rule grid, the two grids protected
// by the caller.
SEXP rule_grid_result(SEXP mean_cost, SEXP std_error, int outcome)
{
    return two_with_outcome("mean_cost", mean_cost, "std_error", std_error, outcome);
}

} // namespace

extern "C" {

// The Monte Carlo rule grid: `counts` is c(S0, I0, T, mc_reps,
// unconditional, start_time).  Returns list(mean_cost, std_error, outcome),
// row-major, outcome "done" or "interrupted".
SEXP rule_grid_call(SEXP counts, SEXP model, SEXP vac_fracs, SEXP stop_threshs)
{
    require_vector(counts, INTSXP, 6, "counts");
    const tivra::Model m = model_record(model);
    const double cells = rule_grid_cells(vac_fracs, stop_threshs);
    const int *c = INTEGER(counts);
    SEXP mean_cost = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(cells)));
    SEXP std_error = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(cells)));
    const int outcome = EvaluateRuleGrid(
        c[0], c[1], c[2], m.trans_rate, m.dispersion, m.recov_rate, m.death_rate, m.vac_cost,
        m.death_cost, m.inf_cost, c[3], REAL(vac_fracs), static_cast<int>(XLENGTH(vac_fracs)),
        INTEGER(stop_threshs), static_cast<int>(XLENGTH(stop_threshs)), REAL(mean_cost),
        REAL(std_error), c[4], c[5]);
    SEXP out = rule_grid_result(mean_cost, std_error, outcome);
    UNPROTECT(2);
    return out;
}

// The final costs of mc_reps paths under a policy, as RAdaptivePolicyCost
// (`fraction`, row-major) or RAdaptiveCountCost (`number`, column-major)
// give them: `counts` is c(S0, I0, T, mc_reps, unconditional, start_time).
// Returns list(final_cost, outcome).
SEXP adaptive_cost_call(SEXP counts, SEXP model, SEXP fraction, SEXP number, SEXP N)
{
    require_vector(counts, INTSXP, 6, "counts");
    const tivra::Model m = model_record(model);
    if (TYPEOF(N) != INTSXP || XLENGTH(N) != 1 || !grid_side_fits(INTEGER(N)[0]))
        Rf_error("`N` must be a single integer giving a grid of 32-bit size");
    if (Rf_isNull(fraction) == Rf_isNull(number))
        Rf_error("one of `fraction` and `number` must be given");
    const R_xlen_t side = static_cast<R_xlen_t>(INTEGER(N)[0]) + 1;
    if (!Rf_isNull(fraction))
        require_vector(fraction, REALSXP, side * side, "fraction");
    else
        require_vector(number, INTSXP, side * side, "number");
    const int *c = INTEGER(counts);
    if (c[3] < 0)
        Rf_error("`mc_reps` must be at least 0");
    SEXP final_cost = PROTECT(Rf_allocVector(REALSXP, c[3]));
    int outcome;
    if (!Rf_isNull(fraction)) {
        outcome = AdaptivePolicyCost(c[0], c[1], c[2], m.trans_rate, m.dispersion, m.recov_rate,
                                     m.death_rate, m.vac_cost, m.death_cost, m.inf_cost, c[3],
                                     REAL(fraction), INTEGER(N)[0], REAL(final_cost), c[4],
                                     c[5]);
    } else {
        // The count policy has no face but the .C one, which takes every
        // argument by pointer.
        int S0 = c[0], I0 = c[1], T = c[2], mc_reps = c[3], unconditional = c[4],
            start_time = c[5], n = INTEGER(N)[0];
        double rates[] = {m.trans_rate, m.dispersion, m.recov_rate, m.death_rate,
                          m.vac_cost,   m.death_cost, m.inf_cost};
        RAdaptiveCountCost(&S0, &I0, &T, &rates[0], &rates[1], &rates[2], &rates[3], &rates[4],
                           &rates[5], &rates[6], &mc_reps, INTEGER(number), &n,
                           REAL(final_cost), &unconditional, &start_time, &outcome);
    }
    SEXP out = with_outcome("final_cost", final_cost, outcome);
    UNPROTECT(1);
    return out;
}

// epicheck as list(epidemic, outcome); x an integer vector.
SEXP epicheck_call(SEXP x)
{
    if (TYPEOF(x) != INTSXP || XLENGTH(x) > INT32_MAX)
        Rf_error("`x` must be an integer vector of at most %d values", INT32_MAX);
    SEXP epidemic =
        PROTECT(Rf_ScalarLogical(epicheck(INTEGER(x), static_cast<int>(XLENGTH(x))) == 1));
    SEXP out = with_outcome("epidemic", epidemic, outcome_code(Outcome::done));
    UNPROTECT(1);
    return out;
}

// SimulateEpidemics for .Call: `counts` is c(n, S0, I0, T, stop_thresh,
// start_time), `vac_frac` the fixed rule's share, `fraction` NULL for the
// fixed rule or the policy's row-major fractions with N in `N`.  Returns
// list(S, I, recoveries, deaths, vaccinations, cost, outcome), the paths
// stacked, outcome "done" or "interrupted".
SEXP simulate_epidemics_call(SEXP counts, SEXP model, SEXP vac_frac_, SEXP fraction,
                             SEXP number, SEXP N)
{
    if (TYPEOF(counts) != INTSXP || XLENGTH(counts) != 6)
        Rf_error("`counts` must be an integer vector of 6 elements");
    const tivra::Model m = model_record(model);
    require_vector(vac_frac_, REALSXP, 1, "vac_frac");
    if (TYPEOF(N) != INTSXP || XLENGTH(N) != 1 || !grid_side_fits(INTEGER(N)[0]))
        Rf_error("`N` must be a single integer giving a grid of 32-bit size");
    const int *c = INTEGER(counts);
    const double vac_frac = REAL(vac_frac_)[0];
    const int n = c[0], T = c[3];
    if (n < 1 || T < 1)
        Rf_error("`n` and `T` must be at least 1");
    const double side = static_cast<double>(INTEGER(N)[0]) + 1;
    if (!Rf_isNull(fraction) &&
        (TYPEOF(fraction) != REALSXP || static_cast<double>(XLENGTH(fraction)) != side * side))
        Rf_error("`fraction` must be NULL or a double vector of (N+1)^2 values");
    if (!Rf_isNull(number) &&
        (TYPEOF(number) != INTSXP || static_cast<double>(XLENGTH(number)) != side * side))
        Rf_error("`number` must be NULL or an integer vector of (N+1)^2 values");
    const double points = static_cast<double>(n) * T;
    if (points > R_XLEN_T_MAX)
        Rf_error("the paths must have at most %.0f time points in all", (double)R_XLEN_T_MAX);

    const char *names[] = {"S", "I", "recoveries", "deaths", "vaccinations", "cost",
                           "outcome"};
    SEXP out = PROTECT(named_list(names, 7));
    const R_xlen_t length = static_cast<R_xlen_t>(points);
    for (int k = 0; k < 5; k++)
        SET_VECTOR_ELT(out, k, Rf_allocVector(INTSXP, length));
    SET_VECTOR_ELT(out, 5, Rf_allocVector(REALSXP, length));
    const int outcome = SimulateEpidemics(
        n, INTEGER(VECTOR_ELT(out, 0)), INTEGER(VECTOR_ELT(out, 1)),
        INTEGER(VECTOR_ELT(out, 2)), INTEGER(VECTOR_ELT(out, 3)), INTEGER(VECTOR_ELT(out, 4)),
        REAL(VECTOR_ELT(out, 5)), c[1], c[2], T, m.trans_rate, m.dispersion, m.recov_rate,
        m.death_rate, vac_frac, c[4], Rf_isNull(fraction) ? nullptr : REAL(fraction),
        Rf_isNull(number) ? nullptr : INTEGER(number), INTEGER(N)[0], m.vac_cost, m.death_cost,
        m.inf_cost, c[5]);
    SET_VECTOR_ELT(out, 6, Rf_mkString(outcome_word(outcome)));
    UNPROTECT(1);
    return out;
}

} // extern "C"

namespace {

// The policy arrays of a latent run: NULL, or (N+1)^2 fractions or counts,
// or (N+1)^3 counts of a latent chain policy.
struct LatentRule {
    const double *fraction = nullptr;
    const int *number = nullptr;
    const int *latent_number = nullptr;
    int N = 0;
};

LatentRule latent_rule(SEXP fraction, SEXP number, SEXP latent_number, SEXP N)
{
    if (TYPEOF(N) != INTSXP || XLENGTH(N) != 1 || !grid_side_fits(INTEGER(N)[0]))
        Rf_error("`N` must be a single integer giving a grid of 32-bit size");
    LatentRule rule;
    rule.N = INTEGER(N)[0];
    const double side = static_cast<double>(rule.N) + 1;
    if (!Rf_isNull(fraction)) {
        require_vector(fraction, REALSXP, static_cast<R_xlen_t>(side * side), "fraction");
        rule.fraction = REAL(fraction);
    }
    if (!Rf_isNull(number)) {
        require_vector(number, INTSXP, static_cast<R_xlen_t>(side * side), "number");
        rule.number = INTEGER(number);
    }
    if (!Rf_isNull(latent_number)) {
        if (side * side * side > R_XLEN_T_MAX)
            Rf_error("`N` is too large for a latent chain policy");
        require_vector(latent_number, INTSXP, static_cast<R_xlen_t>(side * side * side),
                       "latent_number");
        rule.latent_number = INTEGER(latent_number);
    }
    return rule;
}

// The 7 counts of a latent run, its model (with latent_rate) and its rule.
struct LatentArgs {
    const int *c;
    tivra::Model m;
    LatentRule rule;
};

LatentArgs latent_args(SEXP counts, SEXP model, SEXP fraction, SEXP number,
                       SEXP latent_number, SEXP N)
{
    require_vector(counts, INTSXP, 7, "counts");
    return {INTEGER(counts), model_record(model, ModelNeeds::latent),
            latent_rule(fraction, number, latent_number, N)};
}

// The paths of a latent walk, of SimulateLatentEpidemics or, with
// `trans_rates` not NULL, of SimulateEpidemicsByStep, whose paths have no E
// and progressions without a latent class.
SEXP latent_walk(SEXP counts, SEXP model, SEXP vac_frac, SEXP fraction, SEXP number,
                 SEXP latent_number, SEXP N, SEXP trans_rates)
{
    const LatentArgs args = latent_args(counts, model, fraction, number, latent_number, N);
    require_vector(vac_frac, REALSXP, 1, "vac_frac");
    const int n = args.c[0], T = args.c[4];
    if (n < 1 || T < 1)
        Rf_error("`n` and `T` must be at least 1");
    const bool by_step = !Rf_isNull(trans_rates);
    if (by_step)
        require_vector(trans_rates, REALSXP, T, "trans_rates");
    const double points = static_cast<double>(n) * T;
    if (points > R_XLEN_T_MAX)
        Rf_error("the paths must have at most %.0f time points in all", (double)R_XLEN_T_MAX);

    const bool latent_columns = !by_step || args.m.latent();
    const char *names[] = {"S",      "E",            "I",    "recoveries", "deaths",
                           "vaccinations", "progressions", "cost", "outcome"};
    SEXP out = PROTECT(named_list(names, 9));
    const R_xlen_t length = static_cast<R_xlen_t>(points);
    for (int k = 0; k < 7; k++)
        if (latent_columns || (k != 1 && k != 6))
            SET_VECTOR_ELT(out, k, Rf_allocVector(INTSXP, length));
    SET_VECTOR_ELT(out, 7, Rf_allocVector(REALSXP, length));
    const auto column = [&](int k) {
        SEXP x = VECTOR_ELT(out, k);
        return Rf_isNull(x) ? nullptr : INTEGER(x);
    };
    const int *c = args.c;
    const tivra::Model &m = args.m;
    const auto walk = [&](auto engine, auto trans_rate) {
        return engine(n, column(0), column(1), column(2), column(3), column(4), column(5),
                      column(6), REAL(VECTOR_ELT(out, 7)), c[1], c[2], c[3], T, trans_rate,
                      m.dispersion, m.recov_rate, m.death_rate, m.latent_rate,
                      REAL(vac_frac)[0], c[5], args.rule.fraction, args.rule.number,
                      args.rule.latent_number, args.rule.N, m.vac_cost, m.death_cost,
                      m.inf_cost, c[6]);
    };
    const int outcome = by_step ? walk(SimulateEpidemicsByStep, REAL(trans_rates))
                                : walk(SimulateLatentEpidemics, m.trans_rate);
    SET_VECTOR_ELT(out, 8, Rf_mkString(outcome_word(outcome)));
    UNPROTECT(1);
    return out;
}

} // namespace

extern "C" {

// SimulateLatentEpidemics for .Call: `counts` is c(n, S0, E0, I0, T,
// stop_thresh, start_time), `vac_frac` the fixed rule's share.  Returns
// list(S, E, I, recoveries, deaths, vaccinations, progressions, cost,
// outcome), the paths stacked.
SEXP latent_paths_call(SEXP counts, SEXP model, SEXP vac_frac, SEXP fraction, SEXP number,
                       SEXP latent_number, SEXP N)
{
    return latent_walk(counts, model, vac_frac, fraction, number, latent_number, N, R_NilValue);
}

// SimulateEpidemicsByStep for .Call: the arguments of latent_paths_call()
// (latent_rate 0 for the model without a latent class, whose paths then
// have no E and progressions), and `trans_rates` the T rates of the steps.
SEXP paths_by_step_call(SEXP counts, SEXP model, SEXP vac_frac, SEXP fraction, SEXP number,
                        SEXP latent_number, SEXP N, SEXP trans_rates)
{
    return latent_walk(counts, model, vac_frac, fraction, number, latent_number, N,
                       trans_rates);
}

// The Monte Carlo evaluations with a latent class: `counts` is c(S0, E0,
// I0, T, mc_reps, unconditional, start_time), the model with its
// latent_rate.  The rule grid returns list(mean_cost, std_error, outcome),
// row-major; the policy's costs list(final_cost, outcome).
SEXP latent_rule_grid_call(SEXP counts, SEXP model, SEXP vac_fracs, SEXP stop_threshs)
{
    return rule_grid_by_step_call(counts, model, vac_fracs, stop_threshs, R_NilValue);
}

// The same with `trans_rates`, NULL or the T rates of the steps.
SEXP rule_grid_by_step_call(SEXP counts, SEXP model, SEXP vac_fracs, SEXP stop_threshs,
                            SEXP trans_rates)
{
    require_vector(counts, INTSXP, 7, "counts");
    const tivra::Model m = model_record(model, ModelNeeds::latent);
    const double cells = rule_grid_cells(vac_fracs, stop_threshs);
    const int *c = INTEGER(counts);
    const bool by_step = !Rf_isNull(trans_rates);
    if (by_step)
        require_vector(trans_rates, REALSXP, c[3], "trans_rates");
    SEXP mean_cost = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(cells)));
    SEXP std_error = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(cells)));
    const auto evaluate = [&](auto engine, auto trans_rate) {
        return engine(c[0], c[1], c[2], c[3], trans_rate, m.dispersion, m.recov_rate,
                      m.death_rate, m.latent_rate, m.vac_cost, m.death_cost, m.inf_cost, c[4],
                      REAL(vac_fracs), static_cast<int>(XLENGTH(vac_fracs)),
                      INTEGER(stop_threshs), static_cast<int>(XLENGTH(stop_threshs)),
                      REAL(mean_cost), REAL(std_error), c[5], c[6]);
    };
    const int outcome = by_step ? evaluate(EvaluateRuleGridByStep, REAL(trans_rates))
                                : evaluate(EvaluateLatentRuleGrid, m.trans_rate);
    SEXP out = rule_grid_result(mean_cost, std_error, outcome);
    UNPROTECT(2);
    return out;
}

SEXP latent_adaptive_cost_call(SEXP counts, SEXP model, SEXP fraction, SEXP number,
                               SEXP latent_number, SEXP N)
{
    return adaptive_cost_by_step_call(counts, model, fraction, number, latent_number, N,
                                      R_NilValue);
}

// The same with `trans_rates`, NULL or the T rates of the steps.
SEXP adaptive_cost_by_step_call(SEXP counts, SEXP model, SEXP fraction, SEXP number,
                                SEXP latent_number, SEXP N, SEXP trans_rates)
{
    const LatentArgs args = latent_args(counts, model, fraction, number, latent_number, N);
    if (args.c[4] < 0)
        Rf_error("`mc_reps` must be at least 0");
    const bool by_step = !Rf_isNull(trans_rates);
    if (by_step)
        require_vector(trans_rates, REALSXP, args.c[3], "trans_rates");
    SEXP final_cost = PROTECT(Rf_allocVector(REALSXP, args.c[4]));
    const int *c = args.c;
    const tivra::Model &m = args.m;
    const LatentRule &rule = args.rule;
    const auto follow = [&](auto engine, auto trans_rate) {
        return engine(c[0], c[1], c[2], c[3], trans_rate, m.dispersion, m.recov_rate,
                      m.death_rate, m.latent_rate, m.vac_cost, m.death_cost, m.inf_cost, c[4],
                      rule.fraction, rule.number, rule.latent_number, rule.N, REAL(final_cost),
                      c[5], c[6]);
    };
    const int outcome = by_step ? follow(AdaptiveCostByStep, REAL(trans_rates))
                                : follow(LatentAdaptiveCost, m.trans_rate);
    SEXP out = with_outcome("final_cost", final_cost, outcome);
    UNPROTECT(1);
    return out;
}

} // extern "C"
