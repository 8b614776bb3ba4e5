#!/usr/bin/python3
"""python3-zeroconf's browser as a real peer: prints one JSON line per change, with the
resolved TXT properties, and "done N SECONDS" once N instances are resolved (or at the
time limit). Usage: zc_browse.py [--count N] [--seconds S]"""
import argparse
import json
import sys
import time

from zeroconf import IPVersion, ServiceBrowser, ServiceStateChange, Zeroconf

TYPE = "_rovirova._udp.local."


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--count", type=int, default=0)
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--quiet", action="store_true")
    parser.add_argument("--wait-go", action="store_true",
                        help='print "ready", then time from a "go" line on stdin')
    args = parser.parse_args()

    start = time.monotonic()
    resolved = set()
    zc = Zeroconf(ip_version=IPVersion.V4Only)

    def on_change(zeroconf, service_type, name, state_change):
        line = {"event": state_change.name, "name": name}
        if state_change in (ServiceStateChange.Added, ServiceStateChange.Updated):
            info = zeroconf.get_service_info(service_type, name, timeout=3000)
            if info is not None:
                line["port"] = info.port
                line["properties"] = {
                    k.decode("utf-8", "replace"): None if v is None else v.decode("utf-8", "replace")
                    for k, v in info.properties.items()
                }
                resolved.add(name)
        if not args.quiet:
            print(json.dumps(line), flush=True)

    ServiceBrowser(zc, TYPE, handlers=[on_change])
    if args.wait_go:
        print("ready", flush=True)
        while sys.stdin.readline().strip() != "go":
            pass
        start = time.monotonic()
    try:
        while time.monotonic() - start < args.seconds:
            if args.count and len(resolved) >= args.count:
                break
            time.sleep(0.01)
        print("done %d %.3f" % (len(resolved), time.monotonic() - start), flush=True)
    finally:
        zc.close()


if __name__ == "__main__":
    sys.exit(main())
