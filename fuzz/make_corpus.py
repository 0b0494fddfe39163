#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_datagram into fuzz/corpus/.

    make_corpus.py                 rewrites the crafted seeds (crafted-*)
    make_corpus.py --chronyd PATH  also captures real replies (chronyd-*) from
                                   that chronyd, run on 127.0.0.1 for the purpose

Each seed is the target's control block followed by a datagram; the layout
below must match fuzz_datagram.cpp. Captured seeds are kept when not
recaptured, so fuzzing never needs chronyd.
"""

import argparse
import datetime
import os
import pathlib
import random
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

CORPUS = pathlib.Path(__file__).resolve().parent / "corpus"

# Control block flags, as in fuzz_datagram.cpp.
REQUEST_OUTSTANDING = 1 << 0
FROM_REQUEST_PEER = 1 << 1
ECHO_TOKEN = 1 << 2
RAW_CLOCK_FIELDS = 1 << 3
RAW_RECEIVE_TICK = 1 << 4
REPLY = REQUEST_OUTSTANDING | FROM_REQUEST_PEER

NTP_UNIX_OFFSET = 2208988800  # 1900-01-01 to 1970-01-01 in seconds


def control(flags, token, tick, clock, echo_split=0, other_peer=0):
    """27 bytes: flags, token, tick (distance from the token unless
    RAW_RECEIVE_TICK), the eight SYSTEMTIME fields, echo split, stranger."""
    return struct.pack(">BII8HBB", flags, token, tick, *clock, echo_split, other_peer)


def systemtime(moment):
    """SYSTEMTIME fields of a UTC datetime; day of week 0 = Sunday."""
    return (moment.year, moment.month, (moment.weekday() + 1) % 7, moment.day,
            moment.hour, moment.minute, moment.second, moment.microsecond // 1000)


def ntp_timestamp(unix_seconds):
    whole = int(unix_seconds)
    fraction = int((unix_seconds - whole) * 2**32)
    return struct.pack(">II", (whole + NTP_UNIX_OFFSET) % 2**32, fraction)


def reply(token, unix_time, leap=0, version=4, mode=4, stratum=2, poll=6, precision=-20,
          reference=bytes([192, 0, 2, 1]), received=None, transmitted=None):
    """A server reply echoing `token` as the originate seconds."""
    first = leap << 6 | version << 3 | mode
    header = struct.pack(">BBbbiI4s", first, stratum, poll, precision, 0x00000A3D,
                         0x00001F5C, reference)
    return (header + ntp_timestamp(unix_time - 30) + struct.pack(">II", token, 0)
            + (received if received is not None else ntp_timestamp(unix_time + 0.0123))
            + (transmitted if transmitted is not None else ntp_timestamp(unix_time + 0.0124)))


def crafted():
    """Named seeds covering each header class, length class and clock case."""
    moment = datetime.datetime(2024, 2, 29, 14, 59, 59, 500000, tzinfo=datetime.timezone.utc)
    clock = systemtime(moment)
    unix = moment.timestamp() + 0.2
    token = 0x0012D687
    ok = control(REPLY, token, 35, clock)
    base = reply(token, unix)
    seeds = {}

    for stratum in (0, 1, 2, 15, 16, 255):
        reference = b"GPS\0" if stratum == 1 else b"\x7f\x7f\x01\x01"
        seeds[f"stratum-{stratum}"] = ok + reply(token, unix, stratum=stratum, reference=reference)
    seeds["stratum-1-unprintable-code"] = ok + reply(token, unix, stratum=1, reference=b"\x01G\xffS")
    for mode in range(8):
        seeds[f"mode-{mode}"] = ok + reply(token, unix, mode=mode)
    for leap in range(4):
        seeds[f"leap-{leap}"] = ok + reply(token, unix, leap=leap)
    seeds["version-3"] = ok + reply(token, unix, version=3)
    seeds["version-7-poll-and-precision-extremes"] = ok + reply(token, unix, version=7, poll=127,
                                                                precision=-128)

    # Lengths around the header (16) and the whole message (48), and beyond.
    for length in (0, 1, 15, 16, 47):
        seeds[f"short-{length}"] = ok + base[:length]
    rng = random.Random(2030)
    seeds["long-49"] = ok + base + b"\x00"
    seeds["long-68-with-mac"] = ok + base + struct.pack(">I", 1) + bytes(rng.randrange(256) for _ in range(16))
    seeds["long-1500"] = ok + base + bytes(rng.randrange(256) for _ in range(1500 - len(base)))
    seeds["long-65507"] = ok + base + bytes(rng.randrange(256) for _ in range(65507 - len(base)))

    # Clock readings: a tick counter wrapping mid-exchange, a slow round trip,
    # out-of-range clock fields, and timestamps of the era after 2036.
    wrap_token = 0xFFFFFF00
    seeds["tick-wrap"] = control(REPLY, wrap_token, 0x180, clock) + reply(wrap_token, unix)
    for elapsed in (1000, 1001, 2500):  # the correction note starts above one second
        seeds[f"round-trip-{elapsed}ms"] = control(REPLY, token, elapsed, clock) + base
    seeds["tick-before-send"] = control(REPLY | RAW_RECEIVE_TICK, token, token - 5, clock) + base
    seeds["clock-month-0-day-0"] = control(REPLY | RAW_CLOCK_FIELDS, token, 35,
                                           (2024, 0, 0, 0, 0, 0, 0, 0)) + base
    seeds["clock-month-13-all-max"] = control(REPLY | RAW_CLOCK_FIELDS, token, 35,
                                              (65535, 13, 65535, 65535, 65535, 65535, 65535, 65535)) + base
    seeds["timestamps-era-1"] = ok + reply(token, unix, received=struct.pack(">II", 0x00000010, 0),
                                           transmitted=struct.pack(">II", 0x7FFFFFFF, 0xFFFFFFFF))
    seeds["timestamps-zero"] = ok + reply(token, unix, received=bytes(8), transmitted=bytes(8))
    # A clock reset to 1970, and half-second ties either side of base-2000 zero.
    for name, when in (("clock-1970-half-second", datetime.datetime(1970, 1, 1, 0, 0, 0, 500000)),
                       ("clock-before-2000-half-second", datetime.datetime(1999, 12, 31, 14, 59, 59, 500000)),
                       ("clock-2000-half-second", datetime.datetime(1999, 12, 31, 15, 0, 0, 500000))):
        seeds[name] = control(REPLY, token, 35, systemtime(when)) + base
    seeds["clock-ahead-of-server"] = control(REPLY, token, 35, systemtime(
        moment + datetime.timedelta(seconds=90))) + base

    # Matching: the token split between seconds and fraction (no echo), a stale token,
    # a stranger, and no request outstanding.
    seeds["echo-split"] = control(REPLY | ECHO_TOKEN, token, 35, clock, echo_split=200) + base
    seeds["stale-token"] = control(REPLY, token + 1, 35, clock) + base
    seeds["from-stranger"] = control(REQUEST_OUTSTANDING, token, 35, clock, other_peer=2) + base
    seeds["no-request-outstanding"] = control(FROM_REQUEST_PEER, token, 35, clock) + base
    return seeds


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def capture(chronyd):
    """Real replies from chronyd on loopback, each with the clock readings
    taken on its arrival."""
    seeds = {}
    with tempfile.TemporaryDirectory() as work:
        port = free_port()
        config = pathlib.Path(work, "chrony.conf")
        config.write_text(f"port {port}\nbindaddress 127.0.0.1\nlocal stratum 8\n"
                          f"allow 127.0.0.1\ncmdport 0\nbindcmdaddress /\n"
                          f"pidfile {work}/chronyd.pid\ndriftfile {work}/drift\n")
        user = os.environ.get("USER") or subprocess.check_output(["id", "-un"], text=True).strip()
        server = subprocess.Popen([chronyd, "-x", "-U", "-d", "-u", user, "-f", str(config)],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as client:
                client.bind(("127.0.0.1", 0))
                client.settimeout(0.2)

                def exchange(first_word, token):
                    request = struct.pack(">I", first_word) + bytes(36) + struct.pack(">II", token, 0)
                    for _ in range(50):  # chronyd needs a moment to start serving
                        sent = time.monotonic()
                        client.sendto(request, ("127.0.0.1", port))
                        try:
                            data, _ = client.recvfrom(65535)
                        except socket.timeout:
                            continue
                        arrived = datetime.datetime.now(datetime.timezone.utc)
                        elapsed = int((time.monotonic() - sent) * 1000)
                        return data, elapsed, systemtime(arrived)
                    sys.exit("chronyd did not answer")

                for name, word, token in (("v4", 0x23000000, 0x0012D687),
                                          ("v3", 0x1B000000, 0x00BC614E),
                                          ("v4-token-top-bit", 0x23000000, 0x80000001)):
                    data, elapsed, clock = exchange(word, token)
                    seeds[f"{name}"] = control(REPLY, token, elapsed, clock) + data
                # The same reply arriving after a newer request went out.
                data, elapsed, clock = exchange(0x23000000, 0x0000BEEF)
                seeds["v4-stale"] = control(REPLY, 0x0000BEF0, elapsed, clock) + data
        finally:
            os.kill(server.pid, signal.SIGTERM)
            server.wait(timeout=5)
    return seeds


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--chronyd", help="capture real replies from this chronyd binary")
    args = parser.parse_args()

    CORPUS.mkdir(exist_ok=True)
    for old in CORPUS.glob("crafted-*"):
        old.unlink()
    for name, seed in crafted().items():
        (CORPUS / f"crafted-{name}").write_bytes(seed)
    if args.chronyd:
        for old in CORPUS.glob("chronyd-*"):
            old.unlink()
        for name, seed in capture(args.chronyd).items():
            (CORPUS / f"chronyd-{name}").write_bytes(seed)


if __name__ == "__main__":
    main()
