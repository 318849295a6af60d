#!/usr/bin/env bash
# Runs the demo: the demo world on 127.0.0.1:PORT, then the client connected to it. The world stops
# when the client quits; Ctrl-C stops both. The world's web server also answers the client's own
# web addresses (the Help menu's pages) on 127.0.0.1:WEB_PORT (12080 unless set).
#   tools/run-demo.sh BUILD_DIR PORT [client arguments...]
set -u
build=$1
port=$2
shift 2

port_open() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

if port_open "$port"; then
  echo "run: port $port on 127.0.0.1 is taken; nothing started (make run PORT=N picks another)" >&2
  exit 1
fi

web_port=${WEB_PORT:-12080}
# WORLD_ARGS (such as --verbose) go to the demo world.
# NOTICE (newer or required) makes the update notice offer a new version.
notice_args=()
if [ -n "${NOTICE:-}" ]; then
  notice_args=(--notice "$NOTICE")
fi
"$build/testworld" --port "$port" --web-port "$web_port" "${notice_args[@]}" ${WORLD_ARGS:-} &
world=$!
stop_world() {
  if kill -0 "$world" 2>/dev/null; then
    kill -TERM "$world" 2>/dev/null
    wait "$world" 2>/dev/null
  fi
}
trap stop_world EXIT
trap 'exit 130' INT TERM

for _ in $(seq 1 100); do
  if ! kill -0 "$world" 2>/dev/null; then
    wait "$world"
    echo "run: the demo world did not start (status $?)" >&2
    trap - EXIT
    exit 1
  fi
  port_open "$port" && break
  sleep 0.05
done

BRELM_WEB_BASE="http://127.0.0.1:$web_port" "$build/brelm" "$@" "brelm://127.0.0.1:$port/"
status=$?
exit $status
