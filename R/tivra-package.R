#' @keywords internal
#' @useDynLib tivra, .registration = TRUE
"_PACKAGE"
