#!/bin/sh
# Installs through apt whatever a fresh Debian machine lacks for building
# (deps.sh build) or for testing (deps.sh test) the package, vignettes and
# the planner's browser test included, and for testing the optional CRAN
# package outbreaks.  Installs
# nothing when everything is already there.
set -eu

mode=${1:-build}
missing=""

have_rpkg() {
    command -v Rscript >/dev/null 2>&1 &&
        Rscript -e "quit(status = !requireNamespace('$1', quietly = TRUE))" >/dev/null 2>&1
}

r_headers() {
    command -v Rscript >/dev/null 2>&1 &&
        [ -f "$(Rscript -e 'cat(R.home("include"))')/R.h" ]
}

command -v Rscript >/dev/null 2>&1 && r_headers && command -v g++ >/dev/null 2>&1 ||
    missing="$missing r-base-dev"

if [ "$mode" = test ]; then
    have_rpkg testthat || missing="$missing r-cran-testthat"
    have_rpkg future || missing="$missing r-cran-future"
    have_rpkg future.apply || missing="$missing r-cran-future.apply"
    have_rpkg progressr || missing="$missing r-cran-progressr"
    have_rpkg parallelly || missing="$missing r-cran-parallelly"
    # tidy() and glance() of a fit are tested through the generics.
    have_rpkg generics || missing="$missing r-cran-generics"
    # planner() and its tests: the app, and a headless browser that the
    # browser test drives over its DevTools pipe.
    have_rpkg shiny || missing="$missing r-cran-shiny"
    have_rpkg httpuv || missing="$missing r-cran-httpuv"
    have_rpkg jsonlite || missing="$missing r-cran-jsonlite"
    command -v chromium >/dev/null 2>&1 || missing="$missing chromium"
    # R CMD build knits the vignettes, and rmarkdown needs pandoc for that.
    have_rpkg knitr || missing="$missing r-cran-knitr"
    have_rpkg rmarkdown || missing="$missing r-cran-rmarkdown"
    command -v pandoc >/dev/null 2>&1 || missing="$missing pandoc"
    command -v cmake >/dev/null 2>&1 || missing="$missing cmake"
    [ -f /usr/include/gtest/gtest.h ] || missing="$missing libgtest-dev"
fi

if [ -n "$missing" ]; then
    echo "tools/deps.sh: installing the missing Debian packages with apt-get:$missing"
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    # shellcheck disable=SC2086
    $sudo apt-get install -y -qq --no-install-recommends $missing </dev/null
fi

# The vignettes' real outbreaks come from a CRAN package that Debian lacks.
# It is optional: without it those chunks are skipped, so a failed install
# only warns.
if [ "$mode" = test ] && ! have_rpkg outbreaks; then
    echo "tools/deps.sh: installing the R package outbreaks from CRAN (the repository in getOption(\"repos\"))"
    Rscript -e 'repos <- getOption("repos")
        if (any(repos == "@CRAN@")) stop("no CRAN mirror is set in getOption(\"repos\")")
        install.packages("outbreaks", repos = repos, quiet = TRUE)
        if (!requireNamespace("outbreaks", quietly = TRUE)) stop("the install did not succeed")' </dev/null ||
        echo "tools/deps.sh: warning: outbreaks could not be installed; the vignettes skip its data"
fi
