# Up-front estimates of what a call needs, so that a request the machine
# cannot serve stops with a message instead of taking the R session down.

# Bytes this process can still be given: MemAvailable in /proc/meminfo, or
# less under an address-space limit (ulimit -v), which /proc/self/limits
# and the process's VmSize tell.  NA where /proc cannot be read.
available_memory <- function() {
  available <- proc_kb("/proc/meminfo", "MemAvailable") * 1024
  limits <- read_proc("/proc/self/limits")
  line <- grep("^Max address space", limits, value = TRUE)
  soft <- suppressWarnings(as.numeric(strsplit(trimws(sub("^Max address space", "", line)),
                                               "\\s+")[[1]][1]))
  if (length(soft) == 1 && !is.na(soft)) {
    used <- proc_kb("/proc/self/status", "VmSize") * 1024
    available <- min(available, soft - used, na.rm = TRUE)
  }
  if (length(available) != 1 || !is.finite(available)) NA_real_ else available
}

read_proc <- function(path) {
  tryCatch(suppressWarnings(readLines(path)), simpleError = function(e) character(0))
}

# The value of a "Name:   123 kB" line, NA when there is none.
proc_kb <- function(path, field) {
  line <- grep(paste0("^", field, ":"), read_proc(path), value = TRUE)
  kb <- suppressWarnings(as.numeric(sub("^[^:]*:\\s*([0-9]+)\\s*kB.*$", "\\1", line)))
  if (length(kb) == 1) kb else NA_real_
}

format_bytes <- function(bytes) {
  units <- c("bytes", "kB", "MB", "GB", "TB", "PB")
  power <- if (bytes < 1) 0 else min(floor(log(bytes, 1000)), length(units) - 1)
  if (power == 0) return(sprintf("%.0f bytes", bytes))
  sprintf("%.1f %s", bytes / 1000^power, units[power + 1])
}

# Stops when `bytes` exceed the memory available, naming what they are for
# (`what`, completing "<fun>() needs about X for ...").  Skipped where the
# available memory cannot be read.
check_memory <- function(bytes, what, fun) {
  available <- getOption("tivra.available_memory", available_memory())
  if (is.na(available) || bytes <= available) return(invisible(bytes))
  tivra_stop(c("tivra_too_large", "tivra_no_memory"),
             sprintf("%s() needs about %s for %s, but only %s is available.",
                     fun, format_bytes(bytes), what, format_bytes(available)))
}

# 1,002,001 rather than 1e+06.
fmt_count <- function(n) format(n, big.mark = ",", scientific = FALSE, trim = TRUE)
