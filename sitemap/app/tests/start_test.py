"""Start-up of the site mapper, run as a program: its fatal messages, exit
codes and the home page it writes.

start_test.py LORVISH REGTOOL DEFAULT_SETTINGS
"""
import os
import subprocess
import sys
import tempfile

lorvish, regtool, defaults = sys.argv[1:4]
SERVER = r"HKEY_LOCAL_MACHINE\SOFTWARE\Falmer\WebServer\CurrentVersion"
OWN = r"HKEY_LOCAL_MACHINE\SOFTWARE\Ostrel\Lorvish\CurrentVersion"
failures = 0


def run(env, *args):
    return subprocess.run([lorvish, *args], env=env, capture_output=True, text=True, timeout=60)


def reg(env, *args):
    subprocess.run([regtool, *args], env=env, check=True, capture_output=True)


def check(name, ok, detail):
    global failures
    if not ok:
        failures += 1
        print("FAIL %s: %s" % (name, detail))


# (name, installed own key, TCP Port as (type, value) or None, argv, exit code, message or None, home page)
CASES = [
    ("-r alone", True, None, ["-r"], 1, "No remote server registry supplied for -r switch", None),
    ("no own key", False, None, [], 1, "The Talvern server must be installed to create a Web window", None),
    ("unreachable machine", True, None, ["-r", "exec:false"], 1, "Error connecting to remote server registry", None),
    ("-r- cancelled", True, None, ["-r-"], 0, None, None),
    ("port 80", True, ("dword", "80"), [], 0, None, "http://localhost/"),
    ("dword port 8080", True, ("dword", "8080"), ["http://elsewhere/"], 0, None, "http://localhost:8080/"),
]

for name, installed, port, argv, code, message, home in CASES:
    with tempfile.TemporaryDirectory() as store:
        env = dict(os.environ, TALVERN_REGISTRY=store)
        reg(env, "set", SERVER, "ServerRoot", store)
        if port:
            reg(env, "set", "-t", port[0], SERVER, "TCP Port", port[1])
        if installed:
            reg(env, "import", defaults)
        r = run(env, *argv)
        check(name, r.returncode == code, "exit %d, stderr %r" % (r.returncode, r.stderr))
        boxes = [l for l in r.stderr.splitlines() if "|" in l]
        want = ["Fatal Error|" + message] if message else []
        check(name, boxes == want, "boxes %r" % boxes)
        if home:
            got = subprocess.run([regtool, "get", OWN, "HomePageURL"], env=env, capture_output=True, text=True)
            check(name, got.stdout.strip() == home, "HomePageURL %r" % got.stdout)

sys.exit(1 if failures else 0)
