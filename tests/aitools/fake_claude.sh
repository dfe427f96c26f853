#!/bin/sh
# Stands in for the "claude" program in tests. It records its arguments (one per line, then a
# line "--end--"), its PATH and CLAUDE_CONFIG_DIR and where its standard streams lead, then acts
# as FAKE_CLAUDE_MODE says.
# Its PATH is the test's own, so outside programs are named by their full path.
#   ok       exit 0 without touching anything
#   copy     copy FAKE_CLAUDE_RESULT over FAKE_CLAUDE_TARGET, exit 0
#   fail     exit 1
#   hang     sleep far longer than any limit
log="${FAKE_CLAUDE_LOG:?}"
for a in "$@"; do printf '%s\n' "$a" >> "$log"; done
printf -- '--end--\n' >> "$log"
printf 'PATH=%s\n' "$PATH" >> "$log.env"
printf 'CLAUDE_CONFIG_DIR=%s\n' "${CLAUDE_CONFIG_DIR-<unset>}" >> "$log.env"
printf 'STDIO=%s %s %s\n' "$(/bin/readlink /proc/$$/fd/0)" "$(/bin/readlink /proc/$$/fd/1)" \
  "$(/bin/readlink /proc/$$/fd/2)" >> "$log.env"
case "${FAKE_CLAUDE_MODE:-ok}" in
  ok) exit 0 ;;
  copy) /bin/cat "$FAKE_CLAUDE_RESULT" > "$FAKE_CLAUDE_TARGET"; exit 0 ;;
  fail) exit 1 ;;
  hang) exec /bin/sleep 600 ;;
esac
exit 2
