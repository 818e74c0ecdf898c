# A headless Chromium driven over its DevTools protocol through a pair of
# named pipes (--remote-debugging-pipe), with base R and jsonlite alone, and
# the planner served from a second R process.  Every wait has a deadline.

find_chromium <- function() {
  for (name in c("chromium", "chromium-browser", "google-chrome", "google-chrome-stable")) {
    path <- Sys.which(name)
    if (nzchar(path)) return(unname(path))
  }
  ""
}

running_as_root <- function() {
  identical(suppressWarnings(system2("id", "-u", stdout = TRUE)), "0")
}

# Starts a command in the background in a session of its own, and returns
# its process id, which is also the id of its process group.
start_background <- function(command) {
  as.integer(system(paste("setsid", command, "& echo $!"), intern = TRUE))
}

# Ends a process started by start_background() and every process it
# started, and waits a few seconds at most for it to be gone, so that it
# writes no more into the test's temporary files.
stop_background <- function(pid) {
  # The kill program, not the shell's builtin, takes a process group.
  kill <- function(...) {
    system2(Sys.which("kill"), c(...), stdout = FALSE, stderr = FALSE)
  }
  kill("-s", "TERM", "--", paste0("-", pid))
  deadline <- Sys.time() + 5
  while (kill("-0", pid) == 0 && Sys.time() < deadline) Sys.sleep(0.05)
}

wait_until <- function(condition, timeout, what) {
  deadline <- Sys.time() + timeout
  repeat {
    value <- condition()
    if (!isFALSE(value) && !is.null(value)) return(value)
    if (Sys.time() > deadline) stop(sprintf("timed out after %g s waiting for %s", timeout, what))
    Sys.sleep(0.1)
  }
}

browser_start <- function(binary, dir, timeout = 60) {
  to_browser <- file.path(dir, "to-browser")
  from_browser <- file.path(dir, "from-browser")
  stopifnot(system2("mkfifo", c(to_browser, from_browser)) == 0)
  # Open for reading first: a reader that does not block lets the browser
  # open its end for writing.
  reader <- fifo(from_browser, "rb", blocking = FALSE)
  flags <- c("--headless", "--disable-gpu", "--no-first-run",
             "--disable-background-networking", "--disable-component-update",
             "--disable-sync", "--hide-scrollbars", "--window-size=1280,1500",
             paste0("--user-data-dir=", file.path(dir, "profile")),
             "--remote-debugging-pipe", if (running_as_root()) "--no-sandbox")
  # The pipes open in an inner shell that then becomes the browser: a shell
  # that blocks opening a redirection keeps copies of its standard output,
  # which would hold system()'s pipe open.
  pid <- start_background(sprintf(
    "sh -c 'exec 3<\"$1\" 4>\"$2\"; shift 2; exec \"$@\"' sh %s %s %s %s </dev/null >/dev/null 2>%s",
    shQuote(to_browser), shQuote(from_browser), shQuote(binary),
    paste(shQuote(flags), collapse = " "), shQuote(file.path(dir, "browser.log"))))
  writer <- wait_until(function() {
    tryCatch(suppressWarnings(fifo(to_browser, "wb", blocking = FALSE)),
             error = function(e) FALSE)
  }, timeout, "the browser to open its pipe")
  browser <- new.env()
  browser$pid <- pid
  browser$reader <- reader
  browser$writer <- writer
  browser$buffer <- raw(0)
  browser$id <- 0L
  browser
}

browser_stop <- function(browser) {
  stop_background(browser$pid)
  try(close(browser$writer), silent = TRUE)
  try(close(browser$reader), silent = TRUE)
}

# The next whole message from the browser, or NULL when none has come.
browser_message <- function(browser) {
  # A pipe without data yet reads as an error; the caller's deadline decides.
  got <- tryCatch(readBin(browser$reader, "raw", 1e6), error = function(e) raw(0))
  browser$buffer <- c(browser$buffer, got)
  end <- match(as.raw(0), browser$buffer)
  if (is.na(end)) return(NULL)
  text <- rawToChar(browser$buffer[seq_len(end - 1)])
  browser$buffer <- browser$buffer[-seq_len(end)]
  jsonlite::fromJSON(text, simplifyVector = FALSE)
}

# One command of the protocol and its result; events are passed over.
browser_call <- function(browser, method, params = list(), session = NULL, timeout = 60) {
  browser$id <- browser$id + 1L
  id <- browser$id
  if (!length(params)) params <- structure(list(), names = character())
  message <- list(id = id, method = method, params = params)
  if (!is.null(session)) message$sessionId <- session
  json <- jsonlite::toJSON(message, auto_unbox = TRUE, null = "null")
  writeBin(c(charToRaw(as.character(json)), as.raw(0)), browser$writer)
  flush(browser$writer)
  answer <- wait_until(function() {
    repeat {
      got <- browser_message(browser)
      if (is.null(got)) return(FALSE)
      if (identical(got$id, id)) return(got)
    }
  }, timeout, paste("the browser's answer to", method))
  if (!is.null(answer$error)) stop(sprintf("%s failed: %s", method, answer$error$message))
  answer$result
}

# A page in its own tab, with the calls the test needs.
browser_page <- function(browser, url) {
  target <- browser_call(browser, "Target.createTarget", list(url = "about:blank"))$targetId
  session <- browser_call(browser, "Target.attachToTarget",
                          list(targetId = target, flatten = TRUE))$sessionId
  call <- function(method, params = list(), timeout = 60) {
    browser_call(browser, method, params, session, timeout)
  }
  call("Emulation.setDeviceMetricsOverride",
       list(width = 1280, height = 1500, deviceScaleFactor = 1, mobile = FALSE))
  call("Page.navigate", list(url = url))
  evaluate <- function(js) {
    out <- call("Runtime.evaluate", list(expression = js, returnByValue = TRUE))
    if (!is.null(out$exceptionDetails)) {
      stop("the page's script failed: ", out$exceptionDetails$exception$description)
    }
    out$result$value
  }
  list(
    evaluate = evaluate,
    wait_for = function(js, timeout = 120, what = js) {
      wait_until(function() isTRUE(evaluate(js)), timeout, what)
    },
    click = function(selector) {
      evaluate(sprintf("document.querySelector(%s).click()", encode_js(selector)))
    },
    set_value = function(selector, value) {
      evaluate(sprintf(paste0("(function(el) { el.value = %s; ",
                              "el.dispatchEvent(new Event('change', {bubbles: true})); })",
                              "(document.querySelector(%s))"),
                       encode_js(as.character(value)), encode_js(selector)))
    },
    text = function(selector) {
      evaluate(sprintf("(function(el) { return el ? el.innerText : null; })(document.querySelector(%s))",
                       encode_js(selector)))
    },
    upload = function(selector, path) {
      root <- call("DOM.getDocument", list(depth = 0))$root$nodeId
      node <- call("DOM.querySelector", list(nodeId = root, selector = selector))$nodeId
      call("DOM.setFileInputFiles", list(files = list(normalizePath(path)), nodeId = node))
    },
    # The page as a device of this width shows it (a phone below 600 px).
    resize = function(width, height = 1500) {
      # A tab in the background draws no frames, so it would neither lay
      # out its plots nor give a screenshot.
      call("Page.bringToFront")
      call("Emulation.setDeviceMetricsOverride",
           list(width = width, height = height, deviceScaleFactor = 1,
                mobile = width < 600))
    },
    screenshot = function(file) {
      call("Page.bringToFront")
      # A busy machine takes its time over a long page.
      png <- call("Page.captureScreenshot", list(format = "png", captureBeyondViewport = TRUE),
                  timeout = 300)
      writeBin(jsonlite::base64_dec(png$data), file)
    })
}

encode_js <- function(x) as.character(jsonlite::toJSON(x, auto_unbox = TRUE))

# The planner on a free loopback port in a second R process.
planner_start <- function(dir, env = character(), timeout = 120, threads = 2) {
  port <- httpuv::randomPort(host = "127.0.0.1")
  rscript <- file.path(R.home("bin"), "Rscript")
  code <- sprintf("options(tivra.threads = %d); tivra::planner(launch.browser = FALSE, port = %d)",
                  threads, port)
  pid <- start_background(sprintf("env R_LIBS=%s %s %s -e %s >%s 2>&1",
                                  shQuote(paste(.libPaths(), collapse = .Platform$path.sep)),
                                  paste(shQuote(env), collapse = " "),
                                  shQuote(rscript), shQuote(code),
                                  shQuote(file.path(dir, "planner.log"))))
  url <- sprintf("http://127.0.0.1:%d/", port)
  wait_until(function() {
    tryCatch({
      con <- url(url)
      on.exit(close(con))
      length(suppressWarnings(readLines(con, warn = FALSE))) > 0
    }, error = function(e) FALSE)
  }, timeout, "the planner to answer")
  list(pid = pid, url = url, log = file.path(dir, "planner.log"))
}

# Runs `steps(page)` on the planner in the browser; both processes end
# whatever happens.
# `steps(page, open)` may open more pages of the same app with open().
with_planner_page <- function(chromium, dir, steps, env = character(), threads = 2) {
  app <- planner_start(dir, env, threads = threads)
  on.exit(stop_background(app$pid), add = TRUE)
  browser <- browser_start(chromium, dir)
  on.exit(browser_stop(browser), add = TRUE)
  # Downloads land in the test's folder.
  browser_call(browser, "Browser.setDownloadBehavior",
               list(behavior = "allow", downloadPath = normalizePath(dir)))
  open <- function() {
    page <- browser_page(browser, app$url)
    page$wait_for("!!(window.Shiny && Shiny.shinyapp && Shiny.shinyapp.isConnected())",
                  what = "the app's connection")
    page$url <- app$url
    page
  }
  page <- open()
  tryCatch(if (length(formals(steps)) > 1) steps(page, open) else steps(page), error = function(e) {
    # What the page showed when it went wrong, for the failure message.
    shown <- tryCatch(page$text("body"), error = function(e2) "(the page could not be read)")
    stop(conditionMessage(e), "\nThe page said:\n", substr(shown, 1, 3000), call. = FALSE)
  })
}

# What a reader of the page would trip on at its present width: a page
# wider than the screen, an output in error, a plot without words, no
# language.
page_faults <- function(page) {
  page$evaluate(paste0(
    "(function() {",
    "  var faults = [];",
    "  var root = document.documentElement;",
    "  if (root.scrollWidth > window.innerWidth + 1) faults.push('scrolls sideways: ' + root.scrollWidth + ' px wide in ' + window.innerWidth);",
    "  if (root.lang !== 'en') faults.push('no lang');",
    "  document.querySelectorAll('.shiny-output-error').forEach(function(el) {",
    "    if (!el.classList.contains('shiny-output-error-validation')) faults.push('error in ' + el.id + ': ' + el.innerText); });",
    "  document.querySelectorAll('.shiny-plot-output img').forEach(function(img) {",
    "    if (!img.alt || img.alt === 'Plot object') faults.push('no alt text on ' + img.parentNode.id); });",
    "  return faults.join('; ');",
    "})()"))
}

# Each step's tab, at a phone's width and a desktop's, free of faults, and
# a screenshot of each.
check_widths <- function(page, dir, name, ready = "true") {
  for (width in c(390, 1280)) {
    page$resize(width)
    # Plots draw again for the new width.
    Sys.sleep(1)
    page$wait_for(ready, what = sprintf("%s at %d px", name, width))
    wait_until(function() {
      page$evaluate(paste0("Array.prototype.every.call(document.querySelectorAll('.shiny-plot-output'),",
                           " function(el) { return !el.classList.contains('recalculating'); })"))
    }, 60, "the plots to draw")
    faults <- page_faults(page)
    expect_identical(faults, "", label = sprintf("faults of %s at %d px", name, width))
    page$screenshot(file.path(dir, sprintf("%s-%d.png", name, width)))
  }
}
