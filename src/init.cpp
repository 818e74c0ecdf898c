/*
 * Registration of the routines that R calls.  One line per routine, with
 * its argument count.
 */
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

#include "policy.h"

namespace {

const R_CMethodDef c_methods[] = {
    {"newvacpolicy", (DL_FUNC)&newvacpolicy, 17, nullptr},
    {nullptr, nullptr, 0, nullptr}};

const R_CallMethodDef call_methods[] = {
    {"newvacpolicy_call", (DL_FUNC)&newvacpolicy_call, 17},
    {"policy_step_quantities", (DL_FUNC)&policy_step_quantities, 1},
    {"policy_initial_values", (DL_FUNC)&policy_initial_values, 2},
    {nullptr, nullptr, 0}};

} // namespace

extern "C" void R_init_tivra(DllInfo *dll)
{
    R_registerRoutines(dll, c_methods, call_methods, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
}
