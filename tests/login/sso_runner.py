#!/usr/bin/env python3
"""Runs the stand-in's sign-in service alone for the tests:
sso_runner.py --scenario FILE.json [--ready-file PATH]. Writes the ports as one
JSON object to the ready file and stdout, stops on SIGTERM/SIGINT."""

import argparse
import importlib.util
import json
import os
import signal
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
SERVICE = os.path.join(HERE, "..", "..", "tools", "publisher", "services", "sso.py")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--ready-file")
    args = parser.parse_args()
    with open(args.scenario, encoding="utf-8") as f:
        scenario = json.load(f).get("sso", {})
    spec = importlib.util.spec_from_file_location("sso_service", SERVICE)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    service = module.Service(scenario, "127.0.0.1")
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    ports = service.start()
    text = json.dumps(ports)
    if args.ready_file:
        with open(args.ready_file + ".tmp", "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(args.ready_file + ".tmp", args.ready_file)
    print(text, flush=True)
    while not stop.wait(0.2):
        pass
    service.stop()


if __name__ == "__main__":
    main()
