#!/usr/bin/env bash
# Runs a command on an X desktop of two 1280x1024 monitors side by side: Xephyr with two Xinerama
# heads and no RandR (so Qt takes the heads as two screens), inside the X server of the caller.
set -euo pipefail
tmp=$(mktemp -d)
Xephyr -displayfd 3 -screen 1280x1024 -screen 1280x1024 +xinerama -extension RANDR -nolisten tcp \
  3>"$tmp/display" >"$tmp/xephyr.log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$tmp"' EXIT
for _ in $(seq 100); do
  [[ -s $tmp/display ]] && break
  if ! kill -0 "$server" 2>/dev/null; then cat "$tmp/xephyr.log"; exit 1; fi
  sleep 0.1
done
display=$(head -n1 "$tmp/display")
if [[ -z $display ]]; then echo "Xephyr did not start"; cat "$tmp/xephyr.log"; exit 1; fi
DISPLAY=":$display" LUMO_EXPECT_SCREENS=2 "$@"
