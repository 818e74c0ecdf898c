# Daily recoveries beside new cases or the numbers ill: those who left the
# infecteds in a step and did not die, counted in full.  They say how many
# infecteds there were, so the pass over (I, S) sums over them and weighs
# each step's exits by its count; with deaths counted too the two split
# the exits between them.

# Their laws follow those of the main count and the deaths.
#' @export
law_slices.tivra_recovery_counts <- function(read) c(NextMethod(), recoveries = 4L)

#' @export
observation_model.tivra_recovery_counts <- function(read, fixed, bounds, reporting) {
  model <- NextMethod()
  if (is.null(fixed$recov_rate) && sum(read$counts$recoveries, na.rm = TRUE) == 0) {
    model$boundary["recov_rate"] <- "no recovery was counted"
  }
  model
}

#' @export
describe_step.tivra_recovery_counts <- function(read, k) {
  step <- NextMethod()
  recovered <- read$counts$recoveries[k]
  if (!is.na(recovered)) {
    vaccinated <- names(step$counts) == "vaccinations"
    step$counts <- c(step$counts[!vaccinated], recoveries = recovered,
                     step$counts[vaccinated])
  }
  step
}

#' @export
data_source.tivra_recovery_counts <- function(read, nobs) {
  paste0(NextMethod(), if (read$observed_deaths) " and recoveries" else ", with recoveries")
}
