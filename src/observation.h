/*
 * What is observed of an epidemic, one part per kind of count.  Each part
 * holds its series (a null series, or a count of -1, is a day not
 * observed: the state moves and the day adds no factor) and answers two
 * questions of a forward filter: its one-step weight, what the day's count
 * makes of a step's transition, written into the slot of the step it acts
 * on (the law of the new infections, the fate of the infecteds, the
 * infecteds after the step), and its predictive law, the law of the day's
 * count given the counts before, from the prediction the filter hands it.
 * The filter's step is written once over the slots, so a new kind of count
 * is one new part.  Internal to the package.
 */
#ifndef TIVRA_OBSERVATION_H
#define TIVRA_OBSERVATION_H

#include <algorithm>
#include <cstddef>
#include <vector>

#include "binomial.h"
#include "model.h"

namespace tivra {

constexpr int not_observed = -1;

// A series of counts, one a day.
struct Series {
    const int *counts = nullptr;

    int on(int day) const { return counts ? counts[day] : not_observed; }
};

// The step from a state with I infecteds and m unvaccinated susceptibles
// draws k new infections, Bin(m, p_inf(I)), and sends each infected one of
// three ways: it dies, recovers or stays.  What a day's counts make of it:
struct StepWeights {
    // The new infections.  A reported count x of them, each reported with
    // probability `reporting`, weighs the state by Bin(x; m, p reporting)
    // and leaves the unreported k - x a binomial of their own,
    // Bin(m - x, unreported(p)): Bin(k; m, p) Bin(x; k, r) is Bin(x; m, p
    // r) Bin(k - x; m - x, p (1 - r) / (1 - p r)).
    struct Infections {
        int reported = not_observed;
        double reporting = 1.0;

        int least() const { return std::max(reported, 0); }
        double unreported(double p) const
        {
            const double missed = p * (1.0 - reporting);
            return reported < 0 ? p : p >= 1.0 ? 1.0 : missed / ((1.0 - p) + missed);
        }
        double weight(int m, double p) const { return Binomial::by_r(reported, m, p * reporting); }
    } infections;

    // The infecteds: `known` of them left by a counted way, with the chance
    // weight[I] of the counts given I; the other I - known each stay with
    // probability `stay` (given that they did not leave a counted way).
    struct Fate {
        enum Way { dies = 0, recovers = 1 };

        int known = not_observed;
        double stay = 1.0;
        std::vector<double> weight;
        bool counted[2] = {false, false};

        bool seen() const { return known >= 0; }

        // x infecteds left by `way`, each infected's chances `chance` (to
        // die, to recover) and `stays`: given the counts before, the I -
        // known still open give x with probability Bin(x; I - known,
        // chance[way] / open), open the chance of the ways not yet counted
        // (1 when none is), and the rest stay with probability stays over
        // what is left open.
        void count(Way way, int x, int top, const double (&chance)[2], double stays)
        {
            double share = chance[way];
            if (seen()) {
                double open = stays;
                for (int w = 0; w < 2; w++)
                    open += counted[w] ? 0.0 : chance[w];
                share /= open;
            } else {
                known = 0;
                weight.assign(static_cast<std::size_t>(top) + 1, 1.0);
            }
            for (int i = 0; i <= top; i++)
                weight[i] = i - known < x ? 0.0 : weight[i] * Binomial::by_r(x, i - known, share);
            known += x;
            counted[way] = true;
            double left = stays;
            for (int w = 0; w < 2; w++)
                left += counted[w] ? 0.0 : chance[w];
            // With no exits nobody leaves, rather than 0 / 0.
            stay = left > 0.0 ? stays / left : 0.0;
        }
    } fate;

    // The infecteds after the step: a factor of each in lo..hi, and 0
    // outside, when `seen`.
    struct After {
        bool seen = false;
        int lo = 0, hi = 0;
        std::vector<double> factor;
    } after;
};

// What a filter knows when a part weighs a day: the support of I, the law
// it uses and whether this pass of the step cuts.
struct StepContext {
    int top;
    const Binomial &binomial;
    const CutPolicy &cut;
    // The per-infected chances of a step with no counts: exp(-exit_rate)
    // to stay, and those to die and to recover, exits thinned.
    double stay;
    double leave[2];
};

// The prediction a part's predictive law is mixed over: the law of the
// states before the step (handed a state at a time), or the law of I
// before it among the states its vaccinations leave possible, or the law
// of I after it (each over 0..top, and mass_after the total to divide the
// last by).
struct Prediction {
    int top;
    const Binomial &binomial;
    const std::vector<double> &p_inf;
    const std::vector<double> *margin_before = nullptr;
    const std::vector<double> *margin_after = nullptr;
    double mass_after = 1.0;
};

// Adds to law the law of Bin(I, p) with I drawn from margin[0..top] /
// mass.
inline void mix_binomials(const Binomial &binomial, const std::vector<double> &margin, int top,
                          double mass, double p, double *row, double *law)
{
    for (int I = 0; I <= top; I++) {
        if (margin[I] == 0.0)
            continue;
        binomial.whole_law(I, p, row);
        for (int k = 0; k <= I; k++)
            law[k] += margin[I] / mass * row[k];
    }
}

class Observation {
public:
    enum class Needs { states_before, infecteds_before, infecteds_after };

    virtual ~Observation() = default;
    virtual int count(int day) const = 0;
    virtual Needs needs() const = 0;
    // The day's count `x` (observed) into its slot of the step.
    virtual void weigh(int x, const StepContext &step, StepWeights &weights) const = 0;
    // For states_before: adds the law of the count given the state (I, S)
    // of mass `mass`, m = S - u, to law, row a scratch of the support.
    virtual void add_state(const Prediction &, int, int, double, double *, double *) const {}
    // For the others: adds the law of the count mixed over the margin.
    virtual void add_margin(const Prediction &, double *, double *) const {}
};

// New cases, each new infection reported with probability `reporting`.
class ReportedCases : public Observation {
public:
    ReportedCases(Series series, double reporting) : series_(series), reporting_(reporting) {}

    int count(int day) const override { return series_.on(day); }
    Needs needs() const override { return Needs::states_before; }
    void weigh(int x, const StepContext &, StepWeights &weights) const override
    {
        weights.infections.reported = x;
        weights.infections.reporting = reporting_;
    }
    void add_state(const Prediction &p, int I, int m, double mass, double *row,
                   double *law) const override
    {
        p.binomial.whole_law(m, p.p_inf[I] * reporting_, row);
        for (int k = 0; k <= m; k++)
            law[k] += mass * row[k];
    }

private:
    Series series_;
    double reporting_;
};

// Counts of the ill, each infected after the step seen with probability
// `reporting`.
class IllCounts : public Observation {
public:
    IllCounts(Series series, double reporting) : series_(series), reporting_(reporting) {}

    int count(int day) const override { return series_.on(day); }
    Needs needs() const override { return Needs::infecteds_after; }
    // From the count up, cut where the factor falls below the policy's
    // share of its largest, as the laws' tails are.
    void weigh(int ill, const StepContext &step, StepWeights &weights) const override
    {
        StepWeights::After &a = weights.after;
        a.factor.assign(static_cast<std::size_t>(step.top) + 1, 0.0);
        for (int I = ill; I <= step.top; I++)
            a.factor[I] = step.binomial.by_table(ill, I, reporting_);
        a.seen = true;
        a.lo = ill;
        a.hi = step.top;
        const double largest = *std::max_element(a.factor.begin(), a.factor.end());
        while (a.hi > a.lo &&
               (a.factor[a.hi] == 0.0 ||
                (step.cut.cuts() && a.factor[a.hi] < step.cut.factor_tail * largest)))
            a.hi--;
    }
    void add_margin(const Prediction &p, double *row, double *law) const override
    {
        mix_binomials(p.binomial, *p.margin_after, p.top, p.mass_after, reporting_, row, law);
    }

private:
    Series series_;
    double reporting_;
};

// New deaths, counted in full: each infected dies in a step with
// probability exit_prob q_death.
class DeathCounts : public Observation {
public:
    DeathCounts(Series series, const Model &model)
        : series_(series), p_exit_(model.exit_prob_accurate()),
          // With no exits nobody dies, rather than 0 / 0.
          q_death_(model.exit_rate() > 0.0 ? model.death_share() : 0.0)
    {
    }

    int count(int day) const override { return series_.on(day); }
    Needs needs() const override { return Needs::infecteds_before; }
    void weigh(int dead, const StepContext &step, StepWeights &weights) const override
    {
        weights.fate.count(StepWeights::Fate::dies, dead, step.top, step.leave, step.stay);
    }
    // Over the margin before the step, which the filter divides by its mass
    // afterwards.
    void add_margin(const Prediction &p, double *row, double *law) const override
    {
        mix_binomials(p.binomial, *p.margin_before, p.top, 1.0, dies(), row, law);
    }

    // The same mixture with each term by R: the form of the pass of onsets.
    void add_margin_by_r(const std::vector<double> &margin, int top, double *row,
                         double *law) const
    {
        for (int I = 0; I <= top; I++) {
            if (margin[I] == 0.0)
                continue;
            const Window w = whole_law_by_r(I, dies(), row);
            for (int k = w.lo; k <= w.hi; k++)
                law[k] += margin[I] * row[k];
        }
    }

    // The count given the exits e of a step, Bin(d; e, q_death), for e =
    // 0..top, by R: the form of the pass of onsets.
    void given_exits(int dead, int top, double *factor) const
    {
        for (int e = 0; e <= top; e++)
            factor[e] = e < dead ? 0.0 : Binomial::by_r(dead, e, q_death_);
    }

    // Each infected's chance to die in a step.
    double dies() const { return p_exit_ * q_death_; }

private:
    Series series_;
    double p_exit_, q_death_;
};

// New recoveries, counted in full: each infected recovers in a step with
// probability exit_prob (1 - q_death); with deaths counted too, the two
// thin the infecteds one after the other.
class RecoveryCounts : public Observation {
public:
    RecoveryCounts(Series series, const Model &model)
        : series_(series),
          recovers_(model.exit_prob_accurate() *
                    (model.exit_rate() > 0.0 ? 1.0 - model.death_share() : 0.0))
    {
    }

    int count(int day) const override { return series_.on(day); }
    Needs needs() const override { return Needs::infecteds_before; }
    void weigh(int recovered, const StepContext &step, StepWeights &weights) const override
    {
        weights.fate.count(StepWeights::Fate::recovers, recovered, step.top, step.leave,
                           step.stay);
    }
    void add_margin(const Prediction &p, double *row, double *law) const override
    {
        mix_binomials(p.binomial, *p.margin_before, p.top, 1.0, recovers_, row, law);
    }

private:
    Series series_;
    double recovers_;
};

// Onsets, the exposed who turn infectious, counted in full: E exposed give
// m with probability Bin(m; E, onset_prob).
class OnsetCounts {
public:
    OnsetCounts(Series series, const Model &model)
        : series_(series), p_onset_(-std::expm1(-model.latent_rate))
    {
    }

    int count(int day) const { return series_.on(day); }
    double weight(int onsets, int exposed) const
    {
        return Binomial::by_r(onsets, exposed, p_onset_);
    }
    // The whole law of the onsets of E exposed into law.
    Window law(int exposed, double *law) const { return whole_law_by_r(exposed, p_onset_, law); }

private:
    Series series_;
    double p_onset_;
};

} // namespace tivra

#endif
