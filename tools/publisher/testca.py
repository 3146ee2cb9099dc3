#!/usr/bin/env python3
"""A throwaway certificate authority for tests: a CA and one server
certificate for 127.0.0.1 signed by it, made with the openssl program into a
folder the caller owns (and removes). Nothing here is kept in the repository.

    testca.py FOLDER [NAME]     prints {"ca": ..., "cert": ..., "key": ...}

    from testca import make_test_ca
    files = make_test_ca(folder)           # paths of ca.pem, server.pem, server.key
    make_test_ca(folder, "other")          # a second, unrelated authority

Keys are P-256 (quick to make); everything is valid for one day.
"""

import json
import os
import subprocess
import sys

SERVER_EXTENSIONS = """basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1
"""


def _openssl(*arguments):
    subprocess.run(
        ["openssl", *arguments], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE
    )


def make_test_ca(folder, name="test"):
    """Makes <name>-ca.pem (the authority), <name>-server.pem and
    <name>-server.key (127.0.0.1 signed by it) in folder; returns their paths."""
    os.makedirs(folder, exist_ok=True)
    path = lambda suffix: os.path.join(folder, "%s-%s" % (name, suffix))
    ca_key, ca, key, request, cert, extensions = (
        path("ca.key"),
        path("ca.pem"),
        path("server.key"),
        path("server.csr"),
        path("server.pem"),
        path("server.ext"),
    )
    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    _openssl(
        "req",
        "-x509",
        *curve,
        "-keyout",
        ca_key,
        "-out",
        ca,
        "-days",
        "1",
        "-subj",
        "/CN=Ferrovane %s test CA" % name,
        "-addext",
        "basicConstraints=critical,CA:TRUE",
        "-addext",
        "keyUsage=critical,keyCertSign",
    )
    _openssl("req", "-new", *curve, "-keyout", key, "-out", request, "-subj", "/CN=127.0.0.1")
    with open(extensions, "w") as f:
        f.write(SERVER_EXTENSIONS)
    _openssl(
        "x509",
        "-req",
        "-in",
        request,
        "-CA",
        ca,
        "-CAkey",
        ca_key,
        "-CAcreateserial",
        "-out",
        cert,
        "-days",
        "1",
        "-extfile",
        extensions,
    )
    return {"ca": ca, "cert": cert, "key": key}


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    print(json.dumps(make_test_ca(*sys.argv[1:])))
