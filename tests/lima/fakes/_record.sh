# Shared by the fake tools: records one call under $FAKE_DIR/calls/<n>/ and finds the
# scenario files that say how to answer.
record_call() {
  local tool=$1; shift
  mkdir -p "$FAKE_DIR/calls"
  local n=0 name
  printf -v name %04d $n
  while ! mkdir "$FAKE_DIR/calls/$name" 2>/dev/null; do
    # The test removed its folder (it ended while a program still called): nothing to record.
    [ -d "$FAKE_DIR/calls" ] || exit 0
    n=$((n+1)); printf -v name %04d $n
  done
  CALL_DIR="$FAKE_DIR/calls/$name"
  printf '%s' "$tool" > "$CALL_DIR/tool"
  : > "$CALL_DIR/args"
  for a in "$@"; do printf '%s\0' "$a" >> "$CALL_DIR/args"; done
  printf '%s' "${LIMA_HOME-<unset>}" > "$CALL_DIR/lima_home"
  printf '%s' "${PATH-<unset>}" > "$CALL_DIR/path"
  printf '%s' "$PWD" > "$CALL_DIR/cwd"
}

# answer KEY: writes scenario/KEY.out to stdout and KEY.err to stderr after KEY.delay seconds,
# then exits with KEY.exit (default 0). While KEY.hold exists the call waits first: a test holds
# a call until it has set up what the program reads next, however late it saw the call come.
answer() {
  local s="$FAKE_DIR/scenario/$1"
  while [ -e "$s.hold" ]; do sleep 0.05; done
  [ -f "$s.delay" ] && sleep "$(<"$s.delay")"
  [ -f "$s.out" ] && cat "$s.out"
  [ -f "$s.err" ] && cat "$s.err" >&2
  if [ -f "$s.exit" ]; then exit "$(<"$s.exit")"; fi
  exit 0
}
