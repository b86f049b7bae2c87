"""The real program driven by LORVISH_SCRIPT: "+" checks the root's children
(an outside link reaches its server only then), Open Tree adds to the
recent-URL list, and the placement is saved on close.

windows_test.py LORVISH REGTOOL DEFAULT_TREE DEFAULT_SETTINGS PEER
"""
import os
import subprocess
import sys
import tempfile

lorvish, regtool, tree, settings, peer_script = sys.argv[1:6]
SERVER = r"HKEY_LOCAL_MACHINE\SOFTWARE\Falmer\WebServer\CurrentVersion"
PROFILE = r"HKEY_CURRENT_USER\Software\Brannock\Lorvish"
failures = 0


def check(name, ok, detail=""):
    global failures
    if not ok:
        failures += 1
        print("FAIL %s: %s" % (name, detail))


with tempfile.TemporaryDirectory() as top:
    env = dict(os.environ, TALVERN_REGISTRY=os.path.join(top, "store"), QT_QPA_PLATFORM="offscreen")

    def reg(*args):
        return subprocess.run([regtool, *args], env=env, check=True, capture_output=True, text=True).stdout

    def drive(name, steps):
        script = os.path.join(top, name + ".txt")
        with open(script, "w") as f:
            f.write("\n".join(steps) + "\n")
        r = subprocess.run([lorvish], env=dict(env, LORVISH_SCRIPT=script), capture_output=True, text=True,
                           timeout=120)
        check(name, r.returncode == 0, "exit %d, stderr %r" % (r.returncode, r.stderr))
        return r

    reg("import", tree)
    reg("import", settings)
    reg("set", SERVER, "ServerRoot", top)
    capture = os.path.join(top, "capture")
    peer = subprocess.Popen([sys.executable, peer_script, capture], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            text=True)
    port = int(peer.stdout.readline())
    docs = os.path.join(top, "docroot")
    os.makedirs(docs)
    with open(os.path.join(docs, "index.html"), "w") as f:
        f.write('<a href="a.html">a</a><a href="http://127.0.0.1:%d/ok.html">out</a>' % port)
    with open(os.path.join(docs, "a.html"), "w") as f:
        f.write("<title>A</title>")

    def requests():
        if not os.path.exists(capture):
            return 0
        with open(capture, "rb") as f:
            return f.read().count(b"<<")

    try:
        # Opening the tree parses the root only.
        drive("open", ["wait"])
        check("open", requests() == 0, "%d requests" % requests())
        drive("expand", ["wait", "pane links", "row http://localhost:8080/", "key +", "wait",
                         "row http://127.0.0.1:%d/ok.html" % port])
        check("expand", requests() == 1, "%d requests" % requests())

        url = "http://localhost:8080/a.html"
        drive("open tree", ["wait", 'menu "File/Open Tree..."',
                            'set "Enter URL for the root (home page) of the tree" ' + url, "click OK", "wait",
                            "row " + url])
        recent = reg("get", PROFILE + r"\Recent File List", "File 1").strip()
        check("recent", recent == url, repr(recent))
        for name in ("Left", "Top", "Width", "Height"):
            got = subprocess.run([regtool, "get", PROFILE + r"\MainWindow", name], env=env, capture_output=True,
                                 text=True)
            check("placement " + name, got.returncode == 0 and got.stdout.strip() != "", got.stderr)
        # A step that finds nothing names itself and exits 4.
        script = os.path.join(top, "missing.txt")
        with open(script, "w") as f:
            f.write("wait\nrow nowhere.html\n")
        r = subprocess.run([lorvish], env=dict(env, LORVISH_SCRIPT=script), capture_output=True, text=True,
                           timeout=120)
        check("missing row", r.returncode == 4 and "row nowhere.html" in r.stderr, "%d %r" % (r.returncode, r.stderr))
    finally:
        peer.stdin.close()
        peer.wait(30)

sys.exit(1 if failures else 0)
