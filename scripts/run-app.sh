#!/usr/bin/env bash
# Starts the app. Without a display it starts a virtual one (Xvfb) with a system tray.
set -euo pipefail
executable=$1

if [ "$(id -u)" -eq 0 ]; then
    # Chromium refuses to sandbox its renderers when run as root.
    export QTWEBENGINE_DISABLE_SANDBOX=1
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    display_file=$(mktemp)
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
    xvfb_pid=$!
    for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
    export DISPLAY=":$(tr -d '[:space:]' < "$display_file")"
    rm -f "$display_file"
    trayer --edge bottom --align right --widthtype request --height 24 >/dev/null 2>&1 &
    tray_pid=$!
    trap 'kill $tray_pid $xvfb_pid 2>/dev/null || true' EXIT
    export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:-} --disable-gpu"
    echo "No display found: started a virtual display $DISPLAY (Xvfb, 1920x1080) with a system tray."
    echo "To look at it: DISPLAY=$DISPLAY import -window root screenshot.png"
fi

echo "Starting Daystack. Press Ctrl+C to stop."
"$executable"
