#!/usr/bin/env bash
# Runs nexal-dap (built in BUILD) through the scripted session (session.json) against the test
# server (server.script), with a stand-in for the desktop client, and prints the conversation.
#   run_demo.sh BUILD
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$1"
work="$(mktemp -d)"
server_pid=""
cleanup() {
    [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/home" "$work/ws" "$work/client"
touch "$work/ws/Pedidos.nxs" "$work/ws/Main.nxs"
# The desktop client's stand-in: it runs until the adapter goes.
cat >"$work/client/ravlen.sh" <<'SCRIPT'
#!/bin/sh
while kill -0 "$PPID" 2>/dev/null; do sleep 0.1; done
SCRIPT
chmod +x "$work/client/ravlen.sh"

"$build/tests/support/nexal-test-server" --timeout 20000 "$here/server.script" >"$work/server.out" &
server_pid=$!
for _ in $(seq 100); do grep -q '^port ' "$work/server.out" 2>/dev/null && break; sleep 0.05; done
port="$(sed -n 's/^port //p' "$work/server.out")"

export HOME="$work/home"
# The token a user makes for a server: signed with the key folder of the HOME the adapter runs with.
export TOKEN="$("$build/src/adapter/nexal-dap" --make-token --address 127.0.0.1 --port "$port")"
export CLIENT="$work/client/ravlen.sh" WS="$work/ws"
echo "test server on 127.0.0.1:$port; the adapter's log: $build/demo.log"
python3 "$here/dap_session.py" "$here/session.json" "$build/src/adapter/nexal-dap" \
    --log-file="$build/demo.log"
wait "$server_pid" && echo "the test server saw the session as scripted"
server_pid=""
