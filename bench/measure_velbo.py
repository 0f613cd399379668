#!/usr/bin/env python3
"""One velbo run against velbo_demo_peers, measured from outside (bench/footprint.sh,
bench/levers.sh).

    measure_velbo.py NAME cycle|idle SECONDS PROXY_URL CERT_DIR SETTINGS COMMAND...

A counting relay stands in front of the peers' proxy (one TCP connection per CONNECT
tunnel, so one per TLS handshake); velbo runs as a child with the system trust store and
CERT_DIR as its certificate directory; its CPU clock is read at each log line. Prints one
JSON object: VmHWM, VmRSS, RssAnon, RssFile (KB), first_cycle_cpu and no_change_cpu (s),
connections and first_cycle_connections. "cycle" stops after the first full cycle (two
success lines), "idle" after SECONDS.
"""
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
