// The public header must declare every routine exactly as src/ does: this
// file does not compile when the two drift apart.  The header is read into
// a namespace of its own, so that each of its routines is a declaration
// apart from the core's; the records both take come from one header,
// tivra_records.h, which the core has read first.
#include "../../src/chain.h"
#include "../../src/decision.h"
#include "../../src/likelihood.h"
#include "../../src/records.h"
#include "../../src/simulate.h"

#include <R_ext/Rdynload.h>

#include <cstddef>
#include <type_traits>

namespace published {
#include "tivra.h"
}

namespace {

template <typename Published, typename Core>
constexpr bool same_routine = std::is_same_v<Published, Core>;

// Both the pointer type the lookup is cast to and the wrapper itself.
#define SAME_ROUTINE(name, pointer)                                                         \
    static_assert(same_routine<published::pointer, decltype(&::name)>,                      \
                  #pointer " differs from " #name " in src/");                              \
    static_assert(same_routine<decltype(&published::tivra_##name), decltype(&::name)>,      \
                  "tivra_" #name " differs from " #name " in src/")
SAME_ROUTINE(SimulateEpidemic, tivra_SimulateEpidemic_fn);
SAME_ROUTINE(SimulatePolicyEpidemic, tivra_SimulatePolicyEpidemic_fn);
SAME_ROUTINE(epicheck, tivra_epicheck_fn);
SAME_ROUTINE(VarStopTimePolicy, tivra_VarStopTimePolicy_fn);
SAME_ROUTINE(EvaluateRuleGrid, tivra_EvaluateRuleGrid_fn);
SAME_ROUTINE(AdaptivePolicyCost, tivra_AdaptivePolicyCost_fn);
SAME_ROUTINE(newvacpolicy, tivra_newvacpolicy_fn);
SAME_ROUTINE(exactvacpolicy, tivra_exactvacpolicy_fn);
SAME_ROUTINE(inf_prob, tivra_step_fn);
SAME_ROUTINE(postvac_suscept, tivra_step_fn);
SAME_ROUTINE(remaining_inf, tivra_step_fn);
SAME_ROUTINE(cost_vac, tivra_step_fn);
SAME_ROUTINE(cost_inf, tivra_step_fn);
SAME_ROUTINE(ChainPolicy, tivra_ChainPolicy_fn);
SAME_ROUTINE(ExactRuleGrid, tivra_ExactRuleGrid_fn);
SAME_ROUTINE(ExactCountPolicy, tivra_ExactCountPolicy_fn);
SAME_ROUTINE(ChainActionCosts, tivra_ChainActionCosts_fn);
SAME_ROUTINE(ForwardLoglik, tivra_ForwardLoglik_fn);
SAME_ROUTINE(ChainPolicyRecord, tivra_ChainPolicyRecord_fn);
SAME_ROUTINE(ExactRuleGridRecord, tivra_ExactRuleGridRecord_fn);
SAME_ROUTINE(ExactCountPolicyRecord, tivra_ExactCountPolicyRecord_fn);
SAME_ROUTINE(ChainActionCostsRecord, tivra_ChainActionCostsRecord_fn);
SAME_ROUTINE(SimulateEpidemicRecord, tivra_SimulateEpidemicRecord_fn);
#undef SAME_ROUTINE

} // namespace
