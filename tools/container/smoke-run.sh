#!/usr/bin/env bash
# Starts the server from a tree made by build-root.sh as the container image does, and
# checks that it serves: the Dockerfile's ENTRYPOINT and CMD from a copy of the image's
# working folder, with nothing but PREFIX/usr/local/bin and the system on PATH and an
# empty environment; then the Dockerfile's HEALTHCHECK command and `qv-admin status`
# must answer, and SIGTERM (its STOPSIGNAL) must end it with "[server] stopped" and
# status 0. The server gets a free UDP port of its own (appended to its arguments, and
# put in the health check's address in place of the image's port), since the image's
# port may be taken on a shared host.
#   tools/container/smoke-run.sh PREFIX
set -euo pipefail

if [[ $# -ne 1 || ! -x "$1/usr/local/bin/qv-server" ]]; then
    echo "usage: tools/container/smoke-run.sh PREFIX (a tree made by build-root.sh)" >&2
    exit 2
fi
prefix="$(cd "$1" && pwd)"
dockerfile="$(cd "$(dirname "$0")/../.." && pwd)/Dockerfile"
bin="$prefix/usr/local/bin"

# The image's commands, as the Dockerfile gives them (JSON arrays), one word a line.
instruction() {
    python3 - "$dockerfile" "$1" <<'PY'
import json, re, sys
text = re.sub(r"\\\n", " ", open(sys.argv[1]).read())
for line in text.splitlines():
    words = line.split(None, 1)
    if not words or words[0] != sys.argv[2]:
        continue
    rest = words[1]
    if sys.argv[2] == "HEALTHCHECK":
        rest = rest[rest.index(" CMD ") + 5:]
    elif sys.argv[2] == "EXPOSE":
        print(rest.split("/")[0].strip())
        continue
    print("\n".join(json.loads(rest)))
PY
}
mapfile -t command < <(instruction ENTRYPOINT)
mapfile -t arguments < <(instruction CMD)
mapfile -t health < <(instruction HEALTHCHECK)
image_port="$(instruction EXPOSE)"
if [[ "${command[0]:-}" != qv-server || "${health[0]:-}" != qv-query || -z "$image_port" ]]; then
    echo "smoke-run.sh: cannot read ENTRYPOINT, HEALTHCHECK and EXPOSE from $dockerfile" >&2
    exit 1
fi

port="$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
health=("${health[@]/%:$image_port/:$port}")

work="$(mktemp -d)"
server_pid=""
cleanup() {
    if [[ -n "$server_pid" ]] && kill -0 "$server_pid" 2>/dev/null; then kill -KILL "$server_pid"; fi
    rm -rf "$work"
}
trap cleanup EXIT
cp -R "$prefix/srv/qv" "$work/srv"
# In the working folder, with an empty environment.
run() { (cd "$work/srv" && exec env -i PATH="$bin:/usr/bin:/bin" HOME="$work/srv" "$@"); }

echo "smoke-run.sh: ${command[*]} ${arguments[*]} --port $port (in a copy of /srv/qv)"
# The same, but here: exec makes the server's pid the one in $!.
(cd "$work/srv" && exec env -i PATH="$bin:/usr/bin:/bin" HOME="$work/srv" \
    "${command[@]}" "${arguments[@]}" --port "$port") >"$work/log" 2>&1 &
server_pid=$!

healthy=""
for _ in $(seq 1 60); do
    if run "${health[@]}" >"$work/health" 2>&1; then
        healthy=yes
        break
    fi
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.5
done
if [[ -z "$healthy" ]]; then
    echo "smoke-run.sh: the health check (${health[*]}) never passed" >&2
    cat "$work/health" "$work/log" >&2
    exit 1
fi
echo "health check: $(cat "$work/health")"

if ! run qv-admin status >"$work/status" 2>&1 || ! grep -qx "port: $port" "$work/status"; then
    echo "smoke-run.sh: qv-admin status did not answer for port $port" >&2
    cat "$work/status" "$work/log" >&2
    exit 1
fi
echo "qv-admin status: $(tr '\n' ';' <"$work/status")"

kill -TERM "$server_pid"
status=0
wait "$server_pid" || status=$?
server_pid=""
if [[ $status -ne 0 ]] || ! grep -qx '\[server\] stopped' "$work/log"; then
    echo "smoke-run.sh: SIGTERM ended the server with status $status" >&2
    cat "$work/log" >&2
    exit 1
fi
if grep -q '^\[update\]' "$work/log"; then
    echo "smoke-run.sh: the image's server must not update itself" >&2
    cat "$work/log" >&2
    exit 1
fi
echo "smoke-run.sh: the server served from $prefix and stopped cleanly"
