/*
 * The chain's recursion as a plain C loop, the floor the package's pass is
 * measured against: every binomial term from dbinom(), every sum over its
 * whole support, one thread.  Column-major (I, S) matrices as in the core.
 */
#include <math.h>
#include <stdlib.h>

#include <R.h>
#include <Rinternals.h>
#include <Rmath.h>

SEXP chain_floor(SEXP N_, SEXP model)
{
    const int N = asInteger(N_);
    const double *m = REAL(model);
    const double trans_rate = m[0], dispersion = m[1], recov_rate = m[2], death_rate = m[3];
    const double vac_cost = m[4], death_cost = m[5], inf_cost = m[6];
    const double p_exit = 1.0 - exp(-(recov_rate + death_rate));
    const double share = death_rate / (recov_rate + death_rate);
    const long side = N + 1;
    SEXP out = PROTECT(allocMatrix(REALSXP, side, side));
    double *V = REAL(out);
    double *Q = (double *) R_alloc(side * side, sizeof(double));
    for (int S = 0; S <= N; S++) {
        V[S * side] = 0.0;
        Q[S * side] = 0.0;
        for (int I = 1; I <= N - S; I++) {
            const double p = 1.0 - exp(dispersion * log(dispersion / (trans_rate * I + dispersion)));
            double rest = 0.0, stay = 0.0;
            for (int n = 0; n <= S; n++) {
                for (int e = 0; e <= I; e++) {
                    const double w = dbinom(n, S, p, 0) * dbinom(e, I, p_exit, 0);
                    if (n == 0 && e == 0)
                        stay = w;
                    else
                        rest += w * V[(S - n) * side + I - e + n];
                }
            }
            const double deaths = I * p_exit * share;
            const double base = inf_cost * (I - deaths) + death_cost * deaths;
            double best = (base + rest) / (1.0 - stay);
            for (int u = 1; u <= S; u++) {
                const double cost = base + vac_cost * u + Q[(S - u) * side + I];
                if (cost < best)
                    best = cost;
            }
            V[S * side + I] = best;
            Q[S * side + I] = rest + stay * best;
        }
    }
    UNPROTECT(1);
    return out;
}
