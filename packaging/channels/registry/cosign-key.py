#!/usr/bin/python3
"""Writes a PEM private key as cosign and skopeo read a key: an ENCRYPTED SIGSTORE PRIVATE KEY,
its PKCS #8 DER sealed with NaCl's secretbox under a key that scrypt derives from an empty
password. cosign import-key-pair would write it, but Debian 13's (2.5.0) refuses every key that
it is given with "unsupported public key type".

    packaging/channels/registry/cosign-key.py PEM_KEY OUTPUT

The output holds the private key as the input does, readable by its owner alone; the caller
keeps it where the input is kept, and removes it after use.
"""

import base64
import hashlib
import json
import os
import subprocess
import sys

import nacl.secret

if len(sys.argv) != 3:
    sys.exit(f"usage: {sys.argv[0]} PEM_KEY OUTPUT")
pem_key, output = sys.argv[1:]
# An empty passphrase, so that openssl never stops to ask for one: an encrypted key is refused.
result = subprocess.run(
    ["openssl", "pkcs8", "-topk8", "-nocrypt", "-outform", "DER", "-passin", "pass:", "-in", pem_key],
    capture_output=True, env={**os.environ, "LC_ALL": "C"})
if result.returncode != 0 or not result.stdout:
    said = result.stderr.decode(errors="replace").strip().splitlines()
    sys.exit(f"{sys.argv[0]}: {pem_key} is no unencrypted PEM private key that openssl reads"
             + (f": {said[0]}" if said else ""))
der = result.stdout

# The parameters that cosign itself writes, so that it reads them back without complaint.
n, r, p = 32768, 8, 1
salt = os.urandom(32)
nonce = os.urandom(nacl.secret.SecretBox.NONCE_SIZE)
key = hashlib.scrypt(b"", salt=salt, n=n, r=r, p=p, maxmem=64 * 1024 * 1024, dklen=32)
sealed = nacl.secret.SecretBox(key).encrypt(der, nonce).ciphertext
document = json.dumps({
    "kdf": {"name": "scrypt", "params": {"N": n, "r": r, "p": p},
            "salt": base64.b64encode(salt).decode()},
    "cipher": {"name": "nacl/secretbox", "nonce": base64.b64encode(nonce).decode()},
    "ciphertext": base64.b64encode(sealed).decode(),
}).encode()
body = base64.encodebytes(document).decode().replace("\n", "")
lines = [body[i:i + 64] for i in range(0, len(body), 64)]
descriptor = os.open(output, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
with os.fdopen(descriptor, "w") as file:
    file.write("-----BEGIN ENCRYPTED SIGSTORE PRIVATE KEY-----\n" + "\n".join(lines)
               + "\n-----END ENCRYPTED SIGSTORE PRIVATE KEY-----\n")
