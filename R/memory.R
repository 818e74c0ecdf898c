# Up-front estimates of what a call needs, so that a request the machine
# cannot serve stops with a message instead of taking the R session down.

# Bytes the system can still hand out without swapping, from MemAvailable
# in /proc/meminfo; NA where that cannot be read (not Linux, no /proc).
available_memory <- function() {
  lines <- tryCatch(suppressWarnings(readLines("/proc/meminfo", n = 10L)),
                    error = function(e) character(0))
  line <- grep("^MemAvailable:", lines, value = TRUE)
  kb <- suppressWarnings(as.numeric(sub("^MemAvailable:\\s*([0-9]+)\\s*kB.*$", "\\1", line)))
  if (length(kb) != 1L || is.na(kb)) NA_real_ else kb * 1024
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
  stop(sprintf("%s() needs about %s for %s, but only %s is available.",
               fun, format_bytes(bytes), what, format_bytes(available)), call. = FALSE)
}

# 1,002,001 rather than 1e+06.
fmt_count <- function(n) format(n, big.mark = ",", scientific = FALSE, trim = TRUE)
