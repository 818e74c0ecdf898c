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

#include "matrix.h"

extern "C" {

typedef struct {
    int vac;
    int S;
    int I;
    int N;
    double trans_rate;
    double dispersion;
    double death_rate;
    double recov_rate;
    double vac_death_prob;
    double inf_cost;
    double vac_cost;
    double death_cost;
} EpiStep;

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

/* The exact optimal policy: one pass over the grid with the expectation over
 * the new infections taken from binomial probabilities.  Optional outputs
 * may be null; status is 0 when done, -1 when no grid can be laid out. */
void exactvacpolicy(int *N, double *trans_rate, double *dispersion, double *death_rate,
                    double *recov_rate, double *vac_death_prob, double *inf_cost,
                    double *vac_cost, double *death_cost, double *Vout, double *fracout,
                    double *numout, int *status);

}

#endif
