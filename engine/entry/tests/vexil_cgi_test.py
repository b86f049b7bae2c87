#!/usr/bin/env python3
"""vexil-cgi run by hand with a CGI environment, and under lighttpd's mod_cgi."""
import os
import re
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

CGI = sys.argv.pop(1)
REGTOOL = sys.argv.pop(1)
LIGHTTPD = "/usr/sbin/lighttpd"
ENGINE_KEY = r"HKLM\SOFTWARE\Dravik\Vexil\CurrentVersion"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class VexilCgi(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="vexil-cgi-")
        self.root = self.dir.name
        self.registry = os.path.join(self.root, "registry")
        reg = os.path.join(self.root, "engine.reg")
        with open(reg, "w") as f:
            f.write("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\Vexil\\CurrentVersion]\n"
                    '"API"="CGIAPI"\n"LogHits"="no"\n')
        subprocess.run([REGTOOL, "import", reg], env=dict(os.environ, TALVERN_REGISTRY=self.registry), check=True)
        self.docs = os.path.join(self.root, "docs")
        os.mkdir(self.docs)

    def tearDown(self):
        self.dir.cleanup()

    def page(self, name, text):
        path = os.path.join(self.docs, name)
        with open(path, "wb") as f:
            f.write(text)
        return path

    def run_cgi(self, env, body=None):
        base = {"TALVERN_REGISTRY": self.registry, "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                base[name] = os.environ[name]
        base.update(env)
        # Without a body the input stays open: a program reading it would hang.
        reader, writer = os.pipe()
        try:
            child = subprocess.Popen([CGI], env=base, stdin=reader, stdout=subprocess.PIPE)
            os.close(reader)
            if body is not None:
                os.write(writer, body)
                os.close(writer)
                writer = None
            out, _ = child.communicate(timeout=120)
        finally:
            if writer is not None:
                os.close(writer)
        return out, child.returncode

    def test_the_page_of_path_translated(self):
        path = self.page("h.vx", b"<!vexil>Hello :name")
        out, status = self.run_cgi({"SERVER_PROTOCOL": "HTTP/1.0", "SERVER_SOFTWARE": "t", "PATH_TRANSLATED": path,
                                    "QUERY_STRING": "name=World"})
        self.assertEqual(status, 0)
        self.assertRegex(out, re.compile(
            rb"\AHTTP/1\.0 200 OK\r\nDate: [^\r\n]+\r\nServer: t\r\nStatus: 200 OK\r\n"
            rb"Content-type: text/html\r\nContent-length: 11\r\n\r\nHello World\Z"), out)

    def test_a_push_without_a_host_answers_whole(self):
        path = self.page("push.vx", b"<!vexil>a<ipush>b<iPeek>")
        out, status = self.run_cgi({"SERVER_PROTOCOL": "HTTP/1.0", "PATH_TRANSLATED": path})
        self.assertEqual(status, 0)
        self.assertRegex(out, re.compile(rb"\AHTTP/1\.0 200 OK\r\n.*Content-length: 5\r\n\r\nbtrue\Z", re.S), out)

    def test_the_body_is_read_to_its_length(self):
        path = self.page("p.vx", b"<!vexil>[:q][:r][:i_query_string]")
        form = {"CONTENT_TYPE": "application/x-www-form-urlencoded"}
        out, status = self.run_cgi(dict(form, SERVER_PROTOCOL="HTTP/1.0", path_translated=path,
                                         CONTENT_LENGTH="7"), b"q=1&r=2&s=3")
        self.assertEqual(status, 0)
        self.assertTrue(out.endswith(b"\r\n\r\n[1][2][]"), out)
        # The input ends before the length; a NUL ends the stored body.
        out, status = self.run_cgi(dict(form, PATH_TRANSLATED=path, CONTENT_LENGTH="20"), b"q=a\0&r=b")
        self.assertTrue(out.endswith(b"\r\n\r\n[a][:r][]"), out)
        out, status = self.run_cgi(dict(form, PATH_TRANSLATED=path, CONTENT_LENGTH="-4"))
        self.assertTrue(out.endswith(b"\r\n\r\n[:q][:r][]"), out)

    def test_a_missing_engine_fails(self):
        lonely = os.path.join(self.root, "lonely-cgi")
        with open(CGI, "rb") as src, open(lonely, "wb") as dst:
            dst.write(src.read())
        os.chmod(lonely, 0o755)
        done = subprocess.run([lonely], env={"TALVERN_REGISTRY": self.registry}, capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 1)
        self.assertIn(b"Vexil.so", done.stderr)

    def test_the_environment_is_read_at_its_full_length(self):
        deep = os.path.join(self.docs, *["d" * 200] * 6)
        os.makedirs(deep)
        path = os.path.join(deep, "long.vx")
        with open(path, "wb") as f:
            f.write(b"<!vexil>[:q][:c]")
        self.assertGreater(len(path), 1200)
        query, cookie = "x" * 8000, "y" * 5000
        out, status = self.run_cgi({"SERVER_PROTOCOL": "HTTP/1.0", "PATH_TRANSLATED": path,
                                    "QUERY_STRING": "q=" + query, "HTTP_COOKIE": "c=" + cookie})
        self.assertEqual(status, 0)
        self.assertTrue(out.endswith(("\r\n\r\n[%s][%s]" % (query, cookie)).encode()), out[-200:])

    def default_tree(self):
        """The registry as the shipped default configuration makes it, run as CGI."""
        source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "server",
                              "default-config.reg")
        self.registry = os.path.join(self.root, "default-registry")
        env = dict(os.environ, TALVERN_REGISTRY=self.registry)
        subprocess.run([REGTOOL, "import", source], env=env, check=True)
        subprocess.run([REGTOOL, "set", ENGINE_KEY, "API", "CGIAPI"], env=env, check=True)

    def test_hits_logged_without_a_datasource_leave_no_error(self):
        self.default_tree()
        path = self.page("e.vx", b"<!vexil>[:i_error][:i_sqlerrortext]")
        out, status = self.run_cgi({"SERVER_PROTOCOL": "HTTP/1.0", "PATH_TRANSLATED": path})
        self.assertEqual(status, 0)
        self.assertTrue(out.endswith(b"\r\n\r\n[:i_error][:i_sqlerrortext]"), out)

    def test_the_default_tree_keeps_the_tags_that_reach_outside_off(self):
        self.default_tree()
        tags = [b'<icgi PATH="/usr/bin/id">', b"<iHTX DLL=x.so>", b"<iMacro FILE=x.so PAGE=p>", b"<iConfig>", b"<iSVC name=cron>",
                b"<iregkey KEY=HKLM\\SOFTWARE OP=create>", b"<iRegVal KEY=HKLM\\SOFTWARE NAME=x OP=get>",
                b"<iProxy USER=root PWORD=x>"]
        for tag in tags:
            with self.subTest(tag=tag):
                path = self.page("t.vx", b"<!vexil><iError>[:i_error]</iError>" + tag)
                out, _ = self.run_cgi({"PATH_TRANSLATED": path})
                self.assertTrue(out.endswith(b"\r\n\r\n[140]"), out)
        # A visitor's text on a recursing page reaches the same wall.
        path = self.page("r.vx", b"<!vexil RECURSE=true><iError>[:i_error]</iError>:a")
        query = "a=" + urllib.parse.quote('<icgi PATH="/usr/bin/id">')
        out, _ = self.run_cgi({"PATH_TRANSLATED": path, "QUERY_STRING": query})
        self.assertNotIn(b"uid=", out)
        self.assertTrue(out.endswith(b"\r\n\r\n[140]"), out)

    @unittest.skipUnless(os.path.exists(LIGHTTPD), "lighttpd is not installed")
    def test_under_lighttpd(self):
        self.page("h.vx", b"<!vexil>Hello :name")
        self.page("f.vx", b"<!vexil>q is :q")
        bin_dir = os.path.join(self.docs, "cgi-bin")
        os.mkdir(bin_dir)
        os.symlink(os.path.realpath(CGI), os.path.join(bin_dir, "vexil-cgi"))
        port = free_port()
        passed = ["TALVERN_REGISTRY", self.registry]
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                passed += [name, os.environ[name]]
        env_pairs = ", ".join('"%s" => "%s"' % (passed[i], passed[i + 1]) for i in range(0, len(passed), 2))
        conf = os.path.join(self.root, "lighttpd.conf")
        with open(conf, "w") as f:
            f.write('server.modules = ("mod_cgi", "mod_setenv")\n'
                    'server.document-root = "%s"\n'
                    'server.bind = "127.0.0.1"\n'
                    "server.port = %d\n"
                    'server.errorlog = "%s"\n'
                    'server.pid-file = "%s"\n'
                    'setenv.add-environment = (%s)\n'
                    '$HTTP["url"] =~ "^/cgi-bin/" { cgi.assign = ("" => "") }\n'
                    % (self.docs, port, os.path.join(self.root, "error.log"), os.path.join(self.root, "pid"),
                       env_pairs))
        server = subprocess.Popen([LIGHTTPD, "-D", "-f", conf])
        try:
            deadline = time.monotonic() + 60
            while True:
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=5).close()
                    break
                except OSError:
                    self.assertIsNone(server.poll(), "lighttpd ended")
                    self.assertLess(time.monotonic(), deadline, "lighttpd does not listen")
                    time.sleep(0.05)
            base = "http://127.0.0.1:%d/cgi-bin/vexil-cgi" % port
            with urllib.request.urlopen(base + "/h.vx?name=World", timeout=120) as reply:
                self.assertEqual(reply.status, 200)
                self.assertEqual(reply.read(), b"Hello World")
            request = urllib.request.Request(base + "/f.vx", data=b"q=1",
                                             headers={"Content-Type": "application/x-www-form-urlencoded"})
            with urllib.request.urlopen(request, timeout=120) as reply:
                self.assertEqual(reply.read(), b"q is 1")
        finally:
            server.terminate()
            server.wait(timeout=60)


if __name__ == "__main__":
    unittest.main()
