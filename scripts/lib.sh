# Shared by the scripts: paths, the build, and a virtual X server when needed.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

configure_and_build() { # build-dir build-type [target...]
  local dir=$1 type=$2
  shift 2
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE="$type" >"$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log" >&2; return 1; }
  if [ $# -gt 0 ]; then
    cmake --build "$dir" --parallel 2 --target "$@"
  else
    cmake --build "$dir" --parallel 2
  fi
}

display_reachable() {
  [ -n "${DISPLAY:-}" ] && xdotool getdisplaygeometry >/dev/null 2>&1
}

xvfb_pid=""
start_xvfb() { # [WxH] sets DISPLAY to a new virtual screen, by default large enough for an 800 × 600 view
  local fifo screen=${1:-1920x1200}
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  # -noreset: without it the server resets whenever its last client leaves,
  # and a client connecting in that moment is refused.
  Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
  xvfb_pid=$!
  local number
  read -r number <"$fifo"
  rm -f "$fifo"
  export DISPLAY=":$number"
}

stop_xvfb() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  xvfb_pid=""
}
