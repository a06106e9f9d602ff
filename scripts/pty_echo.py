#!/usr/bin/python3
"""Pseudo-terminals whose far end sends every byte back, for the serial port
checks under Wine: each --link PATH becomes a symlink to one terminal. Prints
READY once the links exist; stops on SIGTERM or after --seconds."""
import argparse
import os
import select
import signal
import sys
import time
import tty


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--link", action="append", required=True)
    parser.add_argument("--seconds", type=float, default=300.0)
    args = parser.parse_args()

    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    masters = []
    slaves = []
    for link in args.link:
        master, slave = os.openpty()
        # Raw from the start, so that nothing is echoed or translated by the
        # line discipline before the port's own settings arrive.
        tty.setraw(slave)
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(os.ttyname(slave), link)
        masters.append(master)
        slaves.append(slave)  # kept open: a terminal without holder reads as EIO
    print("READY", flush=True)

    deadline = time.monotonic() + args.seconds
    try:
        while not stop and time.monotonic() < deadline:
            readable, _, _ = select.select(masters, [], [], 0.2)
            for master in readable:
                try:
                    data = os.read(master, 65536)
                except OSError:
                    continue
                view = memoryview(data)
                while view:
                    written = os.write(master, view)
                    view = view[written:]
    finally:
        for link in args.link:
            if os.path.islink(link):
                os.unlink(link)
    return 0


if __name__ == "__main__":
    sys.exit(main())
