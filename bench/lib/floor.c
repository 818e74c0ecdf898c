/*
 * Floors for the benchmarks: the same rbinom() calls, with the same
 * arguments in the same order, as optimal_policy() and evaluate_policies()
 * make, and nothing else.  The arguments that depend only on the state are
 * tabulated before the clock starts.  Each routine returns the seconds its
 * draws took.
 */
#include <math.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>
#include <fcntl.h>

#include <R.h>
#include <Rinternals.h>
#include <Rmath.h>

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + 1e-9 * ts.tv_nsec;
}

/* The calls of the starting-value pass (unless `vstart`) and of `sweeps`
 * sweeps of m samples on the grid of N. */
SEXP floor_policy(SEXP N_, SEXP trans_rate_, SEXP dispersion_, SEXP m_, SEXP sweeps_,
                  SEXP vstart_)
{
    const int N = asInteger(N_), m = asInteger(m_), sweeps = asInteger(sweeps_);
    const double b = asReal(trans_rate_), k = asReal(dispersion_);
    const int vstart = asLogical(vstart_);
    double *p = (double *) R_alloc(N + 1, sizeof(double));
    int *n = (int *) R_alloc((size_t) (N + 1) * 101, sizeof(int));
    for (int I = 0; I <= N; I++)
        p[I] = 1.0 - pow(k / ((I * b) + k), k);
    for (int S = 0; S <= N; S++)
        for (int a = 0; a <= 100; a++)
            n[S * 101 + a] = (int) floor(S * (1.0 - a / 100.0));

    double sum = 0.0;
    GetRNGstate();
    const double start = now();
    if (!vstart)
        for (int S = 0; S < N; S++)
            for (int I = 1; I <= N - S; I++)
                for (int j = 0; j < m; j++)
                    sum += rbinom(S, p[I]);
    for (int sweep = 0; sweep < sweeps; sweep++)
        for (int S = 0; S < N; S++)
            for (int I = 1; I <= N - S; I++)
                for (int a = 0; a <= 100; a++) {
                    const double trials = n[S * 101 + a], prob = p[I];
                    for (int j = 0; j < m; j++)
                        sum += rbinom(trials, prob);
                }
    const double elapsed = now() - start;
    PutRNGstate();
    if (sum < 0)
        Rprintf("impossible\n");
    return ScalarReal(elapsed);
}

/* The calls of an unconditional grid: three a step, from the state the
 * draws themselves lead to.  With `bracket`, each simulation also stores and
 * fetches the generator state, as the package's simulator must. */
SEXP floor_grid(SEXP S0_, SEXP I0_, SEXP T_, SEXP trans_rate_, SEXP dispersion_,
                SEXP recov_rate_, SEXP death_rate_, SEXP mc_reps_, SEXP vac_fracs_,
                SEXP stop_threshs_, SEXP start_time_, SEXP bracket_)
{
    const int bracket = asLogical(bracket_);
    const int S0 = asInteger(S0_), I0 = asInteger(I0_), T = asInteger(T_);
    const int mc_reps = asInteger(mc_reps_), start_time = asInteger(start_time_);
    const double b = asReal(trans_rate_), k = asReal(dispersion_);
    const double recov = asReal(recov_rate_), death = asReal(death_rate_);
    const int n_fracs = LENGTH(vac_fracs_), n_threshs = LENGTH(stop_threshs_);
    const double *fracs = REAL(vac_fracs_);
    const int *threshs = INTEGER(stop_threshs_);

    const double p_exit = 1.0 - exp(-(recov + death));
    const double q_recov = recov / (recov + death);
    const int most = S0 + I0;
    double *p_inf = (double *) R_alloc(most + 1, sizeof(double));
    for (int i = 0; i <= most; i++)
        p_inf[i] = 1.0 - exp(k * log(k / (b * i + k)));

    long total = 0;
    GetRNGstate();
    const double start = now();
    for (int f = 0; f < n_fracs; f++)
        for (int t = 0; t < n_threshs; t++) {
            if ((f == 0 && t > 0) || (f > 0 && S0 < threshs[t]))
                continue;
            for (int rep = 0; rep < mc_reps; rep++) {
                int s = S0, i = I0;
                for (int j = 1; j < T; j++) {
                    const int e = (int) rbinom(i, p_exit);
                    total += (int) rbinom(e, q_recov);
                    int u = 0;
                    if (j >= start_time && s > threshs[t])
                        u = (int) ceil(s * fracs[f]);
                    const int n = (int) rbinom(s - u, p_inf[i]);
                    s = s - u - n;
                    i = i + n - e;
                }
                if (bracket) {
                    PutRNGstate();
                    GetRNGstate();
                }
            }
        }
    const double elapsed = now() - start;
    PutRNGstate();
    if (total < 0)
        Rprintf("impossible\n");
    return ScalarReal(elapsed);
}

/* The package prints its progress with printf; the benchmarks silence it. */
static int saved_stdout = -1;

SEXP quiet_stdout(SEXP on)
{
    fflush(stdout);
    if (asLogical(on) && saved_stdout < 0) {
        saved_stdout = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    } else if (!asLogical(on) && saved_stdout >= 0) {
        dup2(saved_stdout, 1);
        close(saved_stdout);
        saved_stdout = -1;
    }
    return R_NilValue;
}
