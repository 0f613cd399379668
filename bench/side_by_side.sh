#!/usr/bin/env bash
# velbo side by side with inadyn (Debian's package), in one command:
#   - velbo, the dynamic build (Debian's libcurl with OpenSSL) and the static x86-64 one
#     (mbedTLS);
#   - inadyn with its DNSPod provider (it takes the address from `echo`, it has no network
#     check of its own) and as a custom provider (address check at the echo, each update a
#     GET to the API host), so it makes the same kinds of HTTPS exchanges as velbo.
# Every client runs in its own network and mount namespace (unshare -n -m) against its own
# HTTPS stand-in on 127.0.0.1:443 (build/default/bench/velbo_bench_standin), with a private
# /etc/hosts sending api.ipify.org and dnsapi.cn to 127.0.0.1 and the stand-in's throwaway CA
# appended to a copy of the system CA bundle bind-mounted over the original; the four run at
# the same time. bench/side_by_side.py does the measuring and prints the table: medians of
# the runs, and ratios velbo / inadyn taken within each run (absolute figures move with the
# machine and its load; the ratios much less).
#
#   usage: bench/side_by_side.sh [--quick] [--runs N] [--periods N]
#                                [--keep DIR] [--dynamic PATH] [--static PATH] [--inadyn PATH]
#     --runs N     rounds of the four clients (default 3; the table takes medians)
#     --periods N  30-second no-change periods measured after the first cycle (default 3)
#     --quick      one round of one period (about a minute)
#     --dynamic, --static, --inadyn: use these executables (also VELBO_DYNAMIC,
#                  VELBO_STATIC, INADYN); otherwise the dynamic one is built with the
#                  default preset and stripped, the static one built by scripts/build-static
#                  if missing, and inadyn installed with apt.
#     --keep DIR   copy the measurements (CLIENT-RUN.json) and each client's directory
#                  (configuration, client output, stand-in log) to DIR, also on failure
# Needs root (namespaces, bind mounts, port 443). The table goes to standard output.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

runs=3
periods=3
keep=
dynamic=${VELBO_DYNAMIC:-}
static=${VELBO_STATIC:-}
inadyn=${INADYN:-}
while [ $# -gt 0 ]; do
  case $1 in
    --quick) runs=1 periods=1 ;;
    --runs) runs=$2; shift ;;
    --periods) periods=$2; shift ;;
    --dynamic) dynamic=$2; shift ;;
    --static) static=$2; shift ;;
    --inadyn) inadyn=$2; shift ;;
    --keep) keep=$2; shift ;;
    *) sed -n '/^#   usage/,/^# Needs root/p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
  esac
  shift
done
if [ "$(id -u)" != 0 ]; then
  echo "side_by_side: needs root (network and mount namespaces, port 443)" >&2
  exit 1
fi

# Debian packages this benchmark needs beyond the project's own (scripts/setup).
need=()
[ -n "$inadyn" ] || dpkg -s inadyn >/dev/null 2>&1 || need+=(inadyn)
command -v ip >/dev/null || need+=(iproute2)
command -v unshare >/dev/null || need+=(util-linux)
if [ ${#need[@]} -gt 0 ]; then
  echo "== installing ${need[*]}" >&2
  apt-get update >/dev/null
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${need[@]}" >/dev/null
fi
inadyn=${inadyn:-/usr/sbin/inadyn}

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ -n "$keep" ]; then
    mkdir -p "$keep"
    cp -r "$work"/. "$keep"/
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The stand-in always comes from the default build; so does the dynamic velbo unless given.
echo "== building the stand-in${dynamic:+ (velbo given: $dynamic)}" >&2
[ -f build/default/build.ninja ] || cmake --preset default >/dev/null
targets=(velbo_bench_standin)
[ -n "$dynamic" ] || targets+=(velbo)
cmake --build build/default --target "${targets[@]}" >/dev/null
if [ -z "$dynamic" ]; then
  # Stripped, as Debian ships inadyn.
  strip -o "$work/velbo-dynamic" build/default/velbo/velbo
  dynamic=$work/velbo-dynamic
fi
if [ -z "$static" ]; then
  static=build/static-x86_64/velbo.stripped
  if [ ! -f "$static" ]; then
    echo "== building the static x86-64 velbo (a few minutes the first time)" >&2
    scripts/build-static x86_64 >/dev/null
  fi
fi
for f in "$dynamic" "$static" "$inadyn"; do
  [ -x "$f" ] || { echo "side_by_side: not an executable: $f" >&2; exit 1; }
done

declare -A kind=([velbo-dynamic]=velbo [velbo-static]=velbo
                 [inadyn-dnspod]=inadyn-dnspod [inadyn-custom]=inadyn-custom)
declare -A binary=([velbo-dynamic]=$(realpath "$dynamic") [velbo-static]=$(realpath "$static")
                   [inadyn-dnspod]=$inadyn [inadyn-custom]=$inadyn)
clients=(velbo-dynamic velbo-static inadyn-dnspod inadyn-custom)

for k in $(seq "$runs"); do
  echo "== run $k of $runs: the four clients side by side, $periods no-change period(s)" >&2
  pids=()
  for c in "${clients[@]}"; do
    unshare -n -m python3 bench/side_by_side.py client --name "$c" --kind "${kind[$c]}" \
      --binary "${binary[$c]}" --standin "$root/build/default/bench/velbo_bench_standin" \
      --work "$work/$c-$k" --periods "$periods" >"$work/$c-$k.json" &
    pids+=($!)
  done
  failed=0
  for i in "${!pids[@]}"; do
    if ! wait "${pids[$i]}"; then
      failed=1
      c=${clients[$i]}
      echo "side_by_side: $c failed (--keep DIR keeps its files); the ends of its logs:" >&2
      tail -n 20 "$work/$c-$k/standin.log" "$work/$c-$k/client.out" >&2 || true
    fi
  done
  pids=()
  [ "$failed" = 0 ] || exit 1
done

python3 bench/side_by_side.py table "$work"/*.json
