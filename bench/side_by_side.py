#!/usr/bin/env python3
"""Side-by-side benchmark of velbo and inadyn: one client, or the table.

  side_by_side.py client --kind KIND --binary PATH --standin PATH --work DIR
                         [--periods N] [--period SECONDS]
      Runs inside a fresh network and mount namespace (unshare -n -m): brings
      loopback up, starts the HTTPS stand-in on 127.0.0.1:443, gives this
      namespace its own /etc/hosts (both fixed host names on 127.0.0.1) and a
      copy of the system CA bundle with the stand-in's throwaway CA appended,
      bind-mounted over the original, then runs the client and prints one
      JSON object with its measurements. KIND is velbo, inadyn-dnspod or
      inadyn-custom.

  side_by_side.py table FILE...
      Reads the JSON objects of all runs (one per file) and prints the
      side-by-side table: medians over the runs, then the ratios
      velbo / inadyn taken from the same runs.

What is measured for each client:
  - start-up + first cycle: from the start of the process until one second
    after the stand-in answered the second record update (both records
    start stale, so every client updates two); CPU from Linux's CPU-time
    clock of the process (all threads, ns resolution);
  - no-change periods: the CPU the process spends from that mark through N
    more periods (sampled in the middle of the period after the Nth check),
    divided by N;
  - memory: VmHWM (the kernel's own peak), and the highest RssAnon and
    RssFile seen by sampling /proc/PID/status every 20 ms;
  - TLS handshakes and requests as the stand-in saw them, in the first cycle
    and in the no-change periods after it.
"""

import argparse
import atexit
import json
import os
import signal
import statistics
import subprocess
import sys
import threading
import time

SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
HOSTS = "/etc/hosts"
ADDRESS = "203.0.113.7"
DOMAIN = "example.com"
PREFIXES = ("www", "home")
LOGIN_ID = "13490"
LOGIN_TOKEN = "6b5976c68aba5b14a0558b77c17c3932"
CLIENTS = ("velbo-dynamic", "velbo-static", "inadyn-dnspod", "inadyn-custom")


def die(message):
    sys.exit("side_by_side: " + message)


# Processes this client started; they end with it, however it ends.
started = []


def stop_started():
    for process in reversed(started):
        if process.poll() is None:
            process.kill()
            process.wait()


def on_signal(signum, frame):
    sys.exit("side_by_side: stopped by signal %d" % signum)


def run(*command):
    subprocess.run(command, check=True)


def velbo_config(work):
    path = os.path.join(work, "velbo.ini")
    with open(path, "w") as f:
        f.write("[common]\nid = %s\ntoken = %s\n" % (LOGIN_ID, LOGIN_TOKEN))
        for prefix in PREFIXES:
            f.write("\n[domain<%s>]\ndomain = %s\nprefix = %s\n"
                    % (prefix, DOMAIN, prefix))
    return path


def inadyn_config(work, kind, period):
    """The configuration of inadyn for the DNSPod provider or as a custom one.

    The DNSPod provider takes its address from a command (it has no network
    check of its own); the custom one checks the address at the echo and
    sends each update as a GET to the API host, so it makes the same kinds of
    HTTPS exchanges as velbo: one check, then the updates.
    """
    hosts = ", ".join("%s.%s" % (p, DOMAIN) for p in PREFIXES)
    lines = [
        "period = %d" % period,
        # The stand-in's address is from a documentation range, which inadyn
        # would otherwise refuse as no Internet address.
        "verify-address = false",
        "ca-trust-file = %s" % SYSTEM_BUNDLE,
    ]
    if kind == "inadyn-dnspod":
        lines += [
            "provider default@dnspod.cn {",
            "  username = %s" % LOGIN_ID,
            "  password = %s" % LOGIN_TOKEN,
            "  ssl = true",
            '  checkip-command = "echo %s"' % ADDRESS,
            "  hostname = { %s }" % hosts,
            "}",
        ]
    else:
        lines += [
            "custom bench@dnsapi.cn {",
            "  username = %s" % LOGIN_ID,
            "  password = %s" % LOGIN_TOKEN,
            "  ssl = true",
            "  checkip-server = api.ipify.org",
            "  checkip-ssl = true",
            "  ddns-server = dnsapi.cn",
            '  ddns-path = "/nic/update?hostname=%h&myip=%i"',
            "  hostname = { %s }" % hosts,
            "}",
        ]
    path = os.path.join(work, "inadyn.conf")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path


def read_status(pid):
    """VmHWM, RssAnon and RssFile of a process in KB, or None once it ended."""
    values = {}
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                key = line.split(":", 1)[0]
                if key in ("VmHWM", "RssAnon", "RssFile"):
                    values[key] = int(line.split()[1])
    except OSError:
        return None
    return values


def children_cpu(pid):
    """CPU seconds of the process's waited-for children (cutime + cstime)."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # After the command name: state is field 3, cutime 16 and cstime 17.
    return (int(fields[13]) + int(fields[14])) / os.sysconf("SC_CLK_TCK")


def client(args):
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    atexit.register(stop_started)
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    run("ip", "link", "set", "lo", "up")

    ca_file = os.path.join(work, "ca.pem")
    standin = subprocess.Popen(
        [args.standin, "--ca-file", ca_file, "--domain", DOMAIN,
         "--address", ADDRESS] + sum((["--prefix", p] for p in PREFIXES), []),
        stdout=subprocess.PIPE, stderr=open(os.path.join(work, "standin.err"), "w"),
        text=True)
    started.append(standin)
    if standin.stdout.readline().strip() != "ready":
        die("%s: the stand-in did not start" % args.name)

    # The namespace's own view of the system: the host names, and the CA
    # bundle with the throwaway CA appended (the certificate directory links
    # to the bundle's certificates and holds the bundle file itself, so every
    # client sees the same store).
    hosts = os.path.join(work, "hosts")
    with open(hosts, "w") as f:
        f.write("127.0.0.1 localhost\n127.0.0.1 api.ipify.org dnsapi.cn\n")
    bundle = os.path.join(work, "ca-certificates.crt")
    with open(SYSTEM_BUNDLE) as system, open(ca_file) as ca, open(bundle, "w") as out:
        out.write(system.read())
        out.write(ca.read())
    run("mount", "--bind", hosts, HOSTS)
    run("mount", "--bind", bundle, SYSTEM_BUNDLE)

    env = {k: v for k, v in os.environ.items()
           if k.lower() not in ("http_proxy", "https_proxy", "no_proxy", "all_proxy",
                                "ssl_cert_file", "ssl_cert_dir")}
    if args.kind == "velbo":
        command = [args.binary, "-c", velbo_config(work)]
    else:
        cache = os.path.join(work, "cache")
        os.makedirs(cache, exist_ok=True)
        command = [args.binary, "-n", "--no-pidfile", "--cache-dir", cache,
                   "-f", inadyn_config(work, args.kind, args.period)]

    # Requests as the stand-in reports them: (time, kind, handshakes so far).
    requests = []
    updated = threading.Event()
    lock = threading.Lock()

    def read_standin():
        updates = 0
        with open(os.path.join(work, "standin.log"), "w") as log:
            for line in standin.stdout:
                log.write(line)
                words = line.split()
                if len(words) < 4 or words[0] != "request":
                    continue
                handshakes = int(words[3].split("=")[1])
                with lock:
                    requests.append((time.monotonic(), words[1], handshakes))
                if words[1] == "update":
                    updates += 1
                    if updates == len(PREFIXES):
                        updated.set()

    threading.Thread(target=read_standin, daemon=True).start()

    start = time.monotonic()
    child = subprocess.Popen(command, cwd=work, env=env,
                             stdin=subprocess.DEVNULL,
                             stdout=open(os.path.join(work, "client.out"), "w"),
                             stderr=subprocess.STDOUT)
    started.append(child)
    cpu_clock = ((~child.pid) << 3) | 2  # MAKE_PROCESS_CPUCLOCK(pid, CPUCLOCK_SCHED)

    peaks = {"RssAnon": 0, "RssFile": 0}
    sampling = threading.Event()

    def sample():
        while not sampling.is_set():
            values = read_status(child.pid)
            if values is None:
                return
            with lock:
                for key in peaks:
                    peaks[key] = max(peaks[key], values.get(key, 0))
            time.sleep(0.02)

    threading.Thread(target=sample, daemon=True).start()

    def snapshot():
        with lock:
            handshakes = requests[-1][2] if requests else 0
            return {"cpu": time.clock_gettime(cpu_clock),
                    "children_cpu": children_cpu(child.pid),
                    "handshakes": handshakes, "requests": len(requests),
                    "checks": sum(1 for r in requests if r[1] == "check"),
                    "status": read_status(child.pid), "peaks": dict(peaks),
                    "seconds": time.monotonic() - start}

    deadline = time.monotonic() + 60
    while not updated.wait(0.2):
        if child.poll() is not None:
            die("%s: the client ended with status %d before its first cycle was complete "
                "(see %s)" % (args.name, child.returncode, work))
        if time.monotonic() > deadline:
            die("%s: no complete first cycle within 60 s (see %s)" % (args.name, work))
    time.sleep(1.0)
    first = snapshot()
    # The first cycle ended about a second ago; later checks come every
    # period after it. Sample halfway through the period after the Nth.
    end = start + first["seconds"] - 1.0 + args.period * (args.periods + 0.5)
    time.sleep(max(0.0, end - time.monotonic()))
    last = snapshot()
    sampling.set()
    if child.poll() is not None:
        die("%s: the client ended early (see %s)" % (args.name, work))
    child.send_signal(signal.SIGTERM)
    try:
        child.wait(10)
    except subprocess.TimeoutExpired:
        child.kill()
    standin.send_signal(signal.SIGTERM)
    standin.wait()
    print(json.dumps({"name": args.name, "kind": args.kind, "periods": args.periods,
                      "period": args.period, "first": first, "last": last}))


# ------------------------------------------------------------------ the table

def load(files):
    runs = {}
    for path in files:
        with open(path) as f:
            r = json.load(f)
        runs.setdefault(r["name"], []).append(r)
    return runs


def figures(r):
    """The table's figures for one run of one client."""
    first, last, n = r["first"], r["last"], r["periods"]
    return {
        "peak RSS (VmHWM, KB)": last["status"]["VmHWM"],
        "peak RssAnon (KB)": last["peaks"]["RssAnon"],
        "peak RssFile (KB)": last["peaks"]["RssFile"],
        "CPU, start-up + first cycle (ms)": first["cpu"] * 1e3,
        "CPU per no-change period (ms)": (last["cpu"] - first["cpu"]) * 1e3 / n,
        "CPU of child processes, whole run (ms)": last["children_cpu"] * 1e3,
        "HTTPS requests, first cycle": first["requests"],
        "HTTPS requests per no-change period":
            (last["requests"] - first["requests"]) / n,
        "TLS handshakes, first cycle": first["handshakes"],
        "TLS handshakes per no-change period":
            (last["handshakes"] - first["handshakes"]) / n,
    }


# Targets for velbo against inadyn: (figure, velbo build, highest ratio).
TARGETS = [
    ("peak RSS (VmHWM, KB)", "velbo-static", 0.22),
    ("peak RssAnon (KB)", "velbo-dynamic", 0.35),
    ("CPU, start-up + first cycle (ms)", "velbo-dynamic", 0.5),
    ("CPU, start-up + first cycle (ms)", "velbo-static", 0.5),
    ("CPU per no-change period (ms)", "velbo-dynamic", 0.3),
    ("CPU per no-change period (ms)", "velbo-static", 0.3),
]


def fmt(value):
    if isinstance(value, float) and not value.is_integer():
        return "%.1f" % value if abs(value) >= 10 else "%.2f" % value
    return "{:,}".format(int(value))


def table(args):
    runs = load(args.files)
    names = [c for c in CLIENTS if c in runs]
    if not names:
        die("no runs to tabulate")
    count = min(len(runs[c]) for c in names)
    periods = runs[names[0]][0]["periods"]
    period = runs[names[0]][0]["period"]
    per_run = {c: [figures(r) for r in runs[c]] for c in names}
    keys = list(per_run[names[0]][0])

    def median(c, key):
        return statistics.median(f[key] for f in per_run[c])

    print("Side by side, median of %d run%s (each run: the four clients at the same "
          "time, start-up + first cycle + %d no-change period%s of %d s):"
          % (count, "" if count == 1 else "s", periods,
             "" if periods == 1 else "s", period))
    print()
    print("| | " + " | ".join(names) + " |")
    print("|---|" + "---|" * len(names))
    for key in keys:
        print("| %s | %s |" % (key, " | ".join(fmt(median(c, key)) for c in names)))

    velbos = [c for c in names if c.startswith("velbo")]
    inadyns = [c for c in names if c.startswith("inadyn")]
    if not velbos or not inadyns:
        return
    # Ratios within each run (the clients of one run shared the machine's load),
    # then the median over the runs.
    ratio_keys = keys[:5]
    pairs = [(v, i) for v in velbos for i in inadyns]

    def ratio(v, i, key):
        values = []
        for fv, fi in zip(per_run[v], per_run[i]):
            if fi[key] > 0:
                values.append(fv[key] / fi[key])
        return statistics.median(values) if values else float("nan")

    print()
    print("Ratios velbo / inadyn (per run, median over the runs):")
    print()
    print("| | " + " | ".join("%s / %s" % p for p in pairs) + " |")
    print("|---|" + "---|" * len(pairs))
    for key in ratio_keys:
        print("| %s | %s |" % (key, " | ".join(
            "%.2f" % ratio(v, i, key) for v, i in pairs)))

    print()
    print("Targets (velbo / inadyn at most):")
    print()
    print("| figure | build | target | " + " | ".join(
        "vs %s" % i for i in inadyns) + " |")
    print("|---|---|---|" + "---|" * len(inadyns))
    for key, build, limit in TARGETS:
        if build not in velbos:
            continue
        cells = []
        for i in inadyns:
            r = ratio(build, i, key)
            cells.append("%.2f %s" % (r, "met" if r <= limit else "not met"))
        print("| %s | %s | <= %.2f | %s |" % (key, build, limit, " | ".join(cells)))
    print()
    print("TLS handshakes of velbo, first cycle / per no-change period (target 2 / 0): "
          + ", ".join("%s %s / %s" % (v, fmt(median(v, "TLS handshakes, first cycle")),
                                      fmt(median(v, "TLS handshakes per no-change period")))
                      for v in velbos)
          + ".")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = parser.add_subparsers(dest="mode", required=True)
    c = sub.add_parser("client")
    c.add_argument("--name", required=True)
    c.add_argument("--kind", required=True,
                   choices=("velbo", "inadyn-dnspod", "inadyn-custom"))
    c.add_argument("--binary", required=True)
    c.add_argument("--standin", required=True)
    c.add_argument("--work", required=True)
    c.add_argument("--periods", type=int, default=3)
    c.add_argument("--period", type=int, default=30)
    t = sub.add_parser("table")
    t.add_argument("files", nargs="+")
    args = parser.parse_args()
    client(args) if args.mode == "client" else table(args)


if __name__ == "__main__":
    main()
