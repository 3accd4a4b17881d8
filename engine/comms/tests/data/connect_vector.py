#!/usr/bin/env python3
"""Encodes the connect request (code 2) of a remote session independently of
the engine, with Python's struct module, and prints the body, its real and
padded frame sizes. Run at development time; the output is checked in as
connect_vector.txt and compared by orxremote_test.cpp.

Session: process "OFFICEPC:4242", session "HlvSessionMainRemote", empty
description, client thread 4243, default session options, encryption on.
"""
import struct


def string(text):
    data = text.encode("cp1252")
    return struct.pack("<i", len(data)) + data


body = b"".join([
    struct.pack("<q", 20500),          # client version 2.05 as Currency
    struct.pack("<i", 7),              # client build
    string("DEDADEVOVER"),             # product code
    struct.pack("<?", True),           # encrypted
    string("OFFICEPC:4242"),           # process identification
    string("HlvSessionMainRemote"),    # session name
    string(""),                        # session description
    struct.pack("<I", 4243),           # client thread ID
    struct.pack("<?", False),          # KeepTablesOpen
    struct.pack("<B", 0),              # RecordLockProtocol: pessimistic
    struct.pack("<i", 15),             # RecordLockRetryCount
    struct.pack("<i", 100),            # RecordLockWaitTime (ms)
    struct.pack("<?", False),          # RecordChangeDetection
    struct.pack("<?", False),          # ForceBufferFlush
    struct.pack("<I", 1000),           # ProgressTimeInterval (ms)
    struct.pack("<i", 3),              # connect option
])
real = 32 + len(body)
padded = (real + 7) // 8 * 8
print(body.hex())
print(len(body), real, padded)
