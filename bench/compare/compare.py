#!/usr/bin/env python3
"""The figures of the shop's waiting points, side by side with a bare cpp-httplib server.

Usage: compare.py PROGRAM BARE_SERVER SOURCE_ROOT

Each round starts the program and the bare server afresh and measures:
  - GET /api/state throughput (wrk, 2 threads, 16 connections) on a fresh start and with the
    12-piece sample kit nested, and the single-request latency with 1 and with 20 print queues
    (on a private CUPS scheduler when scripts/peers/cups can start one);
  - POST /api/nest with the 12-piece kit: p50 on one connection, p99 on 16;
  - with 10,000 estimate records: the first start without index.json, POST /api/estimate/save,
    POST /api/invoices/rebuild and the resident memory after 20 more rebuilds (four at a time).
The bare server is measured the same way (its start-up, its memory, GET and POST on 1 and 16
connections). Every figure is printed per round, with the median, its ratio to the bare
server's figure and its goal. Every temporary folder is removed at the end.
"""

import concurrent.futures
import http.client
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROUNDS = int(os.environ.get("BENCH_ROUNDS", "3"))
SECONDS = int(os.environ.get("BENCH_SECONDS", "3"))
RECORDS = int(os.environ.get("BENCH_RECORDS", "10000"))
KIT = "sample-sedan-2020"


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def request(port, method, path, body=None, timeout=120):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    headers = {"Content-Type": "application/json"} if body is not None else {}
    data = json.dumps(body) if body is not None else None
    conn.request(method, path, body=data, headers=headers)
    res = conn.getresponse()
    payload = res.read()
    conn.close()
    return res.status, payload


def timed_request(port, method, path, body=None):
    t0 = time.perf_counter()
    status, payload = request(port, method, path, body)
    ms = (time.perf_counter() - t0) * 1000.0
    if status != 200:
        raise RuntimeError(f"{method} {path} answered {status}: {payload[:200]!r}")
    return ms


class Process:
    """A server process started on a free port and ended by its pid."""

    def __init__(self, argv, env, port, log_path, probe="/api/kits"):
        self.port = port
        self.log = open(log_path, "wb")
        t0 = time.perf_counter()
        self.proc = subprocess.Popen(argv, env=env, stdout=self.log, stderr=subprocess.STDOUT)
        while True:
            if self.proc.poll() is not None:
                raise RuntimeError(f"{argv[0]} exited; see {log_path}")
            try:
                request(port, "GET", probe, timeout=5)
                break
            except OSError:
                time.sleep(0.002)
        self.startup_ms = (time.perf_counter() - t0) * 1000.0

    def rss_mb(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024.0
        return float("nan")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


def _ms(text):
    for unit, factor in (("us", 0.001), ("ms", 1.0), ("s", 1000.0), ("m", 60000.0)):
        if text.endswith(unit):
            return float(text[: -len(unit)]) * factor
    return float(text)


def wrk(tmp, port, path, conns, body=None):
    """Requests per second, p50 and p99 in ms of wrk on one path."""
    threads = min(2, conns)
    argv = ["wrk", f"-t{threads}", f"-c{conns}", f"-d{SECONDS}s", "--latency"]
    if body is not None:
        script = os.path.join(tmp, "post.lua")
        with open(script, "w") as f:
            f.write('wrk.method = "POST"\n')
            f.write('wrk.headers["Content-Type"] = "application/json"\n')
            f.write("wrk.body = [==[" + json.dumps(body) + "]==]\n")
        argv += ["-s", script]
    argv.append(f"http://127.0.0.1:{port}{path}")
    out = subprocess.run(argv, capture_output=True, text=True, check=True).stdout
    result = {}
    for line in out.splitlines():
        words = line.split()
        if line.startswith("Requests/sec:"):
            result["rps"] = float(words[1])
        elif len(words) == 2 and words[0] == "50%":
            result["p50"] = _ms(words[1])
        elif len(words) == 2 and words[0] == "99%":
            result["p99"] = _ms(words[1])
        elif line.strip().startswith("Non-2xx"):
            raise RuntimeError(f"wrk {path}: {line.strip()}")
    return result


def write_records(folder):
    """RECORDS estimate files in the store form, already normalised (no rewrite on rebuild)."""
    os.makedirs(folder, exist_ok=True)
    for i in range(RECORDS):
        month, day = 1 + i % 12, 1 + i % 28
        rid = f"EST-2025{month:02d}{day:02d}-{i:06d}"
        rec = {
            "id": rid,
            "status": "open" if i % 3 else "draft",
            "doc_kind": "invoice" if i % 3 else "estimate",
            "created": f"2025-{month:02d}-{day:02d}T09:{i % 60:02d}:00-05:00",
            "tech": "",
            "customer": f"Customer {i}",
            "contact": {"first": "Customer", "last": str(i), "email": "c@example.com",
                        "phone": "555-0100", "vin": ""},
            "vehicle": "2021 Ford F-150",
            "line_items": [{"desc": "Geoshield Apex Ultra 5% \u2014 2.50 ft on ROLL-001",
                            "amount": 20.0},
                           {"desc": "Install labor", "amount": 75.0}],
            "subtotal": 95.0,
            "total": 95.0,
        }
        with open(os.path.join(folder, rid + ".json"), "w") as f:
            f.write(json.dumps(rec, indent=2))


def env_with(extra):
    env = dict(os.environ)
    env.update(extra)
    return env


class Cups:
    """The private scheduler of scripts/peers/cups, with queues added on demand."""

    def __init__(self, source_root, tmp):
        self.script = os.path.join(source_root, "scripts", "peers", "cups")
        self.dir = os.path.join(tmp, "cups")
        self.env = {}
        self.queues = 0
        r = subprocess.run([self.script, "start", self.dir], env=env_with({"VM_CUPS_QUEUES": "none"}),
                           capture_output=True, text=True)
        if r.returncode != 0:
            self.env = None
            return
        with open(os.path.join(self.dir, "env")) as f:
            for line in f:
                if "=" in line:
                    k, v = line.strip().split("=", 1)
                    self.env[k] = v.strip("'\"")

    def add_queue(self, name):
        subprocess.run(["lpadmin", "-p", name, "-E", "-v",
                        f"file://{self.env['VM_CUPS_DEVICES']}/{name}.out", "-P",
                        self.env["VM_CUPS_PPD"]], env=env_with(self.env), check=True,
                       capture_output=True)
        self.queues += 1

    def keep_one_queue(self):
        while self.queues > 1:
            subprocess.run(["lpadmin", "-x", f"Shop_Printer_{self.queues}"], env=env_with(self.env),
                           capture_output=True)
            self.queues -= 1

    def stop(self):
        if self.env is not None:
            subprocess.run([self.script, "stop", self.dir], capture_output=True)


def measure_bare(bare, tmp):
    port = free_port()
    p = Process([bare, str(port)], dict(os.environ), port, os.path.join(tmp, "bare.log"), "/")
    try:
        get16 = wrk(tmp, port, "/api/state", 16)
        get1 = wrk(tmp, port, "/api/state", 1)
        post1 = wrk(tmp, port, "/api/nest", 1, {"roll_width": 40})
        post16 = wrk(tmp, port, "/api/nest", 16, {"roll_width": 40})
        single = statistics.median(timed_request(port, "POST", "/api/nest", {}) for _ in range(20))
        return {
            "state_fresh_rps": get16["rps"],
            "state_nest_rps": get16["rps"],
            "state_1q_ms": get1["p50"],
            "state_20q_ms": get1["p50"],
            "nest_p50_ms": post1["p50"],
            "nest16_p99_ms": post16["p99"],
            "save_ms": single,
            "rebuild_ms": single,
            "rss_mb": p.rss_mb(),
            "first_start_ms": p.startup_ms,
        }
    finally:
        p.stop()


def measure_shop_floor(program, source_root, tmp, cups):
    """The state and nest figures: a fresh program with one print queue, then the kit."""
    data = tempfile.mkdtemp(prefix="shop-", dir=tmp)
    port = free_port()
    env = env_with({"VELLUMARK_ROOT": os.path.join(source_root, "resources"),
                    "VELLUMARK_DATA_DIR": data, "VELLUMARK_PORT": str(port),
                    "VELLUMARK_HEADLESS": "1"})
    if cups.env:
        env.update(cups.env)
        if cups.queues == 0:
            cups.add_queue("USB_Plotter")
    p = Process([program], env, port, os.path.join(tmp, "shop.log"))
    out = {}
    try:
        if cups.env:
            request(port, "POST", "/api/plotter", {"queue": "USB_Plotter"})
        out["state_fresh_rps"] = wrk(tmp, port, "/api/state", 16)["rps"]
        out["state_1q_ms"] = wrk(tmp, port, "/api/state", 1)["p50"] if cups.env else None
        _, kits = request(port, "GET", "/api/kits")
        pieces = next(k["pieces"] for k in json.loads(kits)["kits"] if k["id"] == KIT)
        timed_request(port, "POST", "/api/kit", {"kit_id": KIT, "selected": pieces})
        out["nest_p50_ms"] = wrk(tmp, port, "/api/nest", 1, {"roll_width": 40})["p50"]
        out["nest16_p99_ms"] = wrk(tmp, port, "/api/nest", 16, {"roll_width": 40})["p99"]
        out["state_nest_rps"] = wrk(tmp, port, "/api/state", 16)["rps"]
        if cups.env:
            while cups.queues < 20:
                cups.add_queue(f"Shop_Printer_{cups.queues + 1}")
            out["state_20q_ms"] = wrk(tmp, port, "/api/state", 1)["p50"]
            cups.keep_one_queue()
        else:
            out["state_20q_ms"] = None
    finally:
        p.stop()
        shutil.rmtree(data, ignore_errors=True)
    return out


def measure_records(program, source_root, tmp, data):
    """First start without index.json, the editor's save, rebuilds and memory at 10,000 records."""
    index = os.path.join(data, "estimates", "index.json")
    if os.path.exists(index):
        os.remove(index)
    port = free_port()
    env = env_with({"VELLUMARK_ROOT": os.path.join(source_root, "resources"),
                    "VELLUMARK_DATA_DIR": data, "VELLUMARK_PORT": str(port),
                    "VELLUMARK_HEADLESS": "1"})
    p = Process([program], env, port, os.path.join(tmp, "records.log"))
    out = {"first_start_ms": p.startup_ms}
    try:
        if not os.path.exists(index):
            raise RuntimeError("no index.json after the first start")
        saves = [timed_request(port, "POST", "/api/estimate/save", {"notes": f"note {n}"})
                 for n in range(30)]
        out["save_ms"] = statistics.median(saves)
        rebuilds = [timed_request(port, "POST", "/api/invoices/rebuild", {}) for _ in range(10)]
        out["rebuild_ms"] = statistics.median(rebuilds)
        # Twenty more, four at a time: each request thread's allocator arena keeps its peak
        # unless the program hands the memory back.
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            list(pool.map(lambda _: timed_request(port, "POST", "/api/invoices/rebuild", {}),
                          range(20)))
        out["rss_mb"] = p.rss_mb()
    finally:
        p.stop()
    return out


FIGURES = [
    # key, label, unit, kind ("more" is better or "less"), goal text, goal check
    ("state_fresh_rps", "GET /api/state, fresh start, 1 queue, 16 conns", "req/s", "more",
     ">= 0.5 x bare", lambda v, b: v >= 0.5 * b),
    ("state_nest_rps", "GET /api/state, 12-piece nest loaded, 16 conns", "req/s", "more",
     ">= 0.2 x bare", lambda v, b: v >= 0.2 * b),
    ("state_1q_ms", "GET /api/state, 1 queue, 1 conn, p50", "ms", "less", "< 5 ms",
     lambda v, b: v < 5),
    ("state_20q_ms", "GET /api/state, 20 queues, 1 conn, p50", "ms", "less", "< 5 ms",
     lambda v, b: v < 5),
    ("nest_p50_ms", "POST /api/nest, 12 pieces, 1 conn, p50", "ms", "less", "< 2 ms",
     lambda v, b: v < 2),
    ("nest16_p99_ms", "POST /api/nest, 12 pieces, 16 conns, p99", "ms", "less", "< 20 ms",
     lambda v, b: v < 20),
    ("save_ms", "POST /api/estimate/save, 10,000 records", "ms", "less", "< 15 ms",
     lambda v, b: v < 15),
    ("rebuild_ms", "POST /api/invoices/rebuild, 10,000 records", "ms", "less", "< 200 ms",
     lambda v, b: v < 200),
    ("rss_mb", "Resident memory after 20 rebuilds, 4 at a time", "MB", "less", "< 120 MB",
     lambda v, b: v < 120),
    ("first_start_ms", "First start, 10,000 records, no index", "ms", "less", "< 300 ms",
     lambda v, b: v < 300),
]


def fmt(v):
    if v is None:
        return "-"
    return f"{v:.0f}" if abs(v) >= 100 else f"{v:.2f}"


def main():
    program, bare, source_root = sys.argv[1:4]
    tmp = tempfile.mkdtemp(prefix="vellumark-bench-compare.")
    cups = None
    try:
        cups = Cups(source_root, tmp)
        if cups.env is None:
            print("compare: no private CUPS scheduler; the queue figures are skipped")
        records = os.path.join(tmp, "records")
        write_records(os.path.join(records, "estimates"))
        rounds = []
        for r in range(ROUNDS):
            vm = {}
            vm.update(measure_shop_floor(program, source_root, tmp, cups))
            vm.update(measure_records(program, source_root, tmp, records))
            rounds.append((vm, measure_bare(bare, tmp)))
            print(f"compare: round {r + 1} of {ROUNDS} done", flush=True)
        width = max(len(f[1]) for f in FIGURES) + 1
        head = f"{'figure':<{width}} {'unit':<6}" + "".join(f"{'r' + str(i + 1):>9}" for i in range(ROUNDS))
        print(head + f"{'median':>9}{'bare':>9}{'ratio':>10}  goal")
        for key, label, unit, _, goal, check in FIGURES:
            vals = [vm.get(key) for vm, _ in rounds]
            bares = [b[key] for _, b in rounds]
            line = f"{label:<{width}} {unit:<6}"
            if any(v is None for v in vals):
                print(line + "".join(f"{'-':>9}" for _ in vals) + f"{'-':>9}{'-':>9}{'-':>10}"
                      f"  {goal} (skipped)")
                continue
            med, bmed = statistics.median(vals), statistics.median(bares)
            ratio = med / bmed if bmed else float("nan")
            verdict = "met" if check(med, bmed) else "MISSED"
            print(line + "".join(f"{fmt(v):>9}" for v in vals) +
                  f"{fmt(med):>9}{fmt(bmed):>9}{ratio:>9.2f}x  {goal} ({verdict})")
        print("ratio: the program's median over the bare server's (for req/s, higher is better;"
              " for ms and MB, lower is better)")
        print(f"load average at the end: {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    finally:
        if cups is not None:
            cups.stop()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
