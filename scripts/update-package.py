#!/usr/bin/python3
"""Makes a self-update package of an install folder (Corvak.app with bin/,
share/corvak/ and Info.json), signed with the maker's Ed25519 key. The key
never lives in the repository: the maker passes its PEM file in.

  update-package.py lay BUILD FOLDER --version V
      an install folder (FOLDER ends in ".app") from a build: the eight
      programs in bin/, the resources in share/corvak/, and Info.json
  update-package.py pubkey KEY.pem
      the 64 hex digits to build with as CORVAK_UPDATE_PUBLIC_KEY
  update-package.py sign FOLDER --key KEY.pem --label LABEL
      writes FOLDER/SHA256SUMS and FOLDER/SHA256SUMS.sig
  update-package.py pack OUT.zip FOLDER...
      a ZIP holding the folders by their own names
  update-package.py record OUT.zip --version V --url URL --key KEY.pem --label LABEL
      prints the feed's "mac" member for the package

LABEL is the 16-character CORVAK_UPDATE_LABEL of the build."""
import hashlib
import os
import subprocess
import sys
import tempfile
import zipfile


def fail(message):
    sys.stderr.write(message + "\n")
    sys.exit(2)


def option(name):
    if name not in sys.argv:
        fail("missing " + name)
    return sys.argv[sys.argv.index(name) + 1]


def sign(key, message):
    """Pure Ed25519 over the message (no pre-hash), as hex."""
    with tempfile.NamedTemporaryFile() as f:
        f.write(message)
        f.flush()
        out = subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", f.name],
                             check=True, capture_output=True).stdout
    if len(out) != 64:
        fail("openssl gave no Ed25519 signature")
    return out.hex()


def label_bytes():
    label = option("--label").encode("ascii")
    if len(label) != 16:
        fail("the label is 16 ASCII characters")
    return label


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for piece in iter(lambda: f.read(65536), b""):
            h.update(piece)
    return h.hexdigest()


PROGRAMS = ["corvak", "corvak-embedder", "corvak-atlas", "corvak-ocr", "corvak-elisareti",
            "corvak-sesortami", "corvak-telefon", "corvak-eslik-kapi", "corvak-dosya-secici"]


def cmd_lay(build, folder):
    import json
    import shutil
    if not folder.rstrip("/").endswith(".app"):
        fail("an install folder's name ends in .app")
    os.makedirs(os.path.join(folder, "bin"))
    for name in PROGRAMS:
        source = os.path.join(build, "bin", name)
        if not os.path.isfile(source):
            fail("not built: " + source)
        shutil.copy2(source, os.path.join(folder, "bin", name))
    shutil.copytree(os.path.join(build, "share", "corvak"), os.path.join(folder, "share", "corvak"))
    with open(os.path.join(folder, "Info.json"), "w") as f:
        json.dump({"CFBundleIdentifier": "com.nalvoworks.corvak",
                   "CFBundleShortVersionString": option("--version").strip()}, f)
        f.write("\n")


def cmd_pubkey(key):
    der = subprocess.run(["openssl", "pkey", "-in", key, "-pubout", "-outform", "DER"],
                         check=True, capture_output=True).stdout
    print(der[-32:].hex())


def cmd_sign(folder):
    lines = []
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(root, name)
            rel = os.path.relpath(path, folder)
            if rel in ("SHA256SUMS", "SHA256SUMS.sig"):
                continue
            if os.path.islink(path):
                fail("links are not shipped: " + rel)
            lines.append("%s  %s\n" % (sha256(path), rel))
    manifest = "".join(lines).encode("utf-8")
    with open(os.path.join(folder, "SHA256SUMS"), "wb") as f:
        f.write(manifest)
    with open(os.path.join(folder, "SHA256SUMS.sig"), "w") as f:
        f.write(sign(option("--key"), label_bytes() + b"\0" + manifest) + "\n")


def cmd_pack(out, folders):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for folder in folders:
            base = os.path.dirname(os.path.abspath(folder))
            for root, dirs, files in os.walk(folder):
                dirs.sort()
                z.write(root, os.path.relpath(root, base))
                for name in sorted(files):
                    path = os.path.join(root, name)
                    z.write(path, os.path.relpath(path, base))


def cmd_record(package):
    version = option("--version").strip()
    size = os.path.getsize(package)
    digest = sha256(package)
    message = label_bytes() + b"\0" + version.encode("utf-8") + b"\0" + str(size).encode() + b"\0" + digest.encode()
    import json
    print(json.dumps({"url": option("--url"), "size": size, "sha256": digest,
                      "signature": sign(option("--key"), message)}))


def main():
    if len(sys.argv) < 3:
        fail(__doc__)
    what, target = sys.argv[1], sys.argv[2]
    if what == "lay":
        if len(sys.argv) < 4:
            fail(__doc__)
        cmd_lay(target, sys.argv[3])
    elif what == "pubkey":
        cmd_pubkey(target)
    elif what == "sign":
        cmd_sign(target)
    elif what == "pack":
        cmd_pack(target, [a for a in sys.argv[3:] if not a.startswith("--")])
    elif what == "record":
        cmd_record(target)
    else:
        fail(__doc__)


main()
