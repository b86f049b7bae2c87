"""Running pages through vexil-page with a registry and a folder of their own."""
import os
import subprocess
import sys
import tempfile
import unittest

PAGE_TOOL = sys.argv.pop(1)
REGTOOL = sys.argv.pop(1)
KEY = r"HKLM\SOFTWARE\Dravik\Vexil\CurrentVersion"


class PageTest(unittest.TestCase):
    prefix = "vexil-page-"

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix=self.prefix)
        self.root = self.dir.name
        self.env = dict(os.environ, TALVERN_REGISTRY=os.path.join(self.root, "registry"))
        self.env.pop("DOCUMENT_ROOT", None)
        self.reg("API", "CGIAPI")
        self.reg("LogHits", "0")

    def tearDown(self):
        self.dir.cleanup()

    def reg(self, name, *values, kind="sz"):
        subprocess.run([REGTOOL, "set", "-t", kind, KEY, name, *values], env=self.env, check=True,
                       capture_output=True)

    def write(self, name, data):
        path = os.path.join(self.root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode("latin-1"))
        return path

    def run_page(self, text, *args, name="shop/page.vx"):
        """The output, the request variables (-d) and the exit status."""
        path = self.write(name, text)
        done = subprocess.run([PAGE_TOOL, "-d", *args, path], env=self.env, capture_output=True, timeout=60)
        out, err = done.stdout.decode("latin-1"), done.stderr.decode("latin-1")
        dump = dict(line.split("=", 1) for line in err.splitlines() if "=" in line)
        return out, dump, done.returncode

    def out(self, text, *args):
        out, dump, rc = self.run_page(text, *args)
        self.assertEqual(rc, 0, dump.get("i_error"))
        return out

    def error(self, text, *args):
        """The code of a page that failed."""
        out, dump, rc = self.run_page(text, *args)
        self.assertEqual(rc, 1, out)
        return dump.get("i_error")
