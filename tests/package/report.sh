# report.sh - sourced by the package checks: their outcome as a
# GoogleTest-style report, which scripts/test sums with the suites'.
#   write_report REPORT.xml NAME TESTS [FAILURE...]
# Writes the report, prints each failure to standard error and returns 1
# when there is one.
write_report() {
  local report=$1 name=$2 tests=$3 f
  shift 3
  mkdir -p "$(dirname "$report")"
  {
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo "<testsuites tests=\"$tests\" failures=\"$#\" disabled=\"0\" errors=\"0\" name=\"$name\">"
    for f in "$@"; do
      echo "  <failure message=\"$(printf '%s' "$f" | sed 's/&/\&amp;/g; s/"/\&quot;/g; s/</\&lt;/g')\"/>"
    done
    echo '</testsuites>'
  } >"$report"
  for f in "$@"; do echo "FAIL: $f" >&2; done
  [ $# -eq 0 ]
}
