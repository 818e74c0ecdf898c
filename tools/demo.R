# The README's walkthrough end to end.  Usage: Rscript tools/demo.R OUTPUT_DIR
#
# Runs tools/walkthrough.R, the walkthrough's code as the README shows it,
# echoing every command with its result; every plot goes to a numbered PNG
# in OUTPUT_DIR.
args <- commandArgs(trailingOnly = TRUE)
out_dir <- if (length(args)) args[[1]] else file.path(tempdir(), "tivra-demo")
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
out_dir <- normalizePath(out_dir)
file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
tools_dir <- dirname(normalizePath(sub("^--file=", "", file_arg[1])))
cat("tivra", format(utils::packageVersion("tivra")), "\n")
cat("Plots go to", out_dir, "\n")
started <- proc.time()[["elapsed"]]

# The default device where it works; a cairo or ghostscript one where not.
pattern <- file.path(out_dir, "walkthrough-%02d.png")
unlink(Sys.glob(file.path(out_dir, "walkthrough-*.png")))
if (capabilities("png")) {
  grDevices::png(pattern, width = 1600, height = 900, res = 130)
} else if (capabilities("cairo")) {
  grDevices::png(pattern, width = 1600, height = 900, res = 130, type = "cairo")
} else {
  grDevices::bitmap(pattern, type = "png16m", width = 1600 / 130, height = 900 / 130,
                    res = 130)
}

source(file.path(tools_dir, "walkthrough.R"), echo = TRUE, max.deparse.length = Inf,
       spaced = TRUE, keep.source = TRUE)

invisible(grDevices::dev.off())
written <- Sys.glob(file.path(out_dir, "walkthrough-*.png"))
cat(sprintf("\nDemo finished in %.1f s; %d plots written:\n",
            proc.time()[["elapsed"]] - started, length(written)))
cat(paste0("  ", written, "\n"), sep = "")
