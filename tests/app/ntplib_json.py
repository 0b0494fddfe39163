#!/usr/bin/python3
"""SNTP queries with Debian's python3-ntplib, one JSON object a line.

Usage: ntplib_json.py HOST [-p PORT] [-3] [-n COUNT] [-i SECONDS]

Prints the reply's header fields as ntplib decodes them, with the reference
identifier written as sntpclient writes it (the code at stratum 1, else the
dotted form), and ntplib's offset and delay. A request that gets no reply
prints {"server": HOST, "error": "timeout"} and makes the exit status 1."""
import argparse
import json
import socket
import sys
import time

import ntplib


def refid_text(reply):
    raw = reply.ref_id.to_bytes(4, "big")
    if reply.stratum == 1:
        return raw.rstrip(b"\0").decode("ascii", "replace")
    return socket.inet_ntoa(raw)


def decoded(host, reply):
    return {
        "server": host,
        "version": reply.version,
        "leap": reply.leap,
        "mode": reply.mode,
        "stratum": reply.stratum,
        "refid": refid_text(reply),
        "poll": reply.poll,
        "precision": reply.precision,
        "root_delay": reply.root_delay,
        "root_dispersion": reply.root_dispersion,
        "t1": round(reply.orig_time, 9),
        "t2": round(reply.recv_time, 9),
        "t3": round(reply.tx_time, 9),
        "t4": round(ntplib.ntp_to_system_time(reply.dest_timestamp), 9),
        "delay": reply.delay,
        "offset": reply.offset,
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("host")
    parser.add_argument("-p", "--port", type=int, default=123)
    parser.add_argument("-3", dest="version", action="store_const", const=3, default=4)
    parser.add_argument("-n", "--count", type=int, default=1)
    parser.add_argument("-i", "--interval", type=float, default=0.0)
    parser.add_argument("-t", "--timeout", type=float, default=2.0)
    args = parser.parse_args()

    client = ntplib.NTPClient()
    status = 0
    for i in range(args.count):
        if i > 0:
            time.sleep(args.interval)
        try:
            reply = client.request(args.host, version=args.version, port=args.port,
                                   timeout=args.timeout)
            line = decoded(args.host, reply)
        except ntplib.NTPException:
            line = {"server": args.host, "error": "timeout"}
            status = 1
        print(json.dumps(line), flush=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
