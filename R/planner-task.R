# A long step of the planner runs in an R process of its own, so that the
# page stays live while it works and Cancel can end it at once, whatever
# the step is doing.  The step's code and the environment it runs in go
# to the process in a file; the bindings the code made come back in
# another.  Only base R: the planner needs no more than shiny.

task_start <- function(code, env) {
  dir <- tempfile("tivra-task")
  dir.create(dir)
  # The package's options (threads, memory) hold in the step as here, and
  # the step finds the package where this session loaded it from, even a
  # library that is not on the search path.
  options <- options()[grepl("^tivra[.]", names(options()))]
  libs <- unique(c(dirname(system.file(package = "tivra")), .libPaths()))
  saveRDS(list(libs = libs, options = options), file.path(dir, "setup.rds"))
  # The runner goes as a plain function, so that reading it loads nothing.
  runner <- run_code
  environment(runner) <- baseenv()
  saveRDS(list(code = code, env = env, run = runner), file.path(dir, "in.rds"))
  script <- system.file("planner", "task.R", package = "tivra")
  rscript <- file.path(R.home("bin"), if (.Platform$OS.type == "windows") "Rscript.exe" else
    "Rscript")
  system2(rscript, c("--vanilla", shQuote(script), shQuote(dir)), wait = FALSE,
          stdout = file.path(dir, "log"), stderr = file.path(dir, "log"))
  structure(list(dir = dir, started = Sys.time()), class = "planner_task")
}

task_pid <- function(task) {
  file <- file.path(task$dir, "pid")
  if (!file.exists(file)) return(NA_integer_)
  suppressWarnings(as.integer(readLines(file, warn = FALSE)[1]))
}

# The run (as run_code() gives it) and the bindings the code made, or NULL
# while the step works.  A process that died without an answer is an error.
task_poll <- function(task) {
  out <- file.path(task$dir, "out.rds")
  if (file.exists(out)) {
    result <- readRDS(out)
    unlink(task$dir, recursive = TRUE)
    return(result)
  }
  pid <- task_pid(task)
  # A process that never started (no R to run it) leaves no id.
  if (is.na(pid) && task_seconds(task) > 120 ||
      !is.na(pid) && !task_alive(pid) && !file.exists(out)) {
    log <- file.path(task$dir, "log")
    said <- if (file.exists(log)) readLines(log, warn = FALSE) else character()
    unlink(task$dir, recursive = TRUE)
    return(list(run = list(error = paste(c("The computation stopped without an answer.",
                                           utils::tail(said, 5)), collapse = "\n"),
                           said = character()),
                values = list()))
  }
  NULL
}

task_alive <- function(pid) isTRUE(tools::pskill(pid, 0L))

# Ends the step's process and removes its folder.  Asked before the
# process wrote its id, the request waits in a file the process reads
# first; a process that finds its folder gone ends too.
task_cancel <- function(task) {
  writeLines("", file.path(task$dir, "cancel"))
  pid <- task_pid(task)
  if (!is.na(pid)) tools::pskill(pid, tools::SIGKILL)
  unlink(task$dir, recursive = TRUE)
  invisible(pid)
}

task_seconds <- function(task) {
  as.numeric(difftime(Sys.time(), task$started, units = "secs"))
}

planner_task_ui <- function(id) shiny::uiOutput(shiny::NS(id, "busy"))

# The long steps of a session, one at a time: `state$task` holds the one
# under way.  Returns `run(what, code, env, finish)`, which runs a step in a
# process of its own unless the option says otherwise and hands `finish`
# its run as run_code() gives it, once the bindings it made are in `env`;
# `busy()`, why a second step must wait, or NULL; and the session's folder.
planner_task_server <- function(id, state) {
  shiny::moduleServer(id, function(input, output, session) {
    background <- !isFALSE(getOption("tivra.planner_background"))
    folder <- tempfile("tivra-planner")
    dir.create(folder)

    # A closed tab or a reload ends what it started, and leaves no files.
    session$onSessionEnded(function() {
      current <- shiny::isolate(state$task)
      if (!is.null(current)) task_cancel(current$task)
      unlink(folder, recursive = TRUE)
    })

    run <- function(what, code, env, finish) {
      if (!background) {
        finish(shiny::withProgress(message = what, value = 0.3, run_code(code, env)))
      } else {
        state$task <- list(task = task_start(code, env), what = what, env = env,
                           finish = finish)
      }
    }
    # A second request while one works would build on results about to change.
    busy <- function() {
      if (is.null(state$task)) return(NULL)
      sprintf("Wait for the step under way (%s) to finish, or cancel it.", state$task$what)
    }

    shiny::observe({
      current <- state$task
      if (is.null(current)) return()
      shiny::invalidateLater(200)
      result <- task_poll(current$task)
      if (is.null(result)) return()
      state$task <- NULL
      list2env(result$values, envir = current$env)
      current$finish(result$run)
    })

    output$busy <- shiny::renderUI({
      if (is.null(state$task)) return(NULL)
      shiny::div(class = "planner-busy", role = "status",
                 shiny::textOutput(session$ns("busy_time"), inline = TRUE), " ",
                 shiny::actionButton(session$ns("cancel"), "Cancel",
                                     class = "btn-warning btn-sm"))
    })
    output$busy_time <- shiny::renderText({
      current <- state$task
      shiny::req(current)
      shiny::invalidateLater(1000)
      sprintf("%s: %.0f s so far.", current$what, task_seconds(current$task))
    })

    shiny::observeEvent(input$cancel, {
      current <- state$task
      if (is.null(current)) return()
      task_cancel(current$task)
      state$task <- NULL
      current$finish(list(error = sprintf("Cancelled: %s.", current$what), said = character()))
    })

    list(run = run, busy = busy, folder = folder)
  })
}
