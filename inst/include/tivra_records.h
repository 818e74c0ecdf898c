/*
 * The records that tivra's compiled core and other packages' C share.
 * tivra.h includes this header and the core declares its routines with
 * these same types, so that each record has one definition.
 */
#ifndef TIVRA_RECORDS_H
#define TIVRA_RECORDS_H

/* One decision step: the action vac (percent of S vaccinated), the state
 * and the model's rates and costs. */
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

/* The simulated chain's model by name: what the routines that take a
 * `const double *model` read as seven numbers in this order.  dispersion =
 * +Inf means Poisson contacts, recov_rate = +Inf (with a finite death_rate)
 * that every infected leaves after one step and recovers. */
typedef struct {
    double trans_rate;
    double dispersion;
    double recov_rate;
    double death_rate;
    double vac_cost;
    double death_cost;
    double inf_cost;
} tivra_model_record;

/* Where an evaluation starts and how long it runs: T < 0 runs each
 * epidemic to its end; conditional nonzero conditions on take-off by
 * start_time. */
typedef struct {
    int S0;
    int I0;
    int T;
    int start_time;
    int conditional;
} tivra_start_record;

#endif
