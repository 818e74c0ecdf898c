/*
 * R glue of the forward algorithm: counts and the model in, the log-likelihood,
 * the distributions of the infecteds and the one-step-ahead laws of the
 * counts out.
 */
#define R_NO_REMAP
#include <cassert>
#include <R.h>
#include <Rinternals.h>

#include "forward_filter.h"
#include "likelihood.h"
#include "observation.h"
#include "r_forward.h"
#include "r_glue.h"

namespace {

// The counts, start and model of a pass over the infecteds as the core
// takes them.
struct ForwardInput {
    int steps;
    const int *infections, *deaths, *vaccinations;
    int S0, I0, support;
    tivra::Model model;
    const double *trans_rates;
};

ForwardInput forward_input(SEXP counts, SEXP start, SEXP model)
{
    const int steps = count_steps(counts);
    require_vector(start, INTSXP, 3, "start");
    const int *s = INTEGER(start);
    return {steps,
            count_series(counts, "infections", steps, false),
            count_series(counts, "deaths", steps),
            count_series(counts, "vaccinations", steps, false),
            s[0],
            s[1],
            s[2],
            model_record(model, ModelNeeds::rates),
            step_trans_rates(model, steps)};
}

} // namespace

/*
 * counts: list(infections, deaths or NULL, vaccinations), integer vectors of
 * one length; start: c(S0, I0, support); model: the four rates and, when
 * trans_rate changes in time, `trans_rates`, the rate of each step;
 * options: list(keep, threads), keep 0 for the log-likelihood alone, 1 for
 * the distribution at the last time point too, 2 for every time point (a
 * (support + 1) x (steps + 1) matrix).  Returns list(loglik, outcome,
 * distribution, impossible_step), the last the first step (from 1) whose
 * counts have probability 0 given those before, NA when none has.
 */
extern "C" SEXP forward_loglik_call(SEXP counts, SEXP start, SEXP model, SEXP options)
{
    const ForwardInput in = forward_input(counts, start, model);
    const tivra::Model &m = in.model;
    const int keep = list_count(options, "keep", "options");
    const int threads = list_count(options, "threads", "options");
    const R_xlen_t side = static_cast<R_xlen_t>(in.support) + 1;

    const SEXP distribution[] = {
        PROTECT(keep == 2   ? Rf_allocMatrix(REALSXP, static_cast<int>(side), in.steps + 1)
                : keep == 1 ? Rf_allocVector(REALSXP, side)
                            : R_NilValue)};
    double loglik = 0.0;
    int impossible = 0;
    double *filtered = keep == 2 ? REAL(distribution[0]) : nullptr;
    double *last = keep == 1 ? REAL(distribution[0]) : nullptr;
    const int status =
        in.trans_rates
            ? ForwardLoglikByStep(in.steps, in.infections, in.deaths, in.vaccinations, in.S0,
                                  in.I0, in.trans_rates, m.dispersion, m.recov_rate,
                                  m.death_rate, in.support, &loglik, filtered, last,
                                  &impossible, threads)
            : ForwardLoglikSteps(in.steps, in.infections, in.deaths, in.vaccinations, in.S0,
                                 in.I0, m.trans_rate, m.dispersion, m.recov_rate, m.death_rate,
                                 in.support, &loglik, filtered, last, &impossible, threads);
    const char *const names[] = {"distribution"};
    SEXP out = pass_result(loglik, status, names, distribution, 1, impossible);
    UNPROTECT(1);
    return out;
}

/*
 * counts, start and model as above; options: list(probs), the
 * probabilities of the quantiles.  Returns list(outcome, infections,
 * deaths): each a steps x (4 + length(probs)) matrix of the one-step-ahead
 * law at the observed counts (mean, below, at, above, quantiles), deaths
 * NULL without death counts.
 */
extern "C" SEXP forward_predictive_call(SEXP counts, SEXP start, SEXP model, SEXP options)
{
    const ForwardInput in = forward_input(counts, start, model);
    const tivra::Model &m = in.model;
    SEXP probs = list_element(options, "probs");
    if (TYPEOF(probs) != REALSXP)
        Rf_error("`options$probs` must be a double vector");
    const int n_probs = Rf_length(probs);
    const int columns = 4 + n_probs;

    SEXP infection_law = PROTECT(Rf_allocMatrix(REALSXP, in.steps, columns));
    SEXP death_law =
        PROTECT(in.deaths ? Rf_allocMatrix(REALSXP, in.steps, columns) : R_NilValue);
    const int status = ForwardPredictiveByStep(
        in.steps, in.infections, in.deaths, in.vaccinations, in.S0, in.I0, m.trans_rate,
        in.trans_rates, m.dispersion, m.recov_rate, m.death_rate, in.support, n_probs,
        REAL(probs), REAL(infection_law), in.deaths ? REAL(death_law) : nullptr);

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
 * each NULL or absent (not observed) or an integer vector with one element
 * a step, -1 for a step not observed (vaccinations never NULL); start:
 * c(S0, I0); model: the four rates, `reporting` and, when trans_rate
 * changes in time, `trans_rates`, the rate of each step; options:
 * list(cut, threads, joint, margins, predictive, budget), the switches TRUE
 * or FALSE and budget the bytes the laws of a step's new infections may
 * take (no limit when absent).  Returns list(loglik, outcome, joint,
 * margins, predictive, impossible_step), impossible_step as above: the
 * joint law a (S0 + I0 + 1) x (S0 + 1) matrix, the margins a (S0 + I0 + 1)
 * x (steps + 1) matrix, the predictive laws a (S0 + I0 + 1) x kinds x
 * steps array (a slice for each kind of count, in the order of the
 * observations below), each NULL unless asked for.
 */
extern "C" SEXP hidden_forward_call(SEXP counts, SEXP start, SEXP model, SEXP options)
{
    // Every R argument is read, and every result allocated, before the
    // parts are built, and the parts are gone before R is called again: an
    // R error never jumps over a destructor.
    tivra::HiddenForwardInput in;
    in.steps = count_steps(counts);
    auto column = [&](const char *name) -> tivra::Series {
        return {count_series(counts, name, in.steps)};
    };
    in.vaccinations = count_series(counts, "vaccinations", in.steps, false);
    require_vector(start, INTSXP, 2, "start");
    in.S0 = INTEGER(start)[0];
    in.I0 = INTEGER(start)[1];
    in.model = model_record(model, ModelNeeds::rates);
    in.trans_rates = step_trans_rates(model, in.steps);
    in.cut = list_flag(options, "cut", "options");
    in.threads = list_count(options, "threads", "options");
    if (!Rf_isNull(list_element(options, "budget")))
        in.budget = list_number(options, "budget", "options");
    const double reporting = list_number(model, "reporting", "model");
    const tivra::Series infections = column("infections"), infected = column("infected"),
                        deaths_seen = column("deaths"), recoveries_seen = column("recoveries");
    // One slice of predictive laws a part below.
    constexpr int kinds = 4;
    const int side = in.S0 + in.I0 + 1;
    const char *const names[] = {"joint", "margins", "predictive"};
    const SEXP laws[] = {
        asked_law(list_flag(options, "joint", "options"), side, in.S0 + 1),
        asked_law(list_flag(options, "margins", "options"), side, in.steps + 1),
        asked_law(list_flag(options, "predictive", "options"), side, kinds, in.steps)};

    double loglik = 0.0;
    int impossible = 0;
    int status;
    {
        const tivra::ReportedCases cases(infections, reporting);
        const tivra::IllCounts ill(infected, reporting);
        const tivra::DeathCounts deaths(deaths_seen, in.model);
        const tivra::RecoveryCounts recoveries(recoveries_seen, in.model);
        in.observations = {&cases, &ill, &deaths, &recoveries};
        assert(in.observations.size() == kinds);
        status = tivra::hidden_forward(in, {&loglik, data_or_null(laws[0]),
                                            data_or_null(laws[1]), data_or_null(laws[2]),
                                            &impossible});
    }
    SEXP out = pass_result(loglik, status, names, laws, 3, impossible);
    UNPROTECT(3);
    return out;
}
