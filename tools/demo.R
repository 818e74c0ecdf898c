# The package's main job, end to end.  Usage: Rscript tools/demo.R OUTPUT_DIR
args <- commandArgs(trailingOnly = TRUE)
out_dir <- if (length(args)) args[[1]] else file.path(tempdir(), "tivra-demo")
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
library(tivra)
cat("tivra", format(utils::packageVersion("tivra")), "loaded; exports:",
    paste(getNamespaceExports("tivra"), collapse = ", "), "\n")
cat("Output folder:", normalizePath(out_dir), "\n")
