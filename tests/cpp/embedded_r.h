// An R session inside the core's test binary, so that the core draws from
// R's own generator exactly as it does inside the package, and the R
// transcriptions of tests/testthat/helper-*.R can serve as oracles.
#ifndef TIVRA_TEST_EMBEDDED_R_H
#define TIVRA_TEST_EMBEDDED_R_H

#include <string>
#include <vector>

// Evaluates R code in the global environment; false (after R has printed
// the error) when it fails to parse or raises an error.
bool r_run(const std::string &code);

// The value of R code as doubles or integers; a failed evaluation gives an
// empty vector and a test failure naming the code.
std::vector<double> r_doubles(const std::string &code);
std::vector<int> r_integers(const std::string &code);

// Sources tests/testthat/<file> into the global environment.
bool r_source_helper(const std::string &file);

#endif
