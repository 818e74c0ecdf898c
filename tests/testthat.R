library(testthat)
library(tivra)

test_check("tivra")
