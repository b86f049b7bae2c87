"""lorvish-walk against the python3 peer: the page and its one link, one level deep,
then the default depth, where the link to itself is copied and not fetched again.

walk_test.py LORVISH_WALK PEER_SCRIPT
"""
import os
import subprocess
import sys
import tempfile

walk, peer_script = sys.argv[1:3]
with tempfile.TemporaryDirectory() as tmp:
    peer = subprocess.Popen([sys.executable, peer_script, os.path.join(tmp, "capture")],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        port = int(peer.stdout.readline())
        env = dict(os.environ, TALVERN_REGISTRY=os.path.join(tmp, "store"), TMPDIR=tmp)
        os.mkdir(env["TALVERN_REGISTRY"])
        out = subprocess.run([walk, "--depth", "1", "http://127.0.0.1:%d/ok.html" % port], env=env,
                             capture_output=True, text=True, timeout=60)
        deep = subprocess.run([walk, "http://127.0.0.1:%d/ok.html" % port], env=env, capture_output=True,
                              text=True, timeout=60)
        # A chain of pages walked to its end: each one level below the last.
        chain = subprocess.run([walk, "--depth", "400", "http://127.0.0.1:%d/chain/0" % port], env=env,
                               capture_output=True, text=True, timeout=120)
        left = [name for name in os.listdir(tmp) if name.startswith("lk")]
    finally:
        peer.stdin.close()
        peer.wait(timeout=30)

rows = [line.split("\t") for line in out.stdout.splitlines()]
ok = (out.returncode == 0 and len(rows) == 2 and not left
      and rows[0][:4] == ["0", "0x0020", "HTML", "http://127.0.0.1:%d/ok.html" % port]
      and rows[0][5] == ""  # its body was read and is gone
      and rows[1][:5] == ["1", "0x0020", "HTML", "http://127.0.0.1:%d/a.html" % port, "a"])
deep_rows = [line.split("\t")[:4] for line in deep.stdout.splitlines()]
ok = ok and deep_rows == [["0", "0x0020", "HTML", "http://127.0.0.1:%d/ok.html" % port],
                          ["1", "0x0020", "HTML", "http://127.0.0.1:%d/a.html" % port],
                          ["2", "0x0020", "HTML", "http://127.0.0.1:%d/a.html" % port]]
chain_rows = [line.split("\t")[:4] for line in chain.stdout.splitlines()]
ok = ok and chain_rows == [[str(n), "0x0020", "HTML", "http://127.0.0.1:%d/chain/%d" % (port, n)]
                           for n in range(301)]
if not ok:
    print("unexpected walk:", out.returncode, rows, out.stderr, deep.stdout)
sys.exit(0 if ok else 1)
