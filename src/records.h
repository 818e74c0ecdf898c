/*
 * The chain's solvers and the simulator with the model and the start as
 * records, for other packages (inst/include/tivra.h): each hands the
 * record to the routine of loose numbers it stands beside, so that both
 * give the same bits.
 */
#ifndef TIVRA_RECORDS_FACES_H
#define TIVRA_RECORDS_FACES_H

#include "../inst/include/tivra_records.h"

extern "C" {

int ChainPolicyRecord(int N, const tivra_model_record *model, int max_vac, int threads,
                      int truncate, double *value, int *number, double *fraction);

int ExactRuleGridRecord(const tivra_start_record *start, const tivra_model_record *model,
                        const double *vac_fracs, int n_fracs, const int *stop_threshs,
                        int n_threshs, int threads, int truncate, double *mean_cost);

int ExactCountPolicyRecord(const tivra_start_record *start, const tivra_model_record *model,
                           const int *number, int threads, int truncate, double *mean_cost);

int ChainActionCostsRecord(int N, const tivra_model_record *model, const double *value, int S,
                           const int *infected, int n_infected, int max_vac, int threads,
                           int truncate, double *cost);

void SimulateEpidemicRecord(int *S, int *I, int *recoveries, int *deaths, int *vaccinations,
                            double *cost, int T, const tivra_model_record *model,
                            double vac_frac, int stop_thresh, int start_time);
}

#endif
