/*
 * R's view of the forecast: the arguments come checked from R/forecast.R;
 * here the models and plans are read by name, the runs laid out, the laws
 * allocated and the outcome told as a word.
 */
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <array>
#include <climits>
#include <cstdio>

#include "forecast.h"
#include "r_glue.h"

namespace {

// NULL, or the integer vector `what$name` of `length` elements.
const int *optional_counts(SEXP list, const char *name, R_xlen_t length, const char *what)
{
    SEXP x = list_element(list, name);
    if (Rf_isNull(x))
        return nullptr;
    if (TYPEOF(x) != INTSXP || XLENGTH(x) != length)
        Rf_error("`%s$%s` must be NULL or an integer vector of %lld elements", what, name,
                 static_cast<long long>(length));
    return INTEGER(x);
}

// The runs' rates and plans are handed to the engine as flat arrays.
static_assert(sizeof(std::array<double, forecast_rates>) == forecast_rates * sizeof(double),
              "the rates of the runs must be contiguous");
static_assert(sizeof(std::array<int, forecast_plan>) == forecast_plan * sizeof(int),
              "the plans of the runs must be contiguous");

} // namespace

// settings: M, days, threads, latent (0 or 1).  models: one named list a
// parameter set, the model as model_record() reads it with `reporting`
// (and `latent_rate` with a latent class); starts: for each set the law of
// today's (I, S) on the grid of M.  plans: one named list a plan, with
// first, stop_thresh, start_day, change_day, vac_frac, factor, and NULL or
// the integer counts `number` of a policy on the grid and `doses` of each
// day.  Run k = set * plans + plan.  With a latent class the laws and
// policies are over the [I, S, E] grid.
extern "C" SEXP forecast_call(SEXP settings, SEXP models, SEXP plans, SEXP starts)
{
    require_vector(settings, INTSXP, 4, "settings");
    const int *set = INTEGER(settings);
    const int M = set[0], days = set[1], threads = set[2], latent = set[3];
    if (!grid_side_fits(M) || days < 1 || threads < 1)
        Rf_error("`settings` must hold a grid bound that fits, days and threads");
    if (TYPEOF(models) != VECSXP || TYPEOF(plans) != VECSXP || TYPEOF(starts) != VECSXP)
        Rf_error("`models`, `plans` and `starts` must be lists");
    const R_xlen_t sets = XLENGTH(models), per_set = XLENGTH(plans);
    if (XLENGTH(starts) != sets)
        Rf_error("`starts` must have one element a model");
    const R_xlen_t runs = sets * per_set;
    if (runs < 1 || runs > INT_MAX)
        Rf_error("a forecast takes 1 to %d runs, a model and a plan each", INT_MAX);
    const R_xlen_t side = static_cast<R_xlen_t>(M) + 1;
    const R_xlen_t cells = latent ? side * side * side : side * side;
    char what[32];

    auto *rates = r_array<std::array<double, forecast_rates>>(runs);
    auto *plan_counts = r_array<std::array<int, forecast_plan>>(runs);
    auto *start = r_array<const double *>(runs);
    auto *number = r_array<const int *>(runs), *dose = r_array<const int *>(runs);
    for (R_xlen_t j = 0; j < per_set; j++) {
        SEXP plan = VECTOR_ELT(plans, j);
        std::snprintf(what, sizeof what, "plans[[%lld]]", static_cast<long long>(j + 1));
        if (TYPEOF(plan) != VECSXP)
            Rf_error("`%s` must be a named list", what);
        const std::array<int, forecast_plan> counts{
            list_count(plan, "first", what), list_count(plan, "stop_thresh", what),
            list_count(plan, "start_day", what), list_count(plan, "change_day", what)};
        const double vac_frac = list_number(plan, "vac_frac", what);
        const double factor = list_number(plan, "factor", what);
        const int *numbers = optional_counts(plan, "number", cells, what);
        const int *doses = optional_counts(plan, "doses", days, what);
        for (R_xlen_t s = 0; s < sets; s++) {
            const R_xlen_t k = s * per_set + j;
            plan_counts[k] = counts;
            number[k] = numbers;
            dose[k] = doses;
            rates[k][forecast_rates - 2] = vac_frac;
            rates[k][forecast_rates - 1] = factor;
        }
    }
    for (R_xlen_t s = 0; s < sets; s++) {
        std::snprintf(what, sizeof what, "models[[%lld]]", static_cast<long long>(s + 1));
        SEXP model = VECTOR_ELT(models, s);
        const tivra::Model m =
            model_record(model, latent ? ModelNeeds::latent : ModelNeeds::chain, what);
        const double reporting = list_number(model, "reporting", what);
        const auto seven = tivra::packed(m);
        std::snprintf(what, sizeof what, "starts[[%lld]]", static_cast<long long>(s + 1));
        require_vector(VECTOR_ELT(starts, s), REALSXP, cells, what);
        for (R_xlen_t j = 0; j < per_set; j++) {
            const R_xlen_t k = s * per_set + j;
            std::copy(seven.begin(), seven.end(), rates[k].begin());
            rates[k][tivra::Model::packed_size] = reporting;
            rates[k][tivra::Model::packed_size + 1] = m.latent_rate;
            start[k] = REAL(VECTOR_ELT(starts, s));
        }
    }

    SEXP dim = PROTECT(Rf_allocVector(INTSXP, 4));
    const int extents[] = {static_cast<int>(side), days, forecast_laws, static_cast<int>(runs)};
    for (int k = 0; k < 4; k++)
        INTEGER(dim)[k] = extents[k];
    SEXP laws = PROTECT(Rf_allocArray(REALSXP, dim));
    SEXP over = PROTECT(Rf_allocMatrix(REALSXP, days, static_cast<int>(runs)));
    SEXP cost = PROTECT(Rf_allocMatrix(REALSXP, days, static_cast<int>(runs)));
    const int outcome = ForecastLaws(M, days, static_cast<int>(runs), threads, latent,
                                     start, rates->data(), plan_counts->data(), number, dose,
                                     REAL(laws), REAL(over), REAL(cost));
    const char *names[] = {"laws", "over", "cost", "outcome"};
    SEXP word = PROTECT(Rf_mkString(outcome_word(outcome)));
    const SEXP values[] = {laws, over, cost, word};
    SEXP out = named_list(names, values, 4);
    UNPROTECT(5);
    return out;
}
