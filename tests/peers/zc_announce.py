#!/usr/bin/python3
"""python3-zeroconf as a real announcing peer. Reads commands on stdin, one per line,
and answers "ok" on stdout after each:
  register NAME ADDRESS PORT KEY=VALUE...   announce NAME._rovirova._udp.local.
  update NAME KEY=VALUE...                  change its TXT properties
  unregister NAME                           send its goodbye
  quit
A value "-" stands for a key without a value."""
import socket
import sys

from zeroconf import IPVersion, ServiceInfo, Zeroconf

TYPE = "_rovirova._udp.local."


def properties(pairs):
    props = {}
    for pair in pairs:
        key, _, value = pair.partition("=")
        props[key.encode()] = None if value == "-" else value.encode("utf-8", "surrogateescape")
    return props


def main():
    zc = Zeroconf(ip_version=IPVersion.V4Only)
    infos = {}
    for line in sys.stdin:
        words = line.rstrip("\n").split(" ")
        command = words[0]
        if command == "register":
            name, address, port = words[1], words[2], int(words[3])
            info = ServiceInfo(TYPE, name + "." + TYPE, addresses=[socket.inet_aton(address)],
                               port=port, properties=properties(words[4:]),
                               server=name.replace(".", "-") + ".local.")
            zc.register_service(info, allow_name_change=False)
            infos[name] = info
        elif command == "update":
            old = infos[words[1]]
            info = ServiceInfo(TYPE, old.name, addresses=old.addresses, port=old.port,
                               properties=properties(words[2:]), server=old.server)
            zc.update_service(info)
            infos[words[1]] = info
        elif command == "unregister":
            zc.unregister_service(infos.pop(words[1]))
        elif command == "quit":
            break
        print("ok", flush=True)
    zc.close()


if __name__ == "__main__":
    sys.exit(main())
