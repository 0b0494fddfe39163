#!/usr/bin/python3
"""One SNTP query to 127.0.0.1:PORT with Debian's python3-ntplib.

Prints the milliseconds the request call took inside this process and the
round-trip delay ntplib computes from the packet's timestamps."""
import sys
import time

import ntplib

port = int(sys.argv[1])
start = time.perf_counter()
reply = ntplib.NTPClient().request("127.0.0.1", version=4, port=port, timeout=2)
elapsed = time.perf_counter() - start
print(f"request_ms {elapsed * 1000:.3f} delay_ms {reply.delay * 1000:.3f}")
