#!/usr/bin/env python3
"""Writes the seed corpora of fuzz_keresponse and fuzz_ntsreply.

    make_nts_corpus.py                  rewrites the crafted seeds (crafted-*)
    make_nts_corpus.py --captured DIR   also takes the real servers' seeds
                                        (chronyd-*, ntpsec-*) that tst_ntspeers
                                        wrote to DIR when run with
                                        SNTP_NTS_SEED_DIR=DIR

Captured key-exchange responses come with their cookies' bytes blanked;
captured replies get the fuzzer's Unique Identifier in place of the test's,
so that the fuzzer starts past that check. The input layouts must match the
targets' sources. Captured seeds are kept when not recaptured.
"""

import argparse
import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent
KE_CORPUS = HERE / "corpus-keresponse"
REPLY_CORPUS = HERE / "corpus-ntsreply"

UNIQUE_ID = bytes(range(1, 33))  # as in fuzz_ntsreply.cpp
RAW_MODE, AUTHENTIC_MODE = b"\x00", b"\x01"


def record(critical, kind, body=b""):
    return struct.pack(">HH", (0x8000 if critical else 0) | kind, len(body)) + body


def field(kind, body):
    padded = body + b"\0" * (-len(body) % 4)
    length = max(16, 4 + len(padded))
    return struct.pack(">HH", kind, length) + padded + b"\0" * (length - 4 - len(padded))


NTPV4 = record(True, 1, b"\0\0")
SIV = record(False, 4, b"\0\x0f")
END = record(True, 0)


def cookie(n, size=100):
    return record(False, 5, bytes([n]) * size)


KE_SEEDS = {
    "crafted-minimal": NTPV4 + SIV + cookie(1) + END,
    "crafted-eight-cookies": NTPV4 + SIV + b"".join(cookie(n) for n in range(8)) + END,
    "crafted-server-and-port": NTPV4 + SIV + record(False, 6, b"ntp.example") + record(True, 7, b"\x2b\x67")
    + cookie(1) + END,
    "crafted-error": record(True, 2, b"\0\x01") + END,
    "crafted-warning": NTPV4 + SIV + record(True, 3, b"\0\x07") + cookie(1) + END,
    "crafted-unknown-critical": NTPV4 + record(True, 0x4000, b"xy") + SIV + cookie(1) + END,
    "crafted-no-end": NTPV4 + SIV + cookie(1),
    "crafted-trailing": NTPV4 + SIV + cookie(1) + END + NTPV4,
}


def header(stratum=2, refid=b"GPS\0"):
    return bytes([0x24, stratum]) + b"\0" * 10 + refid + b"\0" * 32


UID_FIELD = field(0x0104, UNIQUE_ID)
REPLY_SEEDS = {
    # Authentic mode: header, encrypted plaintext, two bytes picking the byte to change.
    "crafted-authentic-two-cookies": AUTHENTIC_MODE + header() + field(0x0204, b"\xa0" * 100)
    + field(0x0204, b"\xb0" * 100) + b"\x00\x10",
    "crafted-authentic-no-cookie": AUTHENTIC_MODE + header() + b"\x01\x00",
    "crafted-authentic-other-field": AUTHENTIC_MODE + header() + field(0x0304, b"\0" * 12) + b"\x00\x30",
    # Raw mode: the datagram as it arrived.
    "crafted-nak": RAW_MODE + header(0, b"NTSN") + UID_FIELD,
    "crafted-no-authenticator": RAW_MODE + header() + UID_FIELD,
    "crafted-bad-authenticator": RAW_MODE + header() + UID_FIELD + field(0x0404, struct.pack(">HH", 16, 16)
                                                                          + b"\x5a" * 16 + b"\0" * 16),
}


def with_our_unique_id(datagram):
    """The datagram with its Unique Identifier field's body replaced by the fuzzer's."""
    at = 48
    out = bytearray(datagram)
    while at + 4 <= len(out):
        kind, length = struct.unpack_from(">HH", out, at)
        if length < 4:
            break
        if kind == 0x0104 and length == 36:
            out[at + 4:at + 36] = UNIQUE_ID
        at += length
    return bytes(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--captured", type=pathlib.Path, help="folder of tst_ntspeers' SNTP_NTS_SEED_DIR")
    arguments = parser.parse_args()
    KE_CORPUS.mkdir(exist_ok=True)
    REPLY_CORPUS.mkdir(exist_ok=True)
    for name, seed in KE_SEEDS.items():
        (KE_CORPUS / name).write_bytes(seed)
    for name, seed in REPLY_SEEDS.items():
        (REPLY_CORPUS / name).write_bytes(seed)
    if arguments.captured:
        for path in sorted(arguments.captured.iterdir()):
            if path.name.endswith("-ke-response"):
                (KE_CORPUS / path.name).write_bytes(path.read_bytes())
            elif path.name.endswith("-reply"):
                (REPLY_CORPUS / path.name).write_bytes(RAW_MODE + with_our_unique_id(path.read_bytes()))


if __name__ == "__main__":
    main()
