#!/usr/bin/env python3
"""GET /api/state while many slow clients hold connections to the program.

Each slow client sends the start of a request and then trickles its headers one byte every
TRICKLE seconds, the way a stalled or hostile client would. While they are all connected, normal
GET /api/state requests are timed from connect to the end of the reply; the goal is an answer
within a second. Then the time until the program cuts the slow clients off (its header deadline)
is reported.

Usage: slow_clients.py PORT [SLOW_CLIENTS] [REQUESTS]
"""
import socket
import statistics
import sys
import threading
import time

TRICKLE = 2.0
GOAL_MS = 1000.0


def get_state(port):
    """One GET /api/state on its own connection: (status, seconds)."""
    start = time.perf_counter()
    reply = b""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
            s.sendall(f"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                reply += chunk
    except OSError:
        pass  # no answer within 30 s (status 0)
    elapsed = time.perf_counter() - start
    status = int(reply.split(b" ", 2)[1]) if reply.startswith(b"HTTP/1.1 ") else 0
    return status, elapsed


def main():
    port = int(sys.argv[1])
    n_slow = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    n_requests = int(sys.argv[3]) if len(sys.argv) > 3 else 20

    slow = []
    opened = time.monotonic()
    for _ in range(n_slow):
        s = socket.create_connection(("127.0.0.1", port), timeout=30)
        s.sendall(f"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Slow: ".encode())
        s.setblocking(False)
        slow.append(s)

    cut_at = {}  # slow client index -> seconds after opening when the program closed it
    stop = threading.Event()

    def trickle():
        while not stop.is_set():
            for i, s in enumerate(slow):
                if i in cut_at:
                    continue
                try:
                    s.send(b"a")
                except OSError:
                    cut_at[i] = time.monotonic() - opened
            stop.wait(TRICKLE)

    def watch():
        # A slow client is cut off when the program answers it or closes its connection.
        while not stop.is_set() and len(cut_at) < n_slow:
            for i, s in enumerate(slow):
                if i in cut_at:
                    continue
                try:
                    if s.recv(4096) is not None:
                        cut_at[i] = time.monotonic() - opened
                except BlockingIOError:
                    pass
                except OSError:
                    cut_at[i] = time.monotonic() - opened
            time.sleep(0.05)

    threads = [threading.Thread(target=trickle, daemon=True),
               threading.Thread(target=watch, daemon=True)]
    for t in threads:
        t.start()

    statuses, times = [], []
    for _ in range(n_requests):
        status, seconds = get_state(port)
        statuses.append(status)
        times.append(seconds * 1000.0)
    still_connected = n_slow - len(cut_at)

    ms = sorted(times)
    print(f"-- GET /api/state with {n_slow} slow clients connected "
          f"({still_connected} still connected after the last request), {n_requests} requests")
    print(f"   median {statistics.median(ms):.1f} ms, p90 {ms[int(0.9 * (len(ms) - 1))]:.1f} ms, "
          f"max {ms[-1]:.1f} ms; statuses {sorted(set(statuses))}")

    deadline = time.monotonic() + 30
    while len(cut_at) < n_slow and time.monotonic() < deadline:
        time.sleep(0.1)
    stop.set()
    if cut_at:
        cuts = sorted(cut_at.values())
        print(f"   slow clients cut off by the program after {cuts[0]:.1f} to {cuts[-1]:.1f} s "
              f"({len(cut_at)} of {n_slow})")
    for s in slow:
        s.close()

    met = still_connected == n_slow and statuses == [200] * n_requests and ms[-1] < GOAL_MS
    print(f"   goal (every answer 200 within {GOAL_MS:.0f} ms while all are connected): "
          f"{'met' if met else 'NOT met'}")
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
