# A test CA and the link server's certificate under it, made with openssl in the test's own
# folder: the host trusts the root through SSL_CERT_FILE as it would a public one.

import os
import subprocess


class CertError(Exception):
    pass


def _openssl(*args):
    done = subprocess.run(["openssl", *args], capture_output=True, text=True)
    if done.returncode != 0:
        raise CertError(f"openssl {args[0]} failed: {done.stderr.strip()}")


def make(folder):
    ca_key = os.path.join(folder, "ca.key")
    ca = os.path.join(folder, "ca.pem")
    key = os.path.join(folder, "server.key")
    request = os.path.join(folder, "server.csr")
    cert = os.path.join(folder, "server.pem")
    extensions = os.path.join(folder, "server.ext")
    curve = ("-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes")
    # A name of each root's own (its folder's): a process that looks its roots up by name in a
    # folder of them (SSL_CERT_DIR) finds each server's root, not the first one it read.
    _openssl("req", "-x509", *curve, "-keyout", ca_key, "-out", ca, "-days", "3",
             "-subj", "/CN=Tallowfen Test Link Root/OU=" + os.path.basename(os.path.abspath(folder)),
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    _openssl("req", *curve, "-keyout", key, "-out", request, "-subj", "/CN=localhost")
    with open(extensions, "w", encoding="ascii") as f:
        f.write("basicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\n"
                "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n"
                "subjectKeyIdentifier=hash\n"
                "authorityKeyIdentifier=keyid\n")
    _openssl("x509", "-req", "-in", request, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
             "-out", cert, "-days", "2", "-extfile", extensions)
    return {"ca": ca, "cert": cert, "key": key}
