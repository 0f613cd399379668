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
#   usage: bench/footprint.sh [--echo-closes] [--exe NAME=PATH]... [idle-seconds]
#
# idle-seconds defaults to 600; results go to standard output. --echo-closes has the address
# echo close its connection after every reply (as some public echoes do), so every no-change
# period opens a new TLS connection; the peers then also count the handshakes that resumed a
# session. --exe measures the given stripped executables (a router one runs under its qemu) instead
# of building the three: bench/README.md's lever table compares builds this way.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
echo_closes=()
exes=()
while [ $# -gt 0 ]; do
  case $1 in
    --echo-closes) echo_closes=(--echo-closes) ;;
    --exe) exes+=("$2") && shift ;;
    *) break ;;
  esac
  shift
done
idle=${1:-600}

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
if [ ${#exes[@]} -eq 0 ]; then
  bash scripts/setup
  echo "== building: default (dynamic), static x86-64, static mipsel" >&2
  cmake --preset default >/dev/null
  cmake --build --preset default --target velbo velbo_demo_peers >/dev/null
  scripts/build-static x86_64 >/dev/null
  scripts/build-static mipsel >/dev/null
  strip -o "$work/velbo-dynamic" build/default/velbo/velbo
  exes=(dynamic="$work/velbo-dynamic" static-x86_64=build/static-x86_64/velbo.stripped
    static-mipsel=build/static-mipsel/velbo.stripped)
else
  cmake --build --preset default --target velbo_demo_peers >/dev/null
fi
for e in "${exes[@]}"; do
  name=${e%%=*}
  cp "${e#*=}" "$work/velbo-$name"
  builds+=("$name")
  cmd[$name]=$work/velbo-$name
  # A router executable runs under the qemu of its machine and byte order.
  emulator=
  case $(file -b "$work/velbo-$name") in
    *LSB*MIPS*) emulator=qemu-mipsel-static ;;
    *MSB*MIPS*) emulator=qemu-mips-static ;;
    *aarch64*) emulator=qemu-aarch64-static ;;
    *32-bit*ARM*) emulator=qemu-arm-static ;;
  esac
  [ -n "$emulator" ] && cmd[$name]="/usr/bin/$emulator $work/velbo-$name"
done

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
    --prefix www --prefix home --login-token "$token" "${echo_closes[@]}" \
    >"$dir/env" 2>"$dir/peers.log" &
  pids+=($!)
  for _ in $(seq 100); do
    [ "$(wc -l <"$dir/env")" -ge 3 ] && return
    sleep 0.1
  done
  echo "footprint: velbo_demo_peers did not start" >&2
  cat "$dir/peers.log" >&2
  exit 1
}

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
  python3 "$root/bench/measure_velbo.py" "$1" "$2" "$idle" "$proxy" "$(dirname "$ca")" \
    "$work/velbo.ini" ${cmd[$1]} >"$work/$3.json" || status=$?
  kill "$peers" 2>/dev/null || true
  wait "$peers" 2>/dev/null || true
  # With --echo-closes: the echo's TLS handshakes and how many resumed a session.
  sed -n 's/.*TLS handshakes \([0-9]*\), resumed \([0-9]*\)$/\1 \2/p' "$work/$3/peers.log" |
    tail -n 1 >"$work/$3.echo"
  return "$status"
}

# First cycles on a quiet machine, three runs each (the table takes the median), then the
# idle runs all at once.
echo "== first-cycle runs" >&2
for k in 1 2 3; do
  for b in "${builds[@]}"; do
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
def echo_handshakes(b, c, i):
    text = open("%s/%s-idle.echo" % (work, b)).read().split()
    return "%s / %s" % tuple(text) if text else "-"
if any(open("%s/%s-idle.echo" % (work, b)).read().strip() for b in builds):
    rows.append(("address echo's TLS handshakes / of them resumed, idle run", echo_handshakes))
print("| | " + " | ".join(builds) + " |")
print("|---|" + "---|" * len(builds))
for label, cell in rows:
    print("| %s | %s |" % (label, " | ".join(cell(b, *data[b]) for b in builds)))
PY
