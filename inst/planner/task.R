# One step of tivra's planner, in a process of its own: see task_start().
dir <- commandArgs(trailingOnly = TRUE)[1]
writeLines(as.character(Sys.getpid()), file.path(dir, "pid"))
if (file.exists(file.path(dir, "cancel"))) quit(save = "no", status = 1)
setup <- readRDS(file.path(dir, "setup.rds"))
.libPaths(setup$libs)
options(setup$options)
task <- readRDS(file.path(dir, "in.rds"))
# A test holds the step here until it has seen the process start.
hold <- Sys.getenv("TIVRA_TEST_TASK_HOLD")
if (nzchar(hold)) while (!file.exists(hold)) Sys.sleep(0.05)
run <- task$run(task$code, task$env)
values <- mget(ls(task$env, all.names = TRUE), envir = task$env)
# Written whole, then renamed, so the app never reads half a file.
saveRDS(list(run = run, values = values), file.path(dir, "out.tmp"))
file.rename(file.path(dir, "out.tmp"), file.path(dir, "out.rds"))
