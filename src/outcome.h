/*
 * How a core computation ended.  Routines with C linkage return it as an
 * int (0, 1, 2); the R glue turns it into the words the R layer reads.
 */
#ifndef TIVRA_OUTCOME_H
#define TIVRA_OUTCOME_H

enum class Outcome { done = 0, no_memory = 1, interrupted = 2 };

inline int outcome_code(Outcome outcome)
{
    return static_cast<int>(outcome);
}

#endif
