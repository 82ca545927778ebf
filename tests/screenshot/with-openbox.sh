#!/usr/bin/env bash
# Runs a command under openbox on the caller's X display, so that windows are mapped, minimised and
# restored by a real window manager, as on a desktop.
set -euo pipefail
home=$(mktemp -d)
HOME=$home openbox --sm-disable >"$home/openbox.log" 2>&1 &
manager=$!
trap 'kill "$manager" 2>/dev/null; wait "$manager" 2>/dev/null; rm -rf "$home"' EXIT
# The manager is at work once it has announced itself on the root window.
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  if ! kill -0 "$manager" 2>/dev/null; then cat "$home/openbox.log" >&2; exit 1; fi
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || { echo "openbox did not start" >&2; exit 1; }
LUMO_WINDOW_MANAGER=openbox "$@"
