/*
 * Registration of the routines that R calls: the .C entry points, which
 * take every argument by pointer, and the .Call bridges of the r_*.cpp
 * glue.  One line per routine, with its argument count.  Then the routines
 * that other packages reach through R_GetCCallable, one line each beside
 * a wrapper in inst/include/tivra.h (tools/check-callables.sh and
 * tests/cpp/test_interface.cpp keep the two in step).
 */
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

#include "chain.h"
#include "decision.h"
#include "likelihood.h"
#include "r_glue.h"
#include "records.h"
#include "simulate.h"

namespace {

// Publishes the package's native code to R when the shared library loads. The tables pair each
// name with a function pointer, and the load hook at the end hands two of them to R for calls from
// R code and walks the third for calls from other packages' compiled code. Because each cast to
// DL_FUNC drops the signature, the compiler can't compare a row with its function, so a changed
// parameter list needs its row changed too. In this table the null fourth field declares no
// argument types, so R checks the number of arguments but not their types.
const R_CMethodDef c_methods[] = {
    {"RSimulateEpidemic", reinterpret_cast<DL_FUNC>(&RSimulateEpidemic), 17, nullptr},
    {"RVarStopTimePolicy", reinterpret_cast<DL_FUNC>(&RVarStopTimePolicy), 18, nullptr},
    {"RSimulatePolicyEpidemic", reinterpret_cast<DL_FUNC>(&RSimulatePolicyEpidemic), 17, nullptr},
    {"RAdaptivePolicyCost", reinterpret_cast<DL_FUNC>(&RAdaptivePolicyCost), 17, nullptr},
    {"Repicheck", reinterpret_cast<DL_FUNC>(&Repicheck), 3, nullptr},
    {"newvacpolicy", reinterpret_cast<DL_FUNC>(&newvacpolicy), 17, nullptr},
    {"exactvacpolicy", reinterpret_cast<DL_FUNC>(&exactvacpolicy), 13, nullptr},
    {"RSimulateCountEpidemic", reinterpret_cast<DL_FUNC>(&RSimulateCountEpidemic), 17, nullptr},
    {"RAdaptiveCountCost", reinterpret_cast<DL_FUNC>(&RAdaptiveCountCost), 17, nullptr},
    {nullptr, nullptr, 0, nullptr}};

// These routines take and return R objects, so a row has no place for types, and the last field is
// the number of objects passed. R refuses a call with another number before the routine runs:
// forecast_call is listed with 4, so a .Call to it with 5 arguments is an R error. R reads the
// table up to the row with the null name, so new rows go above that one.
const R_CallMethodDef call_methods[] = {
    {"newvacpolicy_call", reinterpret_cast<DL_FUNC>(&newvacpolicy_call), 17},
    {"optimal_policy_call", reinterpret_cast<DL_FUNC>(&optimal_policy_call), 7},
    {"exact_policy_call", reinterpret_cast<DL_FUNC>(&exact_policy_call), 3},
    {"rule_grid_call", reinterpret_cast<DL_FUNC>(&rule_grid_call), 4},
    {"adaptive_cost_call", reinterpret_cast<DL_FUNC>(&adaptive_cost_call), 5},
    {"epicheck_call", reinterpret_cast<DL_FUNC>(&epicheck_call), 1},
    {"simulate_epidemics_call", reinterpret_cast<DL_FUNC>(&simulate_epidemics_call), 6},
    {"latent_paths_call", reinterpret_cast<DL_FUNC>(&latent_paths_call), 7},
    {"paths_by_step_call", reinterpret_cast<DL_FUNC>(&paths_by_step_call), 8},
    {"latent_rule_grid_call", reinterpret_cast<DL_FUNC>(&latent_rule_grid_call), 4},
    {"latent_adaptive_cost_call", reinterpret_cast<DL_FUNC>(&latent_adaptive_cost_call), 6},
    {"rule_grid_by_step_call", reinterpret_cast<DL_FUNC>(&rule_grid_by_step_call), 5},
    {"adaptive_cost_by_step_call", reinterpret_cast<DL_FUNC>(&adaptive_cost_by_step_call), 7},
    {"policy_step_quantities", reinterpret_cast<DL_FUNC>(&policy_step_quantities), 1},
    {"policy_initial_values", reinterpret_cast<DL_FUNC>(&policy_initial_values), 2},
    {"policy_exact_full_tails", reinterpret_cast<DL_FUNC>(&policy_exact_full_tails), 3},
    {"chain_policy_call", reinterpret_cast<DL_FUNC>(&chain_policy_call), 5},
    {"chain_policy_scan_call", reinterpret_cast<DL_FUNC>(&chain_policy_scan_call), 5},
    {"chain_action_costs_call", reinterpret_cast<DL_FUNC>(&chain_action_costs_call), 8},
    {"exact_grid_call", reinterpret_cast<DL_FUNC>(&exact_grid_call), 6},
    {"exact_count_call", reinterpret_cast<DL_FUNC>(&exact_count_call), 5},
    {"exact_by_step_call", reinterpret_cast<DL_FUNC>(&exact_by_step_call), 9},
    {"latent_chain_policy_call", reinterpret_cast<DL_FUNC>(&latent_chain_policy_call), 5},
    {"latent_action_costs_call", reinterpret_cast<DL_FUNC>(&latent_action_costs_call), 6},
    {"latent_exact_call", reinterpret_cast<DL_FUNC>(&latent_exact_call), 8},
    {"forward_loglik_call", reinterpret_cast<DL_FUNC>(&forward_loglik_call), 4},
    {"forward_predictive_call", reinterpret_cast<DL_FUNC>(&forward_predictive_call), 4},
    {"hidden_forward_call", reinterpret_cast<DL_FUNC>(&hidden_forward_call), 4},
    {"latent_forward_call", reinterpret_cast<DL_FUNC>(&latent_forward_call), 4},
    {"forecast_call", reinterpret_cast<DL_FUNC>(&forecast_call), 4},
    {nullptr, nullptr, 0}};

// One routine offered to other packages' compiled code. It holds no argument count because
// R_RegisterCCallable() takes none, so a mismatch in a caller isn't caught when the call is made.
struct Callable {
    // The key a caller must give R_GetCCallable() exactly, together with the package name. It is
    // separate from the names in the tables above: epicheck here, Repicheck for .C.
    const char *name;
    // Held as the generic pointer type; the receiver must cast it back to the routine's real
    // signature before calling. A changed signature therefore still links and loads, and fails
    // only in callers built against the old one.
    DL_FUNC routine;
};

// Needs no closing null row, since the loop below takes the length from the array itself.
// newvacpolicy and exactvacpolicy stand here and in the .C table with the same pointer, so a
// change to their parameters reaches both kinds of caller.
const Callable callables[] = {
    {"SimulateEpidemic", reinterpret_cast<DL_FUNC>(&SimulateEpidemic)},
    {"SimulatePolicyEpidemic", reinterpret_cast<DL_FUNC>(&SimulatePolicyEpidemic)},
    {"epicheck", reinterpret_cast<DL_FUNC>(&epicheck)},
    {"VarStopTimePolicy", reinterpret_cast<DL_FUNC>(&VarStopTimePolicy)},
    {"EvaluateRuleGrid", reinterpret_cast<DL_FUNC>(&EvaluateRuleGrid)},
    {"AdaptivePolicyCost", reinterpret_cast<DL_FUNC>(&AdaptivePolicyCost)},
    {"newvacpolicy", reinterpret_cast<DL_FUNC>(&newvacpolicy)},
    {"exactvacpolicy", reinterpret_cast<DL_FUNC>(&exactvacpolicy)},
    {"inf_prob", reinterpret_cast<DL_FUNC>(&inf_prob)},
    {"postvac_suscept", reinterpret_cast<DL_FUNC>(&postvac_suscept)},
    {"remaining_inf", reinterpret_cast<DL_FUNC>(&remaining_inf)},
    {"cost_vac", reinterpret_cast<DL_FUNC>(&cost_vac)},
    {"cost_inf", reinterpret_cast<DL_FUNC>(&cost_inf)},
    {"ChainPolicy", reinterpret_cast<DL_FUNC>(&ChainPolicy)},
    {"ExactRuleGrid", reinterpret_cast<DL_FUNC>(&ExactRuleGrid)},
    {"ExactCountPolicy", reinterpret_cast<DL_FUNC>(&ExactCountPolicy)},
    {"ChainActionCosts", reinterpret_cast<DL_FUNC>(&ChainActionCosts)},
    {"ForwardLoglik", reinterpret_cast<DL_FUNC>(&ForwardLoglik)},
    {"ChainPolicyRecord", reinterpret_cast<DL_FUNC>(&ChainPolicyRecord)},
    {"ExactRuleGridRecord", reinterpret_cast<DL_FUNC>(&ExactRuleGridRecord)},
    {"ExactCountPolicyRecord", reinterpret_cast<DL_FUNC>(&ExactCountPolicyRecord)},
    {"ChainActionCostsRecord", reinterpret_cast<DL_FUNC>(&ChainActionCostsRecord)},
    {"SimulateEpidemicRecord", reinterpret_cast<DL_FUNC>(&SimulateEpidemicRecord)},
};

} // namespace

// R finds this hook by its name, R_init_ followed by the library's name, when it loads the
// library; C linkage keeps the name unmangled, and without it the hook would not run and nothing
// would be registered.
extern "C" void R_init_tivra(DllInfo *dll)
{
    // The two null arguments stand for the .Fortran and .External tables, which this package
    // doesn't have.
    R_registerRoutines(dll, c_methods, call_methods, nullptr, nullptr);
    // With FALSE, R looks up only registered names in this library, so a routine left out of the
    // tables can't be found from R even though the library exports it.
    R_useDynamicSymbols(dll, FALSE);
    // Entries exist only once this has run, so another package must have tivra loaded before it
    // asks for a routine.
    for (const Callable &c : callables)
        R_RegisterCCallable("tivra", c.name, c.routine);
}
