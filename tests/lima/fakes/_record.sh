# Shared by the fake tools: records one call under $FAKE_DIR/calls/<n>/ and finds the
# scenario files that say how to answer.
record_call() {
  local tool=$1; shift
  # The search for a free number starts where the last call left it: every probe is a mkdir
  # (a process of its own), and probing from 0 made each call cost as many processes as there
  # were calls before it, seconds each on a busy machine. The hint is only a start; the mkdir
  # decides, so calls made at once still get numbers of their own.
  # A test that removed the calls starts again from 0.
  local n=0 name
  if [ -d "$FAKE_DIR/calls" ]; then
    read -r n 2>/dev/null < "$FAKE_DIR/next_call" || true
    [[ $n =~ ^[0-9]+$ ]] || n=0
  else
    mkdir -p "$FAKE_DIR/calls"
  fi
  n=$((10#$n))
  printf -v name %04d $n
  while ! mkdir "$FAKE_DIR/calls/$name" 2>/dev/null; do
    # The test removed its folder (it ended while a program still called): nothing to record.
    [ -d "$FAKE_DIR/calls" ] || exit 0
    n=$((n+1)); printf -v name %04d $n
  done
  printf '%d\n' $((n+1)) > "$FAKE_DIR/next_call" 2>/dev/null || true
  CALL_DIR="$FAKE_DIR/calls/$name"
  : > "$CALL_DIR/args"
  for a in "$@"; do printf '%s\0' "$a" >> "$CALL_DIR/args"; done
  printf '%s' "${LIMA_HOME-<unset>}" > "$CALL_DIR/lima_home"
  printf '%s' "${PATH-<unset>}" > "$CALL_DIR/path"
  printf '%s' "$PWD" > "$CALL_DIR/cwd"
  # The tool's name comes last, in one rename: a reader takes a call only once it is there, so
  # it never sees one half written (a cancel may end this script at any line).
  printf '%s' "$tool" > "$CALL_DIR/tool.new"
  mv "$CALL_DIR/tool.new" "$CALL_DIR/tool"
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
