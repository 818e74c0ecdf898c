# Each engine's results are part of what it promises: a change of structure
# in the core must leave every bit of them as it was, on any thread count.
recorded <- readRDS(test_path("fixtures", "recorded-bits.rds"))

test_that("every engine keeps its recorded bits on one thread and on several", {
  for (threads in c(1L, 3L)) {
    now <- recorded_bits(threads)
    for (part in names(recorded)) {
      expect_identical(now[[part]], recorded[[part]], label = sprintf("%s on %d thread(s)",
                                                                      part, threads))
    }
  }
})
