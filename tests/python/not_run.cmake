# Stands in for the Python tests when they cannot run, so that the suite
# fails with the reason instead of passing without them.
message(FATAL_ERROR "${REASON}")
