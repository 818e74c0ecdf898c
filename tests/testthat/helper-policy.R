# A plain R transcription of the value iteration, the oracle for the
# bit-for-bit tests.  It makes the same rbinom() calls in the same order and
# adds in double precision, one term after another: sum() and cumsum() would
# accumulate in extended precision.

add_in_order <- function(x) {
  total <- 0
  for (v in x) total <- total + v
  total
}

policy_par <- function(trans_rate = 0.8, dispersion = 1.5, death_rate = 0.1,
                       recov_rate = 0.6, vac_death_prob = 0.001, inf_cost = 1,
                       vac_cost = 0.1, death_cost = 20) {
  list(trans_rate = trans_rate, dispersion = dispersion, death_rate = death_rate,
       recov_rate = recov_rate, vac_death_prob = vac_death_prob, inf_cost = inf_cost,
       vac_cost = vac_cost, death_cost = death_cost)
}

# The core's record as 12 doubles in field order.
policy_record <- function(vac, S, I, N, par) {
  c(vac, S, I, N, unlist(par[c("trans_rate", "dispersion", "death_rate", "recov_rate",
                                "vac_death_prob", "inf_cost", "vac_cost", "death_cost")],
                         use.names = FALSE))
}

ref_step <- function(vac, S, I, par) {
  f <- vac / 100
  E <- exp((-par$recov_rate) - par$death_rate)
  c(inf_prob = if (is.infinite(par$dispersion)) 1 - exp(-I * par$trans_rate) else
    1 - (par$dispersion / ((I * par$trans_rate) + par$dispersion))^par$dispersion,
    postvac_suscept = S * (1 - f),
    remaining_inf = E * I,
    cost_vac = ((par$vac_cost * S) * f) +
      (((f * par$death_cost) * par$vac_death_prob) * S),
    cost_inf = ((((1 - E) * (I * par$death_cost)) * par$death_rate) /
                  (par$death_rate + par$recov_rate)) + (par$inf_cost * I))
}

# Sum of V over m sampled next states; V is indexed [I + 1, S + 1].
ref_sampled_total <- function(V, trials, p, staying, unvaccinated, m) {
  draws <- rbinom(m, trials, p)
  Inext <- trunc(staying + draws)
  Snext <- trunc(unvaccinated - draws)
  add_in_order(V[cbind(Inext + 1, Snext + 1)])
}

ref_initialize_vold <- function(N, par, m) {
  V <- matrix(0, N + 1, N + 1)
  if (N <= 0) return(V)
  for (S in 0:(N - 1)) {
    for (I in 1:(N - S)) {
      q <- ref_step(0, S, I, par)
      total <- ref_sampled_total(V, S, q[["inf_prob"]], q[["remaining_inf"]], S, m)
      V[I + 1, S + 1] <- q[["cost_inf"]] + total / m
    }
  }
  V
}

ref_ssdiff <- function(A, B) {
  total <- 0
  for (i in seq_len(nrow(A))) {
    for (k in seq_len(ncol(A))) {
      d <- A[i, k] - B[i, k]
      total <- total + d * d
    }
  }
  sqrt(total) / (nrow(A) * ncol(A))
}

# Smallest element and its zero-based position; a later element wins only
# when strictly smaller.
ref_min <- function(v) {
  best <- 1
  for (i in seq_along(v)[-1]) if (v[best] > v[i]) best <- i
  list(value = v[best], index = best - 1)
}

# Returns what the core writes (row-major vectors, iterout, the final mcits)
# and the lines it prints, without their trailing newline.
ref_newvacpolicy <- function(N, par, thresh, mcits, maxiter, Vstart = NULL) {
  side <- N + 1
  m_now <- mcits[1]
  m_max <- mcits[2]
  Vold <- if (is.null(Vstart)) ref_initialize_vold(N, par, m_now) else
    matrix(Vstart, side, side, byrow = TRUE)
  Vnew <- matrix(0, side, side)
  fraction <- matrix(0, side, side)
  number <- matrix(0, side, side)
  prev <- Inf
  iter <- 0
  lines <- character()
  repeat {
    m <- m_now
    for (S in seq_len(N) - 1) {
      for (I in 1:(N - S)) {
        cost <- numeric(101)
        for (a in 0:100) {
          q <- ref_step(a, S, I, par)
          total <- ref_sampled_total(Vold, floor(q[["postvac_suscept"]]), q[["inf_prob"]],
                                     q[["remaining_inf"]], q[["postvac_suscept"]], m)
          cost[a + 1] <- (q[["cost_inf"]] + q[["cost_vac"]]) + total / m
        }
        best <- ref_min(cost)
        Vnew[I + 1, S + 1] <- best$value
        fraction[I + 1, S + 1] <- best$index / 100
        number[I + 1, S + 1] <- (best$index / 100) * S
      }
    }
    diff <- ref_ssdiff(Vnew, Vold)
    lines <- c(lines, sprintf("iter=%d, diff = %g, thresh = %g, mcits = %d ",
                              iter, diff, thresh, m))
    converged <- !isTRUE(diff > thresh) || iter >= maxiter
    if (!converged && diff <= prev) {
      prev <- diff
    } else if (!converged) {
      m_now <- 10 * m
      if (m_now > m_max) break
      lines <- c(lines, sprintf("oscillating, incremented mcits, %d ", m_now))
      prev <- Inf
    } else if (m > 100) {
      break
    } else {
      m_now <- 10 * m
      if (m_now > m_max) break
      lines <- c(lines, sprintf("premature convergance, incremented mcits, %d ", m_now))
      prev <- Inf
    }
    tmp <- Vold
    Vold <- Vnew
    Vnew <- tmp
    iter <- iter + 1
  }
  list(Vout = as.vector(t(Vnew)), fracout = as.vector(t(fraction)),
       numout = as.vector(t(number)), iterout = iter, mcits = m_now, lines = lines)
}

# One .C call of the core with every vector given (.C cannot pass NULL).
core_newvacpolicy <- function(N, par, thresh, mcits, maxiter, Vstart) {
  cells <- (N + 1)^2
  .C("newvacpolicy", N = as.integer(N), trans_rate = par$trans_rate,
     dispersion = par$dispersion, death_rate = par$death_rate, recov_rate = par$recov_rate,
     vac_death_prob = par$vac_death_prob, inf_cost = par$inf_cost, vac_cost = par$vac_cost,
     death_cost = par$death_cost, thresh = as.double(thresh), mcits = as.integer(mcits),
     maxiter = as.integer(maxiter), Vstart = as.double(Vstart), Vout = double(cells),
     fracout = double(cells), numout = double(cells), iterout = 0L, PACKAGE = "tivra")
}

# The same call through the .Call bridge, which accepts NULL vectors.
bridge_newvacpolicy <- function(N, par, thresh, mcits, maxiter, Vstart = NULL,
                                Vout = double((N + 1)^2), fracout = double((N + 1)^2),
                                numout = double((N + 1)^2)) {
  .Call("newvacpolicy_call", as.integer(N), par$trans_rate, par$dispersion,
        par$death_rate, par$recov_rate, par$vac_death_prob, par$inf_cost, par$vac_cost,
        par$death_cost, as.double(thresh), as.integer(mcits), as.integer(maxiter),
        if (is.null(Vstart)) NULL else as.double(Vstart), Vout, fracout, numout, 0L,
        PACKAGE = "tivra")
}

# Runs fun(...) in a fresh Rscript with tivra attached and returns its value
# and the lines the process wrote to standard output: the core prints with
# printf, which neither sink() nor capture.output() can see.  `fun` must use
# nothing but base R and tivra.
run_with_stdout <- function(fun, ..., ulimit_kb = NULL) {
  rscript <- file.path(R.home("bin"), "Rscript")
  dir <- tempfile("tivra-run")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  job <- file.path(dir, "job.rds")
  result <- file.path(dir, "result.rds")
  errors <- file.path(dir, "stderr.txt")
  script <- file.path(dir, "run.R")
  environment(fun) <- globalenv()
  saveRDS(list(fun = fun, args = list(...)), job)
  writeLines(c("args <- commandArgs(trailingOnly = TRUE)",
               "job <- readRDS(args[1])",
               "suppressPackageStartupMessages(library(tivra))",
               "saveRDS(do.call(job$fun, job$args), args[2])"), script)
  command <- paste(shQuote(rscript), "--vanilla", shQuote(script), shQuote(job),
                   shQuote(result))
  if (!is.null(ulimit_kb)) command <- sprintf("ulimit -v %d && %s", ulimit_kb, command)
  env <- c(paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = .Platform$path.sep))),
           "R_TESTS=")
  out <- suppressWarnings(system2("sh", c("-c", shQuote(command)), stdout = TRUE,
                                  stderr = errors, env = env))
  if (!file.exists(result)) {
    stop("the Rscript run failed:\n", paste(readLines(errors), collapse = "\n"))
  }
  list(value = readRDS(result), stdout = out)
}
