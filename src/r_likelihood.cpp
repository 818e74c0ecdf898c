/*
 * R glue of the forward algorithm: counts and rates in, the log-likelihood,
 * the distributions of the infecteds and the one-step-ahead laws of the
 * counts out.
 */
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include "forward_filter.h"
#include "likelihood.h"
#include "observation.h"
#include "r_forward.h"
#include "r_glue.h"

namespace {

// The counts, start and rates of a forward pass as the core takes them.
struct ForwardInput {
    int steps;
    const int *infections, *deaths, *vaccinations;
    int S0, I0, support;
    const double *rates;
};

ForwardInput forward_input(SEXP counts, SEXP start, SEXP rates)
{
    const SEXP deaths = VECTOR_ELT(counts, 1);
    const int *s = INTEGER(start);
    return {Rf_length(VECTOR_ELT(counts, 0)), INTEGER(VECTOR_ELT(counts, 0)),
            Rf_isNull(deaths) ? nullptr : INTEGER(deaths), INTEGER(VECTOR_ELT(counts, 2)),
            s[0], s[1], s[2], REAL(rates)};
}

// The step whose counts cannot happen, as R numbers it, NA when none.
SEXP impossible_step(int step)
{
    return Rf_ScalarInteger(step > 0 ? step : NA_INTEGER);
}

} // namespace

/*
 * counts: list(infections, deaths or NULL, vaccinations), integer vectors of
 * one length; start: c(S0, I0, support); rates: c(trans_rate, dispersion,
 * recov_rate, death_rate), then, when trans_rate changes in time, the rate
 * of each step; keep: c(what, threads), what 0 for the
 * log-likelihood alone, 1 for the distribution at the last time point too,
 * 2 for every time point (a (support + 1) x (steps + 1) matrix).  Returns list(loglik, outcome,
 * distribution, impossible_step), the last the first step (from 1) whose
 * counts have probability 0 given those before, NA when none has.
 */
extern "C" SEXP forward_loglik_call(SEXP counts, SEXP start, SEXP rates, SEXP keep)
{
    const ForwardInput in = forward_input(counts, start, rates);
    const double *r = in.rates;
    const int want = INTEGER(keep)[0];
    const int threads = Rf_length(keep) > 1 ? INTEGER(keep)[1] : 1;
    const R_xlen_t side = static_cast<R_xlen_t>(in.support) + 1;

    SEXP distribution = R_NilValue;
    if (want == 2)
        distribution = Rf_allocMatrix(REALSXP, static_cast<int>(side), in.steps + 1);
    else if (want == 1)
        distribution = Rf_allocVector(REALSXP, side);
    PROTECT(distribution);

    double loglik = 0.0;
    int impossible = 0;
    double *filtered = want == 2 ? REAL(distribution) : nullptr;
    double *last = want == 1 ? REAL(distribution) : nullptr;
    // The rate of every step follows the four when trans_rate changes in
    // time.
    const int status =
        Rf_length(rates) == 4 + in.steps && in.steps > 0
            ? ForwardLoglikByStep(in.steps, in.infections, in.deaths, in.vaccinations, in.S0,
                                  in.I0, r + 4, r[1], r[2], r[3], in.support, &loglik, filtered,
                                  last, &impossible, threads)
            : ForwardLoglikSteps(in.steps, in.infections, in.deaths, in.vaccinations, in.S0,
                                 in.I0, r[0], r[1], r[2], r[3], in.support, &loglik, filtered,
                                 last, &impossible, threads);

    const char *const names[] = {"loglik", "outcome", "distribution", "impossible_step"};
    SEXP out = PROTECT(named_list(names, 4));
    SET_VECTOR_ELT(out, 0, Rf_ScalarReal(loglik));
    SET_VECTOR_ELT(out, 1, Rf_mkString(outcome_word(status)));
    SET_VECTOR_ELT(out, 2, distribution);
    SET_VECTOR_ELT(out, 3, impossible_step(impossible));
    UNPROTECT(2);
    return out;
}

/*
 * counts, start and rates as above; probs: the probabilities of the
 * quantiles.  Returns list(outcome, infections, deaths): each a steps x
 * (4 + length(probs)) matrix of the one-step-ahead law at the observed
 * counts (mean, below, at, above, quantiles), deaths NULL without death
 * counts.
 */
extern "C" SEXP forward_predictive_call(SEXP counts, SEXP start, SEXP rates, SEXP probs)
{
    const ForwardInput in = forward_input(counts, start, rates);
    const double *r = in.rates;
    const int n_probs = Rf_length(probs);
    const int columns = 4 + n_probs;

    SEXP infection_law = PROTECT(Rf_allocMatrix(REALSXP, in.steps, columns));
    SEXP death_law =
        PROTECT(in.deaths ? Rf_allocMatrix(REALSXP, in.steps, columns) : R_NilValue);
    const bool by_step = Rf_length(rates) == 4 + in.steps && in.steps > 0;
    const int status = ForwardPredictiveByStep(
        in.steps, in.infections, in.deaths, in.vaccinations, in.S0, in.I0, r[0],
        by_step ? r + 4 : nullptr, r[1], r[2], r[3], in.support, n_probs, REAL(probs),
        REAL(infection_law), in.deaths ? REAL(death_law) : nullptr);

    const char *const names[] = {"outcome", "infections", "deaths"};
    SEXP out = PROTECT(named_list(names, 3));
    SET_VECTOR_ELT(out, 0, Rf_mkString(outcome_word(status)));
    SET_VECTOR_ELT(out, 1, infection_law);
    SET_VECTOR_ELT(out, 2, death_law);
    UNPROTECT(3);
    return out;
}

/*
 * counts: list(infections, infected, deaths, vaccinations, recoveries),
 * each NULL (not observed; recoveries may be left off) or an integer vector
 * with one element a step, -1 for a step not observed (vaccinations never
 * NULL); start: c(S0, I0); rates:
 * c(trans_rate, dispersion, recov_rate, death_rate, reporting) and
 * optionally the bytes the laws of a step's new infections may take (Inf,
 * no limit, when absent); options: c(cut, threads, joint, margins,
 * predictive), the last three 0 or 1.
 * Returns list(loglik, status, joint, margins, predictive,
 * impossible_step), status the outcome's word, impossible_step as above:
 * the joint law a (S0 + I0 + 1) x (S0 + 1) matrix, the margins a (S0 + I0
 * + 1) x (steps + 1) matrix, the predictive laws a (S0 + I0 + 1) x 4 x
 * steps array (a slice for each kind of count: infections, infected,
 * deaths, recoveries), each NULL unless asked for.
 */
extern "C" SEXP hidden_forward_call(SEXP counts, SEXP start, SEXP rates, SEXP options)
{
    auto column = [&](int k) -> tivra::Series {
        const SEXP x = k < Rf_length(counts) ? VECTOR_ELT(counts, k) : R_NilValue;
        return {Rf_isNull(x) ? nullptr : INTEGER(x)};
    };
    const int *opt = INTEGER(options);
    const double *r = REAL(rates);
    tivra::HiddenForwardInput in;
    in.steps = Rf_length(VECTOR_ELT(counts, 3));
    in.vaccinations = INTEGER(VECTOR_ELT(counts, 3));
    in.S0 = INTEGER(start)[0];
    in.I0 = INTEGER(start)[1];
    in.model = {r[0], r[1], r[2], r[3], 0.0, 0.0, 0.0};
    // The rate of every step follows the budget when trans_rate changes in
    // time.
    if (Rf_length(rates) == 6 + in.steps && in.steps > 0)
        in.trans_rates = r + 6;
    in.cut = opt[0] != 0;
    in.threads = opt[1];
    in.budget = Rf_length(rates) > 5 ? r[5] : R_PosInf;
    const double reporting = r[4];
    const tivra::ReportedCases cases(column(0), reporting);
    const tivra::IllCounts ill(column(1), reporting);
    const tivra::DeathCounts deaths(column(2), in.model);
    const tivra::RecoveryCounts recoveries(column(4), in.model);
    in.observations = {&cases, &ill, &deaths, &recoveries};

    const int side = in.S0 + in.I0 + 1;
    const char *const names[] = {"joint", "margins", "predictive"};
    const SEXP laws[] = {asked_law(opt[2], side, in.S0 + 1),
                         asked_law(opt[3], side, in.steps + 1),
                         asked_law(opt[4], side, static_cast<int>(in.observations.size()),
                                   in.steps)};
    double loglik = 0.0;
    int impossible = 0;
    const int status = tivra::hidden_forward(
        in, {&loglik, data_or_null(laws[0]), data_or_null(laws[1]), data_or_null(laws[2]),
             &impossible});
    SEXP out = pass_result(loglik, PROTECT(Rf_mkString(outcome_word(status))), names, laws, 3,
                           impossible);
    UNPROTECT(4);
    return out;
}
