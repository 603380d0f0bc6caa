# The argument checks ./kit, tests/chaos/chaos.sh and tests/replay/replay.sh
# share; sourced, with the sourcing script's own `refuse MESSAGE` (one line
# on standard error, exit status 2) defined before any check runs.

# Values are quoted cut to 40 characters, so that a mistaken paste does not
# flood the terminal, with control characters shown escaped (\n, \r, \t,
# \xNN), so that a refusal stays one line.
quote() {
  local text="${1:0:40}" more="" shown="" c i
  [ ${#1} -gt 40 ] && more="..."
  if [[ "$text" == *[[:cntrl:]]* ]]; then
    for ((i = 0; i < ${#text}; i++)); do
      c="${text:i:1}"
      case "$c" in
        $'\n') shown+='\n' ;;
        $'\r') shown+='\r' ;;
        $'\t') shown+='\t' ;;
        [[:cntrl:]]) shown+="$(printf '\\x%02X' "'$c")" ;;
        *) shown+="$c" ;;
      esac
    done
    text="$shown"
  fi
  printf '"%s%s"' "$text" "$more"
}

# No argument may hold a line break: it would split a refusal, a log line or
# a path in two.
check_line_breaks() {
  local argument
  for argument in "$@"; do
    [[ "$argument" != *[$'\n\r']* ]] || refuse "an argument holds a line break: $(quote "$argument")"
  done
}
