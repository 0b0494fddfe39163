#!/usr/bin/python3
"""SNTP queries to 127.0.0.1:PORT with Debian's python3-ntplib.

    ntplib_query.py PORT [COUNT]

Makes COUNT queries (default 1), one after another, and prints a line for
each: the milliseconds the request call took inside this process, the
round-trip delay ntplib computes from the packet's timestamps, and its
clock offset (server minus local, positive when the local clock is behind)."""
import sys
import time

import ntplib

port = int(sys.argv[1])
count = int(sys.argv[2]) if len(sys.argv) > 2 else 1
client = ntplib.NTPClient()
for _ in range(count):
    start = time.perf_counter()
    reply = client.request("127.0.0.1", version=4, port=port, timeout=2)
    elapsed = time.perf_counter() - start
    print(f"request_ms {elapsed * 1000:.3f} delay_ms {reply.delay * 1000:.3f} "
          f"offset_s {reply.offset:.9f}")
