/*
 * The decision model of optimal adaptive vaccination: the decision-step
 * record, its one-step quantities, the cost of never vaccinating, Monte
 * Carlo value iteration over the (infecteds, susceptibles) grid, and the
 * exact pass that solves the same model without sampling.
 *
 * State matrices have N+1 rows indexed by I and N+1 columns indexed by S;
 * across the host boundary they are row-major by I.
 */
#ifndef TIVRA_DECISION_H
#define TIVRA_DECISION_H

#include "../inst/include/tivra_records.h"
#include "matrix.h"
#include "outcome.h"

extern "C" {

double inf_prob(EpiStep step);
double postvac_suscept(EpiStep step);
double remaining_inf(EpiStep step);
double cost_vac(EpiStep step);
double cost_inf(EpiStep step);

Matrix initializeVold(EpiStep step, IntVector Inext, IntVector Snext, Vector draws, int mcits);

void newvacpolicy(int *N, double *trans_rate, double *dispersion, double *death_rate,
                  double *recov_rate, double *vac_death_prob, double *inf_cost,
                  double *vac_cost, double *death_cost, double *thresh, int *mcits,
                  int *maxiter, double *Vstart, double *Vout, double *fracout,
                  double *numout, int *iterout);

/* newvacpolicy with the eight model parameters in one array, in the order
 * of its arguments, and the progress lines written to R's console when
 * `progress` is nonzero, or nowhere. */
void PolicyIteration(int *N, double *params, double *thresh, int *mcits, int *maxiter,
                     double *Vstart, double *Vout, double *fracout, double *numout,
                     int *iterout, int progress);

/* exact_policy() on one thread with row-major results.  Optional outputs
 * may be null; status is 0 when done, -1 when no grid can be laid out, the
 * parameters lie outside the model's ranges or memory runs out, -2 when
 * interrupted (the outputs, which the pass works in, then hold no result). */
void exactvacpolicy(int *N, double *trans_rate, double *dispersion, double *death_rate,
                    double *recov_rate, double *vac_death_prob, double *inf_cost,
                    double *vac_cost, double *death_cost, double *Vout, double *fracout,
                    double *numout, int *status);

}

/* The results of the exact pass, each (N+1) x (N+1) or null: by column
 * (cell I + S (N+1), as R stores a matrix) or by row (cell I (N+1) + S). */
struct ExactGrids {
    double *value;
    double *fraction;
    double *number;
    bool by_column;
};

/* Whether the exact pass is defined for the 8 parameters in EpiStep's
 * order: all >= 0 and finite but for dispersion and recov_rate, which may
 * be +Inf (Poisson contacts; every infected leaves after one step),
 * vac_death_prob <= 1, and a step that moves a state without new
 * infections to fewer infecteds. */
bool exact_pass_defined(const double *params);

/* The exact optimal policy: one pass over the grid in the order S
 * ascending, I ascending, which reaches every next state before the state
 * itself.  The expectation over the new infections takes its binomial
 * probabilities from one dbinom() per state and neighbour ratios; the
 * columns run on up to `threads` threads (at least 50 columns to each), and
 * the results do not depend on their number.  With cut_tails, a tail is left out only once no further
 * term could change the double sum.  No random number is drawn.  Needs N
 * with a 32-bit grid and exact_pass_defined(params).  Interrupted, it frees
 * what it holds and the grids hold no meaningful values. */
Outcome exact_policy(int N, const double *params, int threads, ExactGrids grids,
                     bool cut_tails);

/* The decision model's C faces tell how they ended in a count that is
 * otherwise at least 0: -1 when no grid could be laid out or allocated, -2
 * when the user interrupted. */
inline int negative_code(Outcome outcome)
{
    return outcome == Outcome::interrupted ? -2 : -1;
}

inline Outcome outcome_of_count(int count)
{
    return count == -2 ? Outcome::interrupted : count < 0 ? Outcome::no_memory : Outcome::done;
}

#endif
