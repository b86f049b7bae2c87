"""lorvish-walk --reports over a fixture log: the three files, what they
count, and the message when the server has no log.

reports_test.py LORVISH_WALK REGTOOL SERVER_CONFIG DEFAULT_SETTINGS
"""
import os
import subprocess
import sys
import tempfile
import time

walk, regtool, config, defaults = sys.argv[1:5]
SERVER = r"HKEY_LOCAL_MACHINE\SOFTWARE\Falmer\WebServer\CurrentVersion"
failures = 0


def check(name, ok, detail):
    global failures
    if not ok:
        failures += 1
        print("FAIL %s: %s" % (name, detail))


def reg(env, *args):
    subprocess.run([regtool, *args], env=env, check=True, capture_output=True)


def stamp(t):
    return time.strftime("[%d/%b/%Y:%H:%M:%S +0000]", time.localtime(t))


now = time.time()
LOG = "".join(
    '%s %s - %s "GET %s HTTP/1.0" 200 %s\r\n' % (host, ident, stamp(t), path, size)
    for host, ident, t, path, size in [
        ("old.example.org", "-", now - 30 * 86400, "/a.html", "4096"),
        ("a.example.com", "localhost", now - 3600, "/a.html", "1024"),
        ("b.example.com", "-", now - 60, "/a.html", "512"),
        ("c.example.net", "elsewhere", now - 30, "/a.html", "512"),
        ("d.example.com", "-", now - 20, "/b.html", "512"),
    ]
)

with tempfile.TemporaryDirectory() as work:
    env = dict(os.environ, TALVERN_REGISTRY=os.path.join(work, "registry"))
    os.mkdir(os.path.join(work, "logs"))
    reg(env, "import", config)
    reg(env, "import", defaults)
    reg(env, "set", SERVER, "ServerRoot", work)
    reg(env, "set", SERVER + r"\Logs", "LogDir", os.path.join(work, "logs"))
    out = os.path.join(work, "out")
    os.mkdir(out)
    url = "http://127.0.0.1:8080/a.html"

    r = subprocess.run([walk, "--reports", out, url], env=env, capture_output=True, text=True, timeout=60)
    check("no log", r.returncode == 1 and "Lorvish Error: Failed to open the server log file." in r.stderr,
          "exit %d, %r" % (r.returncode, r.stderr))
    check("no log, no files", os.listdir(out) == [], os.listdir(out))

    with open(os.path.join(work, "logs", "access.log"), "w", newline="") as f:
        f.write(LOG)
    r = subprocess.run([walk, "--reports", out, url], env=env, capture_output=True, text=True, timeout=60)
    check("reports", r.returncode == 0, "exit %d, %r" % (r.returncode, r.stderr))

    def text(name):
        with open(os.path.join(out, name)) as f:
            return f.read()

    activity = text("activity.html")
    for want in ["Requests:                  2\n", "New Unique Hosts:          2\n",
                 "Total Requests Served:     3\n", "Unique Hosts Visiting:     3\n",
                 "Total Bytes Served:        6\n", "<H2>Last 7 Days</H2>"]:
        check("activity " + want.strip(), want in activity, activity)
    domains = text("dominfo.html")
    check("domains", "       2                             .com\n" in domains and ".org" not in domains, domains)
    log = text("loginfo.html")
    rows = [l for l in log.splitlines() if l.startswith("200 ")]
    check("log rows, latest first", [l.split()[-1] for l in rows] == ["b.example.com", "a.example.com"], log)

sys.exit(1 if failures else 0)
