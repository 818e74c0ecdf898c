/*
 * Starts one R session for the whole test binary and evaluates strings of R code in it. evaluate
 * parses and runs the code and hands back one protected SEXP, which r_run drops at once and
 * values_of copies into a std::vector, so callers hold no R object. main registers EmbeddedR as a
 * global environment, so R is up before the first test runs and ends after the last. The code runs
 * in R's global environment, so what one test assigns there stays visible to later ones.
 */
#include "embedded_r.h"

#define R_NO_REMAP
#include <R.h>
#include <Rembedded.h>
#include <Rinternals.h>
#define CSTACK_DEFNS
#include <Rinterface.h>
#include <R_ext/Parse.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

namespace {

// Evaluates every expression of `code`; the last value, protected once, or
// null after an error.
SEXP evaluate(const std::string &code)
{
    ParseStatus status;
    SEXP text = PROTECT(Rf_mkString(code.c_str()));
    SEXP exprs = PROTECT(R_ParseVector(text, -1, &status, R_NilValue));
    if (status != PARSE_OK) {
        UNPROTECT(2);
        REprintf("cannot parse: %s\n", code.c_str());
        return nullptr;
    }
    // Code with no expressions skips the loop and succeeds with R_NilValue.
    SEXP value = R_NilValue;
    for (R_xlen_t i = 0; i < XLENGTH(exprs); i++) {
        int error = 0;
        // R_tryEval returns here on an R error, where a plain Rf_eval would long-jump past the C++
        // frames and their destructors.
        value = R_tryEval(VECTOR_ELT(exprs, i), R_GlobalEnv, &error);
        if (error) {
            UNPROTECT(2);
            return nullptr;
        }
    }
    // Nothing allocates between the release and the protection.
    UNPROTECT(2);
    return PROTECT(value);
}

template <typename T>
std::vector<T> values_of(const std::string &code, SEXPTYPE type)
{
    SEXP value = evaluate(code);
    if (!value) {
        ADD_FAILURE() << "R failed on: " << code;
        return {};
    }
    SEXP coerced = PROTECT(Rf_coerceVector(value, type));
    std::vector<T> out(static_cast<std::size_t>(XLENGTH(coerced)));
    for (std::size_t i = 0; i < out.size(); i++)
        out[i] = type == REALSXP ? static_cast<T>(REAL(coerced)[i])
                                 : static_cast<T>(INTEGER(coerced)[i]);
    // Releases coerced and the value that evaluate left protected.
    UNPROTECT(2);
    return out;
}

class EmbeddedR : public testing::Environment {
public:
    void SetUp() override
    {
        // The final 0 keeps an R_HOME that is already set in the environment.
        setenv("R_HOME", TIVRA_R_HOME, 0);
        char name[] = "core_tests";
        char vanilla[] = "--vanilla";
        char silent[] = "--silent";
        char *argv[] = {name, vanilla, silent};
        Rf_initEmbeddedR(3, argv);
        // Sanitizers move locals off the machine stack, which R's stack
        // check would take for an overflow.
        R_CStackLimit = static_cast<uintptr_t>(-1);
    }

    void TearDown() override { Rf_endEmbeddedR(0); }
};

} // namespace

bool r_run(const std::string &code)
{
    SEXP value = evaluate(code);
    if (!value)
        return false;
    UNPROTECT(1);
    return true;
}

std::vector<double> r_doubles(const std::string &code)
{
    return values_of<double>(code, REALSXP);
}

std::vector<int> r_integers(const std::string &code)
{
    return values_of<int>(code, INTSXP);
}

bool r_source_helper(const std::string &file)
{
    return r_run("source('" TIVRA_TESTTHAT_DIR "/" + file + "')");
}

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new EmbeddedR);
    return RUN_ALL_TESTS();
}
