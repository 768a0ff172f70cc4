#!/usr/bin/python3
"""A GameStream host for the legacy host management's tests: server information, app list,
cancel, and the host's side of PIN pairing, over plain HTTP and over TLS (which asks for the
client's certificate and accepts any, so that it can tell a paired client from another one).
It also gives the replies and faults that our engine never gives.
Over TLS the app list, cancel and server information go to paired clients only (others get
the 401 reply); over plain HTTP the server information tells by the "uniqueid" argument.

Run:  /usr/bin/python3 host_peer.py CONFIG.json   (python3-cryptography, python3-openssl)
From C++: tp_backend_test::HostPeer (../host_peer.h) writes CONFIG, starts it and reads this.
It writes one line per event to standard output, flushed at once:

  PORTS <http> <https>          listening on the bind address (default 127.0.0.1)
  CERT <path>                   the host certificate (PEM) it serves and pairs with
  REQUEST <http|https> <target> a request line's target, query included, as it arrived
  CLIENTCERT <sha256 hex|none>  the certificate a TLS client presented
  STAGE3 <hex>                  the decrypted "serverchallengeresp" (32 bytes expected)
  PROOF <ok|bad>                whether stage 3 matched the client's secret of stage 4
  CLIENTSIG <ok|bad>            whether the stage 4 signature verified with the client's key
  PAIRED <0|1>                  what stage 5 answered

CONFIG keys (all optional):
  bind           address to listen on ("127.0.0.1"; "::1" for IPv6)
  cert_out       where to write the host certificate (default: host.pem beside CONFIG)
  identity       {"key": PATH, "cert": PATH}: the host's key and certificate (PEM) read from
                 there when both files exist, else made and written there
  hostname       "Peerhost"
  uniqueid       the host's id ("0F1E2D3C4B5A69788796A5B4C3D2E1F0")
  appversion     "6.0.0.0"; its first field picks the pairing digest (7 and up: SHA-256)
  pin            what "the user" types on the host ("1234"); answered at once
  paired         take every client as paired from the start (false)
  currentgame    running app id (0)
  apps           [{"id": 1, "title": "Desktop", "hdr": false}, ...]
  silent         accept connections and never answer
  fault          break the pairing at one point:
                   stage1_unpaired   stage 1 answers <paired>0</paired>
                   plaincert_empty   stage 1 answers paired 1 with an empty certificate
                   plaincert_garbage stage 1 sends a "certificate" that is no PEM
                   stage2_unpaired, stage3_unpaired, stage4_unpaired, stage5_unpaired
                   bad_signature     the pairing secret's signature is spoiled
  challenge_length  bytes of the encrypted stage 2 response sent (default: all, whole blocks)
  secret_length     bytes of the stage 3 pairing secret sent (default: secret and signature)
  replies        the reply table, looked at before anything else, first match wins:
                   [{"path": "/serverinfo",     request path (required)
                     "scheme": "http",          only for that scheme (optional)
                     "query": "phrase=x",       only when the query holds this text (optional)
                     "status": 503,             HTTP status (200)
                     "body": "<root .../>",     reply body (an empty body when absent)
                     "times": 1}]               answers this many times, then steps aside
                 "503 once" for the server information is
                   {"path": "/serverinfo", "status": 503, "times": 1}
                 Bodies may hold {http_port}, {https_port}, {hostname}, {uniqueid},
                 {appversion} and {currentgame}.
"""
import datetime
import hashlib
import json
import os
import socket
import sys
import threading
from urllib.parse import parse_qs

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.x509.oid import NameOID
from OpenSSL import SSL, crypto

LOCK = threading.Lock()


def emit(line):
    with LOCK:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def make_host_identity(name):
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, name)])
    now = datetime.datetime.now(datetime.timezone.utc)
    # Ten years: a test may keep the identity for later runs.
    cert = (x509.CertificateBuilder()
            .subject_name(subject).issuer_name(subject)
            .public_key(key.public_key())
            .serial_number(1)
            .not_valid_before(now - datetime.timedelta(minutes=1))
            .not_valid_after(now + datetime.timedelta(days=3650))
            .sign(key, hashes.SHA256()))
    return key, cert


def host_identity(name, files):
    """The identity in the files when both exist, else a new one written to them."""
    if files and os.path.isfile(files["key"]) and os.path.isfile(files["cert"]):
        with open(files["key"], "rb") as f:
            key = serialization.load_pem_private_key(f.read(), password=None)
        with open(files["cert"], "rb") as f:
            cert = x509.load_pem_x509_certificate(f.read())
        return key, cert
    key, cert = make_host_identity(name)
    if files:
        with open(files["key"], "wb") as f:
            f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                      serialization.NoEncryption()))
        with open(files["cert"], "wb") as f:
            f.write(cert.public_bytes(serialization.Encoding.PEM))
    return key, cert


def aes_ecb(key, data, encrypting):
    whole = len(data) - len(data) % 16
    cipher = Cipher(algorithms.AES(key), modes.ECB())
    worker = cipher.encryptor() if encrypting else cipher.decryptor()
    return worker.update(data[:whole]) + worker.finalize() + b"\0" * (len(data) - whole)


class Host:
    def __init__(self, config, config_path):
        self.config = config
        self.key, self.cert = host_identity(config.get("hostname", "Peerhost"), config.get("identity"))
        self.cert_pem = self.cert.public_bytes(serialization.Encoding.PEM)
        self.cert_path = config.get("cert_out") or os.path.join(os.path.dirname(config_path), "host.pem")
        with open(self.cert_path, "wb") as f:
            f.write(self.cert_pem)
        self.replies = [dict(entry) for entry in config.get("replies", [])]
        self.paired_certs = set()
        self.paired_ids = set()
        self.currentgame = int(config.get("currentgame", 0))
        self.appversion = config.get("appversion", "6.0.0.0")
        generation = self.appversion.split(".")[0]
        self.digest = hashlib.sha256 if generation.isdigit() and int(generation) >= 7 else hashlib.sha1
        self.http_port = 0
        self.https_port = 0
        self.pairing = {}
        self.state_lock = threading.Lock()

    def fill(self, body):
        values = {
            "http_port": self.http_port, "https_port": self.https_port,
            "hostname": self.config.get("hostname", "Peerhost"),
            "uniqueid": self.config.get("uniqueid", "0F1E2D3C4B5A69788796A5B4C3D2E1F0"),
            "appversion": self.appversion,
            "currentgame": self.currentgame,
        }
        for name, value in values.items():
            body = body.replace("{" + name + "}", str(value))
        return body

    def table_reply(self, scheme, path, query):
        with self.state_lock:
            for entry in self.replies:
                if entry["path"] != path:
                    continue
                if entry.get("scheme") and entry["scheme"] != scheme:
                    continue
                if entry.get("query") and entry["query"] not in query:
                    continue
                if "times" in entry:
                    if entry["times"] <= 0:
                        continue
                    entry["times"] -= 1
                return int(entry.get("status", 200)), self.fill(entry.get("body", ""))
        return None

    def knows(self, scheme, uniqueid, client_der):
        """Whether the asking client is paired: by its certificate over TLS, by its id over HTTP."""
        if self.config.get("paired"):
            return True
        if scheme == "https":
            return client_der is not None and client_der in self.paired_certs
        return uniqueid in self.paired_ids

    def serverinfo(self, paired):
        body = ('<?xml version="1.0" encoding="utf-8"?><root status_code="200">'
                "<hostname>{hostname}</hostname><appversion>{appversion}</appversion>"
                "<GfeVersion>3.23.0.74</GfeVersion><uniqueid>{uniqueid}</uniqueid>"
                "<HttpsPort>{https_port}</HttpsPort><ExternalPort>{http_port}</ExternalPort>"
                "<mac>00:00:00:00:00:00</mac><LocalIP>127.0.0.1</LocalIP>"
                "<ServerCodecModeSupport>1</ServerCodecModeSupport><MaxLumaPixelsHEVC>0</MaxLumaPixelsHEVC>"
                "<PairStatus>%d</PairStatus><currentgame>{currentgame}</currentgame>"
                "<state>%s</state></root>") % (1 if paired else 0,
                                                "PEER_SERVER_BUSY" if self.currentgame else "PEER_SERVER_FREE")
        return 200, self.fill(body)

    def applist(self):
        apps = self.config.get("apps", [{"id": 1, "title": "Desktop"}])
        items = "".join("<App><IsHdrSupported>%d</IsHdrSupported><AppTitle>%s</AppTitle><ID>%d</ID></App>" % (
            1 if app.get("hdr") else 0, app["title"], app["id"]) for app in apps)
        return 200, '<?xml version="1.0" encoding="utf-8"?><root status_code="200">%s</root>' % items

    def pair(self, scheme, args, uniqueid, client_der):
        fault = self.config.get("fault", "")
        state = self.pairing

        def reply(paired, **elements):
            extra = "".join("<%s>%s</%s>" % (k, v, k) for k, v in elements.items())
            return 200, '<?xml version="1.0" encoding="utf-8"?><root status_code="200"><paired>%d</paired>%s</root>' % (
                1 if paired else 0, extra)

        if args.get("phrase") == "getservercert":
            if fault == "stage1_unpaired":
                return reply(False)
            state.clear()
            state["clientcert"] = bytes.fromhex(args.get("clientcert", ""))
            salt = bytes.fromhex(args.get("salt", ""))
            state["key"] = self.digest(salt + self.config.get("pin", "1234").encode()).digest()[:16]
            if fault == "plaincert_empty":
                return reply(True, plaincert="")
            if fault == "plaincert_garbage":
                return reply(True, plaincert=b"-----BEGIN CERTIFICATE-----\nnot one\n".hex())
            return reply(True, plaincert=self.cert_pem.hex())

        if "clientchallenge" in args:
            if fault == "stage2_unpaired" or "key" not in state:
                return reply(False)
            challenge = aes_ecb(state["key"], bytes.fromhex(args["clientchallenge"]), False)
            state["secret"] = os.urandom(16)
            server_challenge = os.urandom(16)
            response = self.digest(challenge + self.cert.signature + state["secret"]).digest()
            plain = response + server_challenge
            plain += b"\0" * (-len(plain) % 16)
            sent = aes_ecb(state["key"], plain, True)[:int(self.config.get("challenge_length", len(plain)))]
            # What the client reads back: whole blocks, the rest zero.
            seen = aes_ecb(state["key"], sent, False)
            state["server_challenge"] = seen[len(response):len(response) + 16]
            return reply(True, challengeresponse=sent.hex())

        if "serverchallengeresp" in args:
            if fault == "stage3_unpaired" or "secret" not in state:
                return reply(False)
            answer = aes_ecb(state["key"], bytes.fromhex(args["serverchallengeresp"]), False)
            emit("STAGE3 %s" % answer.hex())
            state["client_hash"] = answer
            signature = self.key.sign(state["secret"], padding.PKCS1v15(), hashes.SHA256())
            if fault == "bad_signature":
                signature = bytes([signature[0] ^ 0xFF]) + signature[1:]
            secret = state["secret"] + signature
            secret = secret[:int(self.config.get("secret_length", len(secret)))]
            return reply(True, pairingsecret=secret.hex())

        if "clientpairingsecret" in args:
            if fault == "stage4_unpaired" or "client_hash" not in state:
                return reply(False)
            data = bytes.fromhex(args["clientpairingsecret"])
            client_secret, client_signature = data[:16], data[16:]
            try:
                client_cert = x509.load_pem_x509_certificate(state["clientcert"])
            except ValueError:
                return reply(False)
            expected = self.digest(state["server_challenge"] + client_cert.signature + client_secret).digest()
            proof = state["client_hash"][:len(expected)] == expected
            emit("PROOF %s" % ("ok" if proof else "bad"))
            try:
                client_cert.public_key().verify(client_signature, client_secret, padding.PKCS1v15(), hashes.SHA256())
                signed = True
            except Exception:
                signed = False
            emit("CLIENTSIG %s" % ("ok" if signed else "bad"))
            state["stage4"] = proof and signed
            return reply(state["stage4"])

        if args.get("phrase") == "pairchallenge":
            ok = (scheme == "https" and state.get("stage4") and fault != "stage5_unpaired" and client_der is not None
                  and client_der == x509.load_pem_x509_certificate(state["clientcert"]).public_bytes(
                      serialization.Encoding.DER))
            emit("PAIRED %d" % (1 if ok else 0))
            if ok:
                self.paired_certs.add(client_der)
                self.paired_ids.add(uniqueid)
            return reply(bool(ok))

        return reply(False)

    def answer(self, scheme, target, client_der):
        path, _, query = target.partition("?")
        table = self.table_reply(scheme, path, query)
        if table is not None:
            return table
        args = {k: v[0] for k, v in parse_qs(query, keep_blank_values=True).items()}
        uniqueid = args.get("uniqueid", "")
        paired = self.knows(scheme, uniqueid, client_der)
        if path == "/pair":
            return self.pair(scheme, args, uniqueid, client_der)
        if path == "/unpair":
            self.pairing.clear()
            self.paired_ids.discard(uniqueid)
            if client_der is not None:
                self.paired_certs.discard(client_der)
            return 200, '<?xml version="1.0" encoding="utf-8"?><root status_code="200"/>'
        if path == "/serverinfo" and scheme == "http":
            return self.serverinfo(paired)
        if path not in ("/serverinfo", "/applist", "/cancel"):
            return 404, '<?xml version="1.0" encoding="utf-8"?><root status_code="404" status_message="Not Found"/>'
        if scheme != "https" or not paired:
            return 200, ('<?xml version="1.0" encoding="utf-8"?><root status_code="401" '
                         'status_message="The client is not authorized. Certificate verification failed."/>')
        if path == "/serverinfo":
            return self.serverinfo(True)
        if path == "/applist":
            return self.applist()
        self.currentgame = 0
        return 200, '<?xml version="1.0" encoding="utf-8"?><root status_code="200"><cancel>1</cancel></root>'


def read_request_line(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        try:
            chunk = conn.recv(4096)
        except (SSL.Error, OSError):
            return None
        if not chunk:
            return None
        data += chunk
        if len(data) > 1 << 20:
            return None
    return data.split(b"\r\n", 1)[0].decode("latin-1")


REASONS = {200: "OK", 401: "Unauthorized", 404: "Not Found", 500: "Internal Server Error", 503: "Service Unavailable"}


def serve(host, sock, scheme, tls_context):
    conn = sock
    client_der = None
    try:
        if tls_context is not None:
            conn = SSL.Connection(tls_context, sock)
            conn.set_accept_state()
            try:
                conn.do_handshake()
            except (SSL.Error, OSError):
                return
            peer = conn.get_peer_certificate()
            if peer is not None:
                client_der = peer.to_cryptography().public_bytes(serialization.Encoding.DER)
            emit("CLIENTCERT %s" % (hashlib.sha256(client_der).hexdigest() if client_der else "none"))
        line = read_request_line(conn)
        if line is None:
            return
        parts = line.split(" ")
        target = parts[1] if len(parts) > 1 else ""
        emit("REQUEST %s %s" % (scheme, target))
        status, body = host.answer(scheme, target, client_der)
        payload = body.encode("utf-8")
        head = "HTTP/1.1 %d %s\r\nContent-Type: text/xml\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % (
            status, REASONS.get(status, "Status"), len(payload))
        conn.sendall(head.encode("latin-1") + payload)
        if tls_context is not None:
            try:
                conn.shutdown()
            except SSL.Error:
                pass
    except (SSL.Error, OSError):
        pass
    finally:
        try:
            sock.close()
        except OSError:
            pass


def accept_loop(host, listener, scheme, tls_context):
    held = []
    while True:
        sock, _ = listener.accept()
        if host.config.get("silent"):
            held.append(sock)
            continue
        threading.Thread(target=serve, args=(host, sock, scheme, tls_context), daemon=True).start()


def main():
    config_path = sys.argv[1]
    with open(config_path) as f:
        config = json.load(f)
    host = Host(config, config_path)

    tls = SSL.Context(SSL.TLS_SERVER_METHOD)
    tls.use_certificate(crypto.X509.from_cryptography(host.cert))
    tls.use_privatekey(crypto.PKey.from_cryptography_key(host.key))
    # Any client certificate is taken; pairing decides what it is worth.
    tls.set_verify(SSL.VERIFY_PEER, lambda *unused: True)

    bind = config.get("bind", "127.0.0.1")
    family = socket.AF_INET6 if ":" in bind else socket.AF_INET
    listeners = []
    for _ in range(2):
        listener = socket.socket(family, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((bind, 0))
        listener.listen(16)
        listeners.append(listener)
    host.http_port = listeners[0].getsockname()[1]
    host.https_port = listeners[1].getsockname()[1]
    emit("CERT %s" % host.cert_path)
    threading.Thread(target=accept_loop, args=(host, listeners[1], "https", tls), daemon=True).start()
    emit("PORTS %d %d" % (host.http_port, host.https_port))
    accept_loop(host, listeners[0], "http", None)


if __name__ == "__main__":
    main()
