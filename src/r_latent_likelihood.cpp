/*
 * R glue of the forward algorithm of onset counts with a latent class:
 * counts, start and the model in, the log-likelihood, the law of (I, S) after
 * the last step and the one-step-ahead laws of the counts out.
 */
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include "latent_likelihood.h"
#include "r_forward.h"
#include "r_glue.h"

/*
 * counts: list(onsets, deaths or NULL (-1 for a step not seen),
 * vaccinations), integer vectors of one length; start: c(S0, E0, I0);
 * model: the four rates, latent_rate and, when trans_rate changes in time,
 * `trans_rates`, the rate of each step; options: list(cut, threads, joint,
 * predictive), all but threads TRUE or FALSE.  Returns list(loglik,
 * outcome, joint, predictive, impossible_step), the last the first step
 * (from 1) whose counts have probability 0 given those before, NA when
 * none has: the joint law an (S0 + E0 + I0 + 1) x (S0 + 1) matrix, the
 * laws an (S0 + E0 + I0 + 1) x 3 x steps array, each NULL unless asked
 * for.
 */
extern "C" SEXP latent_forward_call(SEXP counts, SEXP start, SEXP model, SEXP options)
{
    const int steps = count_steps(counts);
    const int *onsets = count_series(counts, "onsets", steps, false);
    const int *deaths = count_series(counts, "deaths", steps);
    const int *vaccinations = count_series(counts, "vaccinations", steps, false);
    require_vector(start, INTSXP, 3, "start");
    const int *s = INTEGER(start);
    const int S0 = s[0], E0 = s[1], I0 = s[2];
    const tivra::Model m = model_record(model, ModelNeeds::latent_rates);
    const double *trans_rates = step_trans_rates(model, steps);
    const bool cut = list_flag(options, "cut", "options");
    const int threads = list_count(options, "threads", "options");
    const int side = S0 + E0 + I0 + 1;

    const char *const names[] = {"joint", "predictive"};
    const SEXP laws[] = {asked_law(list_flag(options, "joint", "options"), side, S0 + 1),
                         asked_law(list_flag(options, "predictive", "options"), side, 3, steps)};
    double loglik = 0.0;
    int impossible = 0;
    const int status = LatentForwardLoglikByStep(
        steps, onsets, deaths, vaccinations, S0, E0, I0, m.trans_rate, trans_rates,
        m.dispersion, m.recov_rate, m.death_rate, m.latent_rate, cut, threads, &loglik,
        data_or_null(laws[0]), data_or_null(laws[1]), &impossible);
    SEXP out = pass_result(loglik, status, names, laws, 2, impossible);
    UNPROTECT(2);
    return out;
}
