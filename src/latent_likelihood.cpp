/*
 * The forward algorithm of onset counts over the hidden grid of (I, S).
 * A step first spreads each state's mass over its new infections n, which
 * keeps I and takes the susceptibles to S - u - n, then over its exits e,
 * which keeps S and takes the infecteds to I - e + m.  The first half sums
 * each row I on one thread and the second each column S, their sources in
 * a fixed order, so the bits do not depend on the number of threads.
 */
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "binomial.h"
#include "chain_kernel.h"
#include "forward_filter.h"
#include "grid.h"
#include "host.h"
#include "latent_likelihood.h"
#include "likelihood.h"
#include "model.h"
#include "observation.h"
#include "outcome.h"
#include "team.h"

namespace {

using tivra::Buffer;
using tivra::Model;
using tivra::Window;

class OnsetForward {
public:
    // With trans_rates, step j infects at trans_rates[j].
    OnsetForward(int steps, const int *onsets, const int *deaths, const int *vaccinations,
                 int S0, int E0, int I0, const Model &model, bool cut, int threads,
                 const double *trans_rates = nullptr)
        : model_(model), trans_rates_(trans_rates), steps_(steps), onsets_({onsets}, model),
          deaths_({deaths}, model), vaccinations_(vaccinations), S0_(S0), top_(S0 + E0 + I0),
          grid_(S0 + E0 + I0), side_(grid_.side), columns_(static_cast<std::size_t>(S0) + 1),
          latent_left_(S0 + E0),
          cuts_(cut ? tivra::onset_cuts : tivra::CutPolicy{0.0, 0.0, 0.0, 0.0}),
          threads_(tivra::thread_count(threads)), binomial_(S0 + E0 + I0), p_inf_(side_),
          current_(side_ * columns_, 0.0), middle_(side_ * columns_, 0.0),
          next_(side_ * columns_, 0.0), rows_(columns_, tivra::no_rows()),
          next_rows_(columns_, tivra::no_rows()), column_mass_(columns_),
          onset_factor_(columns_), death_factor_(side_), exit_at_(side_), exit_window_(side_)
    {
        for (int i = 0; i <= top_; i++)
            p_inf_[i] = model.infection_prob_accurate(i);
        p_exit_ = model.exit_prob_accurate();
        // The laws of the exits for every I, cut and whole.
        std::size_t at = 0;
        exits_.resize(side_ * (side_ + 1) / 2);
        exits_whole_.resize(exits_.size());
        for (int i = 0; i <= top_; i++) {
            exit_at_[i] = at;
            std::fill(exits_whole_.begin() + at, exits_whole_.begin() + at + i + 1, 0.0);
            std::fill(exits_.begin() + at, exits_.begin() + at + i + 1, 0.0);
            exit_window_[i] = tivra::binomial_window(i, p_exit_, cut, exits_.data() + at);
            tivra::binomial_window(i, p_exit_, false, exits_whole_.data() + at);
            at += static_cast<std::size_t>(i) + 1;
        }
        current_[cell(I0, S0)] = 1.0;
        rows_[S0] = {I0, I0};
    }

    // Runs every step; false when interrupted.  `impossible` receives the
    // step (from 1) whose counts have probability 0, 0 when none has.
    bool run(double *loglik, double *joint, double *predictive, int *impossible)
    {
        tivra::Stop stop;
        double total = 0.0;
        int last = steps_;
        const bool done = tivra::forward_steps(
            steps_,
            [&](int j, double &mass) {
                tivra::infection_probs_at(j, model_, trans_rates_, top_, p_inf_);
                if (predictive)
                    predict(j, predictive + static_cast<std::size_t>(j) * 3 * side_);
                double onset_mass = 0.0;
                if (!move(j, cuts_.cuts(), stop, mass, onset_mass))
                    return false;
                if (cuts_.cuts() && deaths_.count(j) >= 0 && mass < cuts_.rerun * onset_mass)
                    return move(j, false, stop, mass, onset_mass);
                return true;
            },
            [&](int j, double mass) {
                normalise(mass);
                latent_left_ -= vaccinations_[j] + onsets_.count(j);
            },
            total, last, impossible);
        if (!done)
            return false;
        *loglik = total;
        tivra::hand_back_law(total, current_, joint, predictive, last, steps_, side_);
        return true;
    }

private:
    Model model_;
    const double *trans_rates_;

    std::size_t cell(int I, int S) const { return static_cast<std::size_t>(grid_.at(I, S)); }

    // Step j: the onsets' factor of each column, then the infections row
    // by row, then the exits (and the deaths' factor) column by column.
    // `onset_mass` receives the probability of the onsets alone.
    bool move(int j, bool cut, tivra::Stop &stop, double &mass, double &onset_mass)
    {
        const int m = onsets_.count(j), u = vaccinations_[j];
        const int dead = deaths_.count(j);
        std::size_t states = 0;
        int lo_row = top_ + 1, hi_row = -1;
        onset_mass = 0.0;
        for (int s = 0; s <= S0_; s++) {
            const Window r = rows_[s];
            const int exposed = latent_left_ - s;
            onset_factor_[s] = 0.0;
            if (r.lo > r.hi || s < u || exposed < m)
                continue;
            onset_factor_[s] = onsets_.weight(m, exposed);
            for (int I = r.lo; I <= r.hi; I++)
                onset_mass += current_[cell(I, s)] * onset_factor_[s];
            states += static_cast<std::size_t>(r.hi - r.lo + 1);
            lo_row = std::min(lo_row, r.lo);
            hi_row = std::max(hi_row, r.hi);
        }
        if (dead >= 0)
            deaths_.given_exits(dead, top_, death_factor_.data());
        team_ = tivra::team_for_states(threads_, rows_);
        std::vector<Buffer> laws(team_, Buffer(side_));
        const int rows = hi_row >= lo_row ? hi_row - lo_row + 1 : 0;
        if (!tivra::share_in_rounds(
                team_, rows,
                [&](int item, int thread) {
                    return infect_row(lo_row + item, u, cut, laws[thread].data());
                },
                stop))
            return false;
        const int targets = S0_ - u + 1 > 0 ? S0_ - u + 1 : 0;
        if (!tivra::share_in_rounds(
                team_, static_cast<int>(columns_),
                [&](int S, int) {
                    return S < targets ? exit_column(S, lo_row, hi_row, m, dead >= 0, cut)
                                       : clear_column(S);
                },
                stop))
            return false;
        mass = 0.0;
        for (std::size_t S = 0; S < columns_; S++)
            mass += column_mass_[S];
        return true;
    }

    // Row I of the middle grid, its sources the states (I, s) in ascending s.
    double infect_row(int I, int u, bool cut, double *law)
    {
        for (std::size_t S = 0; S < columns_; S++)
            middle_[cell(I, static_cast<int>(S))] = 0.0;
        double work = static_cast<double>(columns_);
        for (int s = u; s <= S0_; s++) {
            const Window r = rows_[s];
            if (I < r.lo || I > r.hi)
                continue;
            const double a = current_[cell(I, s)] * onset_factor_[s];
            if (a == 0.0)
                continue;
            const int trials = s - u;
            const Window w = binomial_.terms(trials, p_inf_[I], cut ? cuts_.tail : 0.0, law);
            for (int n = w.lo; n <= w.hi; n++)
                middle_[cell(I, trials - n)] += a * law[n];
            work += w.hi - w.lo + 1.0;
        }
        return work;
    }

    // Column S of the next grid, its sources the middle states (i, S) in
    // ascending i; the I left with no mass are trimmed.
    double exit_column(int S, int lo_row, int hi_row, int m, bool seen_dead, bool cut)
    {
        double *to = next_.data() + cell(0, S);
        std::fill(to, to + side_, 0.0);
        const double *from = middle_.data() + cell(0, S);
        double work = static_cast<double>(side_);
        for (int i = lo_row; i <= hi_row; i++) {
            const double a = from[i];
            if (a == 0.0)
                continue;
            const double *exits = (cut ? exits_ : exits_whole_).data() + exit_at_[i];
            const Window w = cut ? exit_window_[i] : Window{0, i};
            double *into = to + i + m;
            if (seen_dead) {
                for (int e = w.lo; e <= w.hi; e++)
                    into[-e] += a * exits[e] * death_factor_[e];
            } else {
                for (int e = w.lo; e <= w.hi; e++)
                    into[-e] += a * exits[e];
            }
            work += w.hi - w.lo + 1.0;
        }
        double total = 0.0;
        int lo = top_ + 1, hi = -1;
        for (int I = 0; I <= top_; I++) {
            if (to[I] == 0.0)
                continue;
            total += to[I];
            lo = std::min(lo, I);
            hi = I;
        }
        column_mass_[S] = total;
        next_rows_[S] = lo <= hi ? Window{lo, hi} : tivra::no_rows();
        return work;
    }

    // A column that too many vaccinations leave unreachable.
    double clear_column(int S)
    {
        std::fill(next_.begin() + cell(0, S), next_.begin() + cell(0, S) + side_, 0.0);
        column_mass_[S] = 0.0;
        next_rows_[S] = tivra::no_rows();
        return 1.0;
    }

    // Scales the next law to mass 1; with cuts, drops the states left below
    // the policy's share of it.
    void normalise(double mass)
    {
        tivra::scale_columns(next_.data(), grid_, static_cast<int>(columns_), next_rows_.data(),
                             mass, cuts_.dropped);
        current_.swap(next_);
        rows_.swap(next_rows_);
    }

    // The one-step-ahead laws of step j's onsets, Bin(E, p_onset) given the
    // state, and deaths, Bin(I, p_exit q_death), over the states the step's
    // vaccinations leave possible.
    void predict(int j, double *law)
    {
        std::fill(law, law + 3 * side_, 0.0);
        double *onset = law, *dead = law + 2 * side_;
        const int u = vaccinations_[j];
        Buffer row(side_), margin(side_, 0.0);
        double feasible = 0.0;
        for (int s = u; s <= S0_; s++) {
            const Window r = rows_[s];
            double column = 0.0;
            for (int I = r.lo; I <= r.hi; I++) {
                margin[I] += current_[cell(I, s)];
                column += current_[cell(I, s)];
            }
            if (column == 0.0)
                continue;
            feasible += column;
            const int exposed = latent_left_ - s;
            const Window w = onsets_.law(exposed, row.data());
            for (int k = w.lo; k <= w.hi; k++)
                onset[k] += column * row[k];
        }
        if (deaths_.count(j) >= 0)
            deaths_.add_margin_by_r(margin, top_, row.data(), dead);
        for (std::size_t k = 0; k < side_; k++) {
            onset[k] /= feasible;
            dead[k] /= feasible;
        }
    }

    int steps_;
    tivra::OnsetCounts onsets_;
    tivra::DeathCounts deaths_;
    const int *vaccinations_;
    int S0_, top_;
    tivra::StateGrid grid_;
    std::size_t side_, columns_;
    // S + E before the step: the susceptibles and exposed not yet
    // vaccinated or ill.
    int latent_left_;
    tivra::CutPolicy cuts_;
    int threads_, team_ = 1;
    double p_exit_ = 0.0;
    // Its 1 / n table spares the laws of the infections a division a term.
    tivra::Binomial binomial_;
    Buffer p_inf_, current_, middle_, next_;
    std::vector<Window> rows_, next_rows_;
    Buffer column_mass_, onset_factor_, death_factor_;
    std::vector<std::size_t> exit_at_;
    std::vector<Window> exit_window_;
    Buffer exits_, exits_whole_;
};

} // namespace

extern "C" int LatentForwardLoglik(int steps, const int *onsets, const int *deaths,
                                   const int *vaccinations, int S0, int E0, int I0,
                                   double trans_rate, double dispersion, double recov_rate,
                                   double death_rate, double latent_rate, int cut, int threads,
                                   double *loglik, double *joint, double *predictive,
                                   int *impossible)
{
    return LatentForwardLoglikByStep(steps, onsets, deaths, vaccinations, S0, E0, I0,
                                     trans_rate, nullptr, dispersion, recov_rate, death_rate,
                                     latent_rate, cut, threads, loglik, joint, predictive,
                                     impossible);
}

extern "C" int LatentForwardLoglikByStep(int steps, const int *onsets, const int *deaths,
                                         const int *vaccinations, int S0, int E0, int I0,
                                         double trans_rate, const double *trans_rates,
                                         double dispersion, double recov_rate,
                                         double death_rate, double latent_rate, int cut,
                                         int threads, double *loglik, double *joint,
                                         double *predictive, int *impossible)
{
    *impossible = 0;
    return outcome_code(guarded([&]() {
        Model model{trans_rate, dispersion, recov_rate, death_rate, 0.0, 0.0, 0.0};
        model.latent_rate = latent_rate;
        OnsetForward forward(steps, onsets, deaths, vaccinations, S0, E0, I0, model, cut != 0,
                             threads, trans_rates);
        return forward.run(loglik, joint, predictive, impossible) ? Outcome::done
                                                                  : Outcome::interrupted;
    }));
}
