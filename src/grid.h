/*
 * The states (I, S) of a population bound N, I + S <= N, laid out as R
 * lays out an (N+1) x (N+1) matrix with rows I and columns S: state (I, S)
 * at S (N+1) + I, so that a column S is contiguous over I.  Every engine
 * and the glue index their state matrices through it, so there is one
 * layout.  A grid with a latent class gives its states the same three
 * members: side, at() and for_each_state().  Internal to the package.
 */
#ifndef TIVRA_GRID_H
#define TIVRA_GRID_H

#include <cstddef>

namespace tivra {

using Index = std::ptrdiff_t;

struct StateGrid {
    int N;
    Index side;

    explicit StateGrid(int bound) : N(bound), side(static_cast<Index>(bound) + 1) {}

    Index cells() const { return side * side; }
    Index at(int I, int S) const { return static_cast<Index>(S) * side + I; }
    // Where the column S starts; state (I, S) is I further on.
    Index column(int S) const { return static_cast<Index>(S) * side; }
    // Moving one infected into a susceptible's place: the state (I + 1,
    // S - 1) sits this far from (I, S).
    Index diagonal_step() const { return 1 - side; }

    // f(I, S) for every state, S ascending and within a column I ascending,
    // the order in which the backward pass finishes them.
    template <typename F>
    void for_each_state(F f) const
    {
        for (int S = 0; S <= N; S++)
            for (int I = 0; I <= N - S; I++)
                f(I, S);
    }
};

// Scales a law over the (I, S) grid, columns 0..columns-1 each held in
// the rows rows[S].lo..rows[S].hi (empty when lo > hi), by 1 / mass,
// drops the states left below `floor` and trims each column's rows to
// those that still hold mass.
template <typename Rows>
void scale_columns(double *law, const StateGrid &grid, int columns, Rows *rows, double mass,
                   double floor)
{
    for (int S = 0; S < columns; S++) {
        Rows &r = rows[S];
        double *column = law + grid.column(S);
        for (int I = r.lo; I <= r.hi; I++) {
            column[I] /= mass;
            if (column[I] < floor)
                column[I] = 0.0;
        }
        while (r.lo <= r.hi && column[r.lo] == 0.0)
            r.lo++;
        while (r.hi >= r.lo && column[r.hi] == 0.0)
            r.hi--;
    }
}

// The states (S, E, I) of the chain with a latent class, S + E + I <= N,
// laid out as R lays out an (N+1) x (N+1) x (N+1) array with dimensions
// [I, S, E]: a row (S, E) is contiguous over I, and the slice E = 0 has the
// layout of the (I, S) grid.
struct LatentGrid {
    int N;
    Index side;

    explicit LatentGrid(int bound) : N(bound), side(static_cast<Index>(bound) + 1) {}

    Index cells() const { return side * side * side; }
    Index at(int I, int S, int E) const { return (static_cast<Index>(E) * side + S) * side + I; }
    // The place of the state (I, E) among the (N+1)^2 of one slab S.
    Index in_slab(int I, int E) const { return static_cast<Index>(E) * side + I; }
    // An onset moves an exposed into an infected's place: the state (I + 1,
    // S, E - 1) sits this far from (I, S, E).
    Index onset_step() const { return 1 - side * side; }

    // f(I, S, E) for every state, S ascending, then E, then I, the order in
    // which the backward pass finishes them.
    template <typename F>
    void for_each_state(F f) const
    {
        for (int S = 0; S <= N; S++)
            for (int E = 0; E <= N - S; E++)
                for (int I = 0; I <= N - S - E; I++)
                    f(I, S, E);
    }
};

} // namespace tivra

#endif
