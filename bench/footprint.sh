#!/usr/bin/env bash
# Footprint of the velbo executable, measured side by side in one run for the dynamic build
# (Debian's libcurl with OpenSSL), the static x86-64 build and the static mipsel build under
# qemu-mipsel-static (mbedTLS):
#   - stripped size and gzip -9 size;
#   - peak RSS over start-up and the first full cycle (two pairs, both records updated);
#   - RSS at the end of the first cycle split into anonymous and file-backed pages;
#   - RSS after an idle window of no-change cycles (default ten minutes);
#   - CPU time (all threads, user + system) of start-up plus the first full cycle, and of
#     each 30-second period of the idle run (one no-change cycle plus the idle wait), read
#     from Linux's CPU-time clock of the process at each log line;
#   - TLS handshakes: every HTTPS request goes through a CONNECT tunnel of the proxy, one TCP
#     connection per tunnel, so a small relay in front of the proxy counts the connections.
# Each executable talks to its own velbo_demo_peers (address echo, fake DNSPod and proxy over
# TLS). The trust store is the full system one: SSL_CERT_FILE stays unset, so the system CA
# bundle is read, and SSL_CERT_DIR names a directory holding only the peers' test CA, which
# takes the place of the system CA directory (whose certificates the bundle holds anyway).
#
#   usage: bench/footprint.sh [idle-seconds]      (default 600; results on standard output)
#
# FOOTPRINT_EXECUTABLES="name=path[@emulator] ..." measures those executables instead of the
# three builds, side by side, without building them (for example the same architecture with
# two TLS libraries: VELBO_STATIC_TLS of scripts/build-static).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
idle=${1:-600}

bash scripts/setup
cmake --preset default >/dev/null
cmake --build --preset default --target velbo velbo_demo_peers >/dev/null
if [ -z "${FOOTPRINT_EXECUTABLES:-}" ]; then
  echo "== building: default (dynamic), static x86-64, static mipsel" >&2
  scripts/build-static x86_64 >/dev/null
  scripts/build-static mipsel >/dev/null
fi

work=$(mktemp -d)
pids=()
harnesses=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

declare -A cmd=()
builds=()
if [ -z "${FOOTPRINT_EXECUTABLES:-}" ]; then
  strip -o "$work/velbo-dynamic" build/default/velbo/velbo
  cp build/static-x86_64/velbo.stripped "$work/velbo-static-x86_64"
  cp build/static-mipsel/velbo.stripped "$work/velbo-static-mipsel"
  cmd=(
    [dynamic]="$work/velbo-dynamic"
    [static-x86_64]="$work/velbo-static-x86_64"
    [static-mipsel]="/usr/bin/qemu-mipsel-static $work/velbo-static-mipsel"
  )
  builds=(dynamic static-x86_64 static-mipsel)
else
  for spec in $FOOTPRINT_EXECUTABLES; do
    name=${spec%%=*}
    path=${spec#*=}
    cp "${path%@*}" "$work/velbo-$name"
    cmd[$name]="$work/velbo-$name"
    [[ $path == *@* ]] && cmd[$name]="${path#*@} $work/velbo-$name"
    builds+=("$name")
  done
fi

token="13490,6b5976c68aba5b14a0558b77c17c3932"
cat >"$work/velbo.ini" <<INI
[common]
id = ${token%%,*}
token = ${token#*,}

[domain<www>]
domain = example.com
prefix = www

[domain<home>]
domain = example.com
prefix = home
INI

# start_peers <name>: a fresh velbo_demo_peers (its records start out stale) in $work/<name>.
start_peers() {
  local dir=$work/$1
  mkdir -p "$dir/ca"
  build/default/tests/velbo_demo_peers --ca-dir "$dir/ca" --domain example.com \
    --prefix www --prefix home --login-token "$token" >"$dir/env" 2>"$dir/peers.log" &
  pids+=($!)
  for _ in $(seq 100); do
    [ "$(wc -l <"$dir/env")" -ge 3 ] && return
    sleep 0.1
  done
  echo "footprint: velbo_demo_peers did not start" >&2
  cat "$dir/peers.log" >&2
  exit 1
}

# The harness: a counting relay in front of the peers' proxy, velbo as a child, its CPU
# clock read at each log line.
cat >"$work/measure.py" <<'PY'
import json, os, signal, socket, subprocess, sys, threading, time

name, mode, seconds, proxy, cert_dir, ini = sys.argv[1:7]
command = sys.argv[7:]
seconds = float(seconds)
proxy_port = int(proxy.rsplit(":", 1)[1])

connections = 0
lock = threading.Lock()

def pipe(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    for s in (src, dst):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

def relay(listener):
    global connections
    while True:
        client, _ = listener.accept()
        with lock:
            connections += 1
        upstream = socket.create_connection(("127.0.0.1", proxy_port))
        threading.Thread(target=pipe, args=(client, upstream), daemon=True).start()
        threading.Thread(target=pipe, args=(upstream, client), daemon=True).start()

listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(16)
threading.Thread(target=relay, args=(listener,), daemon=True).start()
relay_url = "http://127.0.0.1:%d" % listener.getsockname()[1]

env = {k: v for k, v in os.environ.items()
       if k.lower() not in ("http_proxy", "https_proxy", "no_proxy", "all_proxy",
                            "ssl_cert_file", "ssl_cert_dir")}
env.update(HTTPS_PROXY=relay_url, HTTP_PROXY=relay_url, SSL_CERT_DIR=cert_dir)

# The child's CPU time, all threads (ended ones included), in seconds with ns resolution:
# Linux's CPU-time clock of another process, MAKE_PROCESS_CPUCLOCK(pid, CPUCLOCK_SCHED).
def cpu():
    return time.clock_gettime(((~child.pid) << 3) | 2)

successes = 0
no_change_cpu = []  # CPU time at each "no change" line
first_cycle = threading.Event()
marks = {}
start = time.monotonic()
child = subprocess.Popen(command + ["-c", ini], env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE)

def read_log():
    global successes
    for raw in child.stderr:
        line = raw.decode("utf-8", "replace")
        if "刷新成功" in line:
            successes += 1
            if successes == 2:
                marks["first_cycle_cpu"] = cpu()
                with lock:
                    marks["first_cycle_connections"] = connections
                first_cycle.set()
        elif "没有变化" in line:
            no_change_cpu.append(cpu())
        elif "刷新失败" in line:
            print("footprint: %s: %s" % (name, line.strip()), file=sys.stderr)

threading.Thread(target=read_log, daemon=True).start()
if not first_cycle.wait(60):
    child.kill()
    sys.exit("footprint: %s: no complete first cycle within 60 s" % name)

result = {"name": name, "mode": mode}
if mode == "idle":
    time.sleep(max(0.0, seconds - (time.monotonic() - start)))
# Peak and current RSS of the process itself (wait4's ru_maxrss would also count the
# forked copy of this harness before it executed velbo).
with open("/proc/%d/status" % child.pid) as status:
    for line in status:
        if line.startswith(("VmRSS:", "VmHWM:", "RssAnon:", "RssFile:")):
            result[line.split(":")[0]] = int(line.split()[1])
result["no_change_cpu"] = list(no_change_cpu)
with lock:
    result["connections"] = connections
result.update(marks)
child.send_signal(signal.SIGTERM)
child.wait()
print(json.dumps(result))
PY

echo "== sizes" >&2
for b in "${builds[@]}"; do
  f=$work/velbo-$b
  printf '%s %s %s\n' "$b" "$(stat -c %s "$f")" "$(gzip -9 -c "$f" | wc -c)" >>"$work/sizes"
done

# run_harness <build> <mode> <run name>: one velbo against fresh peers, result in JSON.
# The peers end with the run (it may be in a background subshell, out of cleanup's sight).
run_harness() {
  start_peers "$3"
  local peers=${pids[-1]} proxy ca status=0
  proxy=$(sed -n 's/^HTTPS_PROXY=//p' "$work/$3/env")
  ca=$(sed -n 's/^SSL_CERT_FILE=//p' "$work/$3/env")
  # shellcheck disable=SC2086  # the mipsel command is the emulator and the executable
  python3 "$work/measure.py" "$1" "$2" "$idle" "$proxy" "$(dirname "$ca")" \
    "$work/velbo.ini" ${cmd[$1]} >"$work/$3.json" || status=$?
  kill "$peers" 2>/dev/null || true
  wait "$peers" 2>/dev/null || true
  return "$status"
}

# First cycles on a quiet machine, three runs each (the table takes the median), then the
# idle runs all at once.
echo "== first-cycle runs" >&2
for b in "${builds[@]}"; do
  for k in 1 2 3; do
    run_harness "$b" cycle "$b-cycle-$k"
  done
done
echo "== ${idle} s idle runs, side by side" >&2
for b in "${builds[@]}"; do
  run_harness "$b" idle "$b-idle" &
  harnesses+=($!)
done
for h in "${harnesses[@]}"; do wait "$h"; done

python3 - "$work" "$idle" "${builds[@]}" <<'PY'
import json, statistics, sys
work, idle, builds = sys.argv[1], sys.argv[2], sys.argv[3:]
sizes = {}
for line in open(work + "/sizes"):
    name, raw, gz = line.split()
    sizes[name] = (int(raw), int(gz))
def load(run):
    return json.load(open("%s/%s.json" % (work, run)))
data = {}
for b in builds:
    cycles = [load("%s-cycle-%d" % (b, k)) for k in (1, 2, 3)]
    data[b] = (cycles, load(b + "-idle"))
def median(cycles, key):
    return statistics.median(c[key] for c in cycles)
def periods_ms(i):
    marks = [i["first_cycle_cpu"]] + i["no_change_cpu"]
    return [(b - a) * 1e3 for a, b in zip(marks, marks[1:])] or [float("nan")]
rows = [
    ("stripped size (bytes)", lambda b, c, i: "%d" % sizes[b][0]),
    ("gzip -9 size (bytes)", lambda b, c, i: "%d" % sizes[b][1]),
    ("peak RSS, start-up + first full cycle (KB, median of 3)",
     lambda b, c, i: "%d" % median(c, "VmHWM")),
    ("of that RSS then: anonymous / file-backed (KB, median of 3)",
     lambda b, c, i: "%d / %d" % (median(c, "RssAnon"), median(c, "RssFile"))),
    ("RSS after %s s of idle cycles (KB)" % idle, lambda b, c, i: "%d" % i["VmRSS"]),
    ("anonymous RSS after those %s s (KB)" % idle, lambda b, c, i: "%d" % i["RssAnon"]),
    ("peak RSS over those %s s (KB)" % idle, lambda b, c, i: "%d" % i["VmHWM"]),
    ("CPU, start-up + first full cycle (ms, median [min-max] of 3)",
     lambda b, c, i: "%.1f [%.1f-%.1f]" % tuple(x * 1e3 for x in (
         median(c, "first_cycle_cpu"), min(r["first_cycle_cpu"] for r in c),
         max(r["first_cycle_cpu"] for r in c)))),
    ("CPU per no-change cycle incl. its 30 s wait (ms, median [max])",
     lambda b, c, i: "%.2f [%.2f]" % (statistics.median(periods_ms(i)), max(periods_ms(i)))),
    ("no-change cycles in the idle run", lambda b, c, i: "%d" % len(i["no_change_cpu"])),
    ("TLS handshakes, first full cycle", lambda b, c, i: "%d" % median(c, "first_cycle_connections")),
    ("TLS handshakes per no-change cycle", lambda b, c, i: "%.2f" % (
        (i["connections"] - i["first_cycle_connections"]) / max(1, len(i["no_change_cpu"])))),
]
print("| | " + " | ".join(builds) + " |")
print("|---|" + "---|" * len(builds))
for label, cell in rows:
    print("| %s | %s |" % (label, " | ".join(cell(b, *data[b]) for b in builds)))
PY
