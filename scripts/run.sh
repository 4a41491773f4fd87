#!/usr/bin/env bash
# The README's command to run Veldrian: installs what is missing (scripts/deps.sh), builds
# the program and starts it with the arguments given (--demo, --selfcheck --demo, NZB files).
# Needs nothing but bash and, unless run as root, sudo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build=${BUILD:-build}
# shellcheck disable=SC2086 # CMAKE_ARGS holds several arguments
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target veldrian
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
  # The demo and the self-check draw offscreen; only the user's own window needs a desktop.
  case " $* " in
    *" --demo "*) export QT_QPA_PLATFORM=offscreen ;;
  esac
fi
exec "$build/veldrian" "$@"
