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
    bool given() const { return counts != nullptr; }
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
        int known = not_observed;
        double stay = 1.0;
        std::vector<double> weight;

        bool seen() const { return known >= 0; }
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
    // to stay, exits that die and that recover.
    double stay, dies, recovers;
};

// The prediction a part's predictive law is mixed over: the law of the
// states before the step (column S over its rows, the step's vaccinations
// u taken first), or the law of I before it among the states it can leave,
// or the law of I after it (each over 0..top, and `mass` the total to
// divide by).
struct Prediction {
    int top, u;
    const Binomial &binomial;
    const std::vector<double> &p_inf;
    const std::vector<double> *margin_before = nullptr;
    const std::vector<double> *margin_after = nullptr;
    double mass_after = 1.0;
};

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
        const std::vector<double> &margin = *p.margin_after;
        for (int I = 0; I <= p.top; I++) {
            if (margin[I] == 0.0)
                continue;
            p.binomial.whole_law(I, reporting_, row);
            for (int k = 0; k <= I; k++)
                law[k] += margin[I] / p.mass_after * row[k];
        }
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
    // d deaths thin the infecteds: I give d with probability Bin(d; I,
    // dies), and the other I - d stay with probability stay / (stay +
    // recovers), or recover.
    void weigh(int dead, const StepContext &step, StepWeights &weights) const override
    {
        StepWeights::Fate &f = weights.fate;
        f.known = dead;
        f.stay = step.stay + step.recovers > 0.0 ? step.stay / (step.stay + step.recovers) : 0.0;
        f.weight.assign(static_cast<std::size_t>(step.top) + 1, 0.0);
        for (int i = dead; i <= step.top; i++)
            f.weight[i] = Binomial::by_r(dead, i, step.dies);
    }
    void add_margin(const Prediction &p, double *row, double *law) const override
    {
        const std::vector<double> &margin = *p.margin_before;
        for (int I = 0; I <= p.top; I++) {
            if (margin[I] == 0.0)
                continue;
            p.binomial.whole_law(I, dies(), row);
            for (int k = 0; k <= I; k++)
                law[k] += margin[I] * row[k];
        }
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
