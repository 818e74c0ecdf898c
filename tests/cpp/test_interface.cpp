// The public header must declare every routine exactly as src/ does: this
// file does not compile when the two drift apart.  The header is read into
// a namespace of its own, so that its EpiStep and the core's can be told
// apart and compared field by field.
#include "../../src/chain.h"
#include "../../src/decision.h"
#include "../../src/likelihood.h"
#include "../../src/simulate.h"

#include <R_ext/Rdynload.h>

#include <cstddef>
#include <type_traits>

namespace published {
#include "tivra.h"
}

namespace {

static_assert(sizeof(published::EpiStep) == sizeof(::EpiStep), "EpiStep differs in size");

#define SAME_FIELD(field)                                                                   \
    static_assert(offsetof(published::EpiStep, field) == offsetof(::EpiStep, field) &&      \
                      std::is_same_v<decltype(published::EpiStep::field),                   \
                                     decltype(::EpiStep::field)>,                           \
                  "EpiStep::" #field " differs")
SAME_FIELD(vac);
SAME_FIELD(S);
SAME_FIELD(I);
SAME_FIELD(N);
SAME_FIELD(trans_rate);
SAME_FIELD(dispersion);
SAME_FIELD(death_rate);
SAME_FIELD(recov_rate);
SAME_FIELD(vac_death_prob);
SAME_FIELD(inf_cost);
SAME_FIELD(vac_cost);
SAME_FIELD(death_cost);
#undef SAME_FIELD

// A published function pointer type with the header's EpiStep read as the
// core's, the layouts being the same.
template <typename T>
struct in_core {
    using type = T;
};
template <>
struct in_core<published::EpiStep> {
    using type = ::EpiStep;
};
template <typename R, typename... Args>
struct in_core<R (*)(Args...)> {
    using type = typename in_core<R>::type (*)(typename in_core<Args>::type...);
};

template <typename Published, typename Core>
constexpr bool same_routine = std::is_same_v<typename in_core<Published>::type, Core>;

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
#undef SAME_ROUTINE

} // namespace
