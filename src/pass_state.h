/*
 * What a backward pass does in one state, over the (I, S) grid or the
 * states (S, E, I) alike: the cheapest count to vaccinate by a sliding
 * minimum over the states with fewer susceptibles, the optimum and fixed
 * rules, the state's value and expected next value from its sums, the
 * solving of a state and the cost of one action under solved values, over
 * a space of state_space.h, whose step law gives the sums.  A pass only
 * sums and schedules; the choice and its arithmetic are these, so both
 * spaces get the same bits from the same expressions.  Internal to the
 * package.
 *
 * In both spaces the states that differ in S alone form a row, the state
 * with one susceptible fewer `step` cells before, so a row is read as
 * row[s * step].
 */
#ifndef TIVRA_PASS_STATE_H
#define TIVRA_PASS_STATE_H

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "chain_kernel.h"
#include "grid.h"

namespace tivra {

// The cheapest count u = 1..min(S, max_vac) to vaccinate in every row as
// S grows, each row's candidates s = S - u a sliding window.  The cost
// vac_cost u + Q(s) of a candidate ranks by its key Q(s) - vac_cost s,
// which does not depend on S, so a deque of the candidates no later one
// beats holds the cheapest at its front, at O(1) amortised a state.  Rounding
// can swap two candidates whose keys lie within the error of the cost
// expression, so a candidate is only dropped when it costs more by more
// than that error in every state it takes part in; the near ones wait in a
// list of their own, and the few that might still win are priced by the very
// expression of a scan over every u, the smallest u winning ties.  So value
// and count are those of the scan to the bit.  A row whose values get too
// large for the error bound is scanned in full.  Each row must be asked
// with S ascending, its candidates final by then; different rows may be
// asked from different threads.
class RowMinima {
public:
    // Row r holds the states S = 0..largest(r) (none when negative); no
    // count or S exceeds M.  With scan, every row is scanned in full: the
    // reference of the tests.
    template <typename Largest>
    RowMinima(Index rows, Largest largest, Index step, int M, int max_vac, double vac_cost,
              bool scan)
        : step_(step), M_(M), max_vac_(max_vac), a_(vac_cost), rows_(rows)
    {
        Index total = 0;
        for (Index r = 0; r < rows; r++) {
            rows_[r].scan = scan;
            rows_[r].at = total;
            rows_[r].cap = std::max(0, std::min(max_vac_, largest(r)));
            total += rows_[r].cap;
        }
        if (!scan) {
            queue_.resize(total);
            near_.resize(total);
        }
    }

    // The cheapest vaccinating choice of state S of row r, whose states'
    // Q are q[s * step]: infinity and count 0 when there is none.
    Choice find(Index r, const double *q, int S)
    {
        Choice best{std::numeric_limits<double>::infinity(), 0};
        const int most = std::min(S, max_vac_);
        if (most == 0)
            return best;
        Row &row = rows_[r];
        const int lowest = S - most;
        while (row.next < S && !row.scan)
            push(q, row, row.next++);
        if (row.scan) {
            for (int u = 1; u <= most; u++)
                offer(q, S, u, best);
            return best;
        }
        int *queue = queue_.data() + row.at;
        while (queue[row.head % row.cap] < lowest) {
            row.head++;
            row.size--;
        }
        const int f = queue[row.head % row.cap];
        const Entry front = entry(q, f);
        offer(q, S, S - f, best);
        // The deque's keys rise, so past the first that is beaten by more
        // than the largest error bound of the row all are.
        for (int k = 1; k < row.size; k++) {
            const int x = queue[(row.head + k) % row.cap];
            const Entry e = entry(q, x);
            if (e.key - front.key > row.largest + front.bound)
                break;
            if (!beaten(e, front))
                offer(q, S, S - x, best);
        }
        int *near = near_.data() + row.at;
        int kept = 0;
        for (int k = 0; k < row.near; k++) {
            const int x = near[k];
            if (x < lowest)
                continue;
            near[kept++] = x;
            const Entry e = entry(q, x);
            if (!beaten(e, front))
                offer(q, S, S - x, best);
        }
        row.near = kept;
        return best;
    }

private:
    struct Row {
        Index at = 0;
        int cap = 0;
        // The deque of candidates, s ascending and keys strictly rising, at
        // head.. in a ring of cap; the near list; the next s to enter.
        long long head = 0;
        int size = 0;
        int near = 0;
        int next = 0;
        double largest = 0.0;
        bool scan = false;
    };
    // The memory estimates of the R layer count 64 bytes a row.
    static_assert(sizeof(Row) <= 64, "a row of the sliding minimum outgrew its estimate");
    struct Entry {
        int s;
        double key;
        double bound;
    };

    // The key of candidate s and a bound on the rounding of its key and of
    // its cost at any u <= M, which keeps two keys further apart than their
    // bounds in the same order as the two costs.  Without a vaccination cost
    // both are Q(s) exactly.
    Entry entry(const double *q, int s) const
    {
        const double value = q[s * step_];
        if (a_ == 0.0)
            return {s, value, 0.0};
        return {s, value - a_ * s,
                0x1p-49 * (std::fabs(value) + std::fabs(a_) * M_) + 0x1p-1060};
    }

    // Whether x costs more than y in every state where both are candidates,
    // y the later (larger s) or the deque's front.
    bool beaten(const Entry &x, const Entry &y) const
    {
        if (a_ == 0.0)
            return x.key > y.key || (x.key == y.key && y.s > x.s);
        return x.key - y.key > x.bound + y.bound;
    }

    void push(const double *q, Row &row, int s)
    {
        const Entry y = entry(q, s);
        if (!(std::fabs(q[s * step_]) + std::fabs(a_) * M_ < 0x1p1000)) {
            row.scan = true;
            return;
        }
        row.largest = std::max(row.largest, y.bound);
        int *queue = queue_.data() + row.at;
        int *near = near_.data() + row.at;
        // Out of the window of state s + 1, so that deque and list fit in
        // cap with y.
        const int lowest = s + 1 - max_vac_;
        while (row.size > 0 && queue[row.head % row.cap] < lowest) {
            row.head++;
            row.size--;
        }
        // y outlives every earlier candidate, so what it beats is out for good.
        int kept = 0;
        for (int k = 0; k < row.near; k++)
            if (near[k] >= lowest && !beaten(entry(q, near[k]), y))
                near[kept++] = near[k];
        row.near = kept;
        while (row.size > 0) {
            const long long back = row.head + row.size - 1;
            const Entry x = entry(q, queue[back % row.cap]);
            if (x.key < y.key)
                break;
            row.size--;
            if (!beaten(x, y))
                near[row.near++] = x.s;
        }
        queue[(row.head + row.size) % row.cap] = s;
        row.size++;
    }

    // The scan's own step: cost expression, and the smallest u on ties.
    void offer(const double *q, int S, int u, Choice &best) const
    {
        const double cost = a_ * u + q[(S - u) * step_];
        if (cost < best.cost || (cost == best.cost && u < best.count)) {
            best.cost = cost;
            best.count = u;
        }
    }

    Index step_;
    int M_;
    int max_vac_;
    double a_;
    std::vector<Row> rows_;
    std::vector<int> queue_;
    std::vector<int> near_;
};

// The optimum: its cheapest vaccinating choice, which the pass compares
// with not vaccinating (count -1), written into number and, when given,
// fraction (number / S, 0 when S = 0).
struct Optimum {
    RowMinima *minima;
    int *number;
    double *fraction;

    bool chooses() const { return true; }
    Choice cheapest(Index row, const double *q, int S) const { return minima->find(row, q, S); }
    template <typename... State>
    int count(State...) const
    {
        return -1;
    }
    void record(Index cell, int S, int u) const
    {
        number[cell] = u;
        if (fraction)
            fraction[cell] = S > 0 ? static_cast<double>(u) / S : 0.0;
    }
};

// A rule that fixes the count in every state.
template <typename Count>
struct Fixed {
    Count vaccinated;

    bool chooses() const { return false; }
    Choice cheapest(Index, const double *, int) const { return {0.0, 0}; }
    template <typename... State>
    int count(State... state) const
    {
        return vaccinated(state...);
    }
    void record(Index, int, int) const {}
};

// Where a state of a pass sits: its cell, the distance back to the state
// with one susceptible fewer, and its S.
struct Place {
    Index cell;
    Index step;
    int S;

    Index fewer(int u) const { return cell - u * step; }
};

// The sums of a state from s unvaccinated susceptibles: rest over the
// states with fewer susceptibles, same over the finished states with as
// many, and self, the probability of the self-loop; same and self carry
// the probability of no infection.
struct Sums {
    double rest;
    double same;
    double self;
};

// A state where the epidemic is over: only a rule that still vaccinates
// costs anything.  u is the rule's count.
template <typename Rule>
void finish_over(double *V, double *Q, const Rule &rule, Place at, int u, double vac_cost)
{
    if (rule.chooses())
        u = 0;
    V[at.cell] = u > 0 ? vac_cost * u + V[at.fewer(u)] : 0.0;
    Q[at.cell] = V[at.cell];
    rule.record(at.cell, at.S, u);
}

// Any other state, its rows with fewer susceptibles final: the rule's
// count u (-1 for the optimum, whose cheapest vaccinating choice is best),
// the self-loop in the closed form x = (base + rest + same) / (1 - self),
// and Q, the expected value of the next state before any vaccination.
template <typename Rule>
void finish_state(double *V, double *Q, const Rule &rule, Place at, int u, double base,
                  double vac_cost, Sums t, Choice best)
{
    const double stay_value = (base + t.rest + t.same) / (1.0 - t.self);
    double value;
    decide(u, value, base, best, stay_value,
           [&](int k) { return base + vac_cost * k + Q[at.fewer(k)]; });
    V[at.cell] = value;
    Q[at.cell] = t.rest + t.same + t.self * value;
    rule.record(at.cell, at.S, u);
}

// The cost of vaccinating u now with the policy solved into V acting from
// then on, by the pass's own arithmetic in its own order, so that the
// cheapest action costs V to the bit; sums(s) gives the state's sums from s
// unvaccinated susceptibles.  Not vaccinating is the self-loop's closed
// form, as the pass has it.
template <typename SumsAt>
double action_cost(const double *V, Place at, int u, bool over, double base, double vac_cost,
                   SumsAt sums)
{
    if (over)
        return u > 0 ? vac_cost * u + V[at.fewer(u)] : 0.0;
    const Sums t = sums(at.S - u);
    if (u == 0)
        return (base + t.rest + t.same) / (1.0 - t.self);
    const double next = t.rest + t.same + t.self * V[at.fewer(u)];
    return base + (vac_cost * u + next);
}

// A state (I, S, E) of a backward pass over a space, its sums over the
// states with fewer susceptibles (rest), its probability of no infection
// (stay) and the rule's cheapest vaccinating choice given, the states
// with as many susceptibles that it reads finished: the rule's count, then
// the space's sums within the same S, closed as every pass closes a state.
template <typename Space, typename Rule>
void solve_state(const Space &sp, double *V, double *Q, const Rule &rule, int I, int S, int E,
                 double rest, double stay, Choice best)
{
    const Chain &c = sp.chain();
    const Place at{sp.at(I, S, E), sp.side(), S};
    if (sp.over(I, E)) {
        finish_over(V, Q, rule, at, rule.count(I, S, E), c.vac_cost);
        return;
    }
    finish_state(V, Q, rule, at, rule.count(I, S, E), c.base[I], c.vac_cost,
                 sp.closing(V, I, S, E, rest, stay), best);
}

// The cost of vaccinating u in state (I, S, E) of a space with the policy
// solved into V acting from then on; w holds the law of the infections.
template <typename Space>
double state_action_cost(const Space &sp, const double *V, int I, int S, int E, int u, double *w)
{
    const Chain &c = sp.chain();
    const Place at{sp.at(I, S, E), sp.side(), S};
    return action_cost(V, at, u, sp.over(I, E), c.base[I], c.vac_cost, [&](int s) {
        double stay = 0.0;
        const double rest = sp.later(V, I, s, E, w, stay);
        return sp.closing(V, I, s, E, rest, stay);
    });
}

} // namespace tivra

#endif
