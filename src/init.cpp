/*
 * Registration of the routines that R calls: the .C entry points, which
 * take every argument by pointer, and the .Call bridges of the r_*.cpp
 * glue.  One line per routine, with its argument count.
 */
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

#include "decision.h"
#include "r_glue.h"
#include "simulate.h"

namespace {

const R_CMethodDef c_methods[] = {
    {"RSimulateEpidemic", reinterpret_cast<DL_FUNC>(&RSimulateEpidemic), 17, nullptr},
    {"RVarStopTimePolicy", reinterpret_cast<DL_FUNC>(&RVarStopTimePolicy), 18, nullptr},
    {"RSimulatePolicyEpidemic", reinterpret_cast<DL_FUNC>(&RSimulatePolicyEpidemic), 17, nullptr},
    {"RAdaptivePolicyCost", reinterpret_cast<DL_FUNC>(&RAdaptivePolicyCost), 17, nullptr},
    {"Repicheck", reinterpret_cast<DL_FUNC>(&Repicheck), 3, nullptr},
    {"newvacpolicy", reinterpret_cast<DL_FUNC>(&newvacpolicy), 17, nullptr},
    {"exactvacpolicy", reinterpret_cast<DL_FUNC>(&exactvacpolicy), 13, nullptr},
    {nullptr, nullptr, 0, nullptr}};

const R_CallMethodDef call_methods[] = {
    {"newvacpolicy_call", reinterpret_cast<DL_FUNC>(&newvacpolicy_call), 17},
    {"optimal_policy_call", reinterpret_cast<DL_FUNC>(&optimal_policy_call), 7},
    {"VarStopTimePolicy_call", reinterpret_cast<DL_FUNC>(&VarStopTimePolicy_call), 15},
    {"simulate_epidemics_call", reinterpret_cast<DL_FUNC>(&simulate_epidemics_call), 4},
    {"policy_step_quantities", reinterpret_cast<DL_FUNC>(&policy_step_quantities), 1},
    {"policy_initial_values", reinterpret_cast<DL_FUNC>(&policy_initial_values), 2},
    {nullptr, nullptr, 0}};

} // namespace

extern "C" void R_init_tivra(DllInfo *dll)
{
    R_registerRoutines(dll, c_methods, call_methods, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
}
