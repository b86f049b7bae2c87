#!/usr/bin/env python3
"""vexil-page against pages in a temporary folder and a registry of its own."""
import os
import subprocess
import sys
import tempfile
import unittest

PAGE_TOOL = sys.argv.pop(1)
REGTOOL = sys.argv.pop(1)

ERROR_PAGE_START = ("<HTML><BODY BGCOLOR=WHITE TEXT=BLACK><FONT SIZE=+3><CENTER>"
                    "Error Ocurred - No Error Handling Specified.  </CENTER>")


class VexilPage(unittest.TestCase):
    # One registry for the tests that keep the default settings; a test that
    # changes them gets a registry of its own.
    @classmethod
    def setUpClass(cls):
        cls.shared = tempfile.TemporaryDirectory(prefix="vexil-page-")
        cls.shared_env = dict(os.environ, TALVERN_REGISTRY=os.path.join(cls.shared.name, "registry"))
        cls.import_settings(cls.shared.name, cls.shared_env, {"API": "CGIAPI"})

    @classmethod
    def tearDownClass(cls):
        cls.shared.cleanup()

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="vexil-page-")
        self.env = self.shared_env

    def tearDown(self):
        self.dir.cleanup()

    @staticmethod
    def import_settings(folder, env, values):
        lines = ["REGEDIT4", "", r"[HKEY_LOCAL_MACHINE\SOFTWARE\Dravik\Vexil\CurrentVersion]"]
        lines += ['"%s"="%s"' % item for item in values.items()]
        reg = os.path.join(folder, "engine.reg")
        with open(reg, "w") as f:
            f.write("\n".join(lines) + "\n")
        subprocess.run([REGTOOL, "import", reg], env=env, check=True)

    def settings(self, values):
        self.env = dict(os.environ, TALVERN_REGISTRY=os.path.join(self.dir.name, "registry"))
        self.import_settings(self.dir.name, self.env, values)

    def page(self, text, name="page.vx"):
        path = os.path.join(self.dir.name, name)
        with open(path, "wb") as f:
            f.write(text.encode("latin-1"))
        return path

    def run_tool(self, *args):
        done = subprocess.run([PAGE_TOOL, *args], env=self.env, capture_output=True, timeout=60)
        return done.stdout.decode("latin-1"), done.stderr.decode("latin-1"), done.returncode

    def run_page(self, text, *args):
        return self.run_tool(*args, self.page(text))

    def dump(self, stderr):
        return dict(line.split("=", 1) for line in stderr.splitlines() if "=" in line)

    def test_colon_variables(self):
        cases = [
            ("a:b", [], "a:b"),
            ("a:b", ["-v", "b=x"], "ax"),
            (":b. :a.b", ["-v", "b=x", "-v", "a.b=y"], "x. y"),
            ('":b <p"', ["-v", "b=x"], '":b <p"'),
            (":i$C", [], "\r\n"),
            (":i$z", [], "\x1b"),
            (":i_server_extension", [], "Dravikware Vexil/2.15"),
            (":n", ["-v", "n=O'Neil", "-v", "i_priv_escq=1"], "O''Neil"),
            (":n", ["-v", "n=O'Neil"], "O'Neil"),
        ]
        for text, args, want in cases:
            with self.subTest(text=text, args=args):
                out, err, rc = self.run_page(text, *args)
                self.assertEqual((out, rc), (want, 0), err)

    def test_page_date(self):
        path = self.page(":i_fdate")
        os.utime(path, (899164800, 899164800 + 3600))  # 1998-06-30 01:00 UTC
        out, err, rc = self.run_tool(path)
        self.assertEqual((out, rc), ("06/30/1998", 0), err)

    def test_tags(self):
        cases = [
            ("<p class=:b>", "<p class=x>"),
            ("<!-- :b -->", "<!-- x -->"),
            ("<" + "t" * 33 + ">", "<" + "t" * 33 + ">"),
            ('<iResume ABORT="a>b">:i_priv_resume', "a>b"),
            ("a<istop>b", "a"),
            ("<istop EHANDLE=inline>after :i_error", "after 10"),
            ("<iError>H:i_error</iError>a<x", "aH720"),
            ("[<iForth a b>]", "[]"),
        ]
        for text, want in cases:
            with self.subTest(text=text):
                out, err, rc = self.run_page(text, "-v", "b=x")
                self.assertEqual(out, want, err)

    def test_untrapped_errors(self):
        out, err, rc = self.run_page("x<foo", "-d")
        self.assertTrue(out.startswith("x" + ERROR_PAGE_START), out)
        self.assertEqual(self.dump(err).get("i_error"), "720")
        self.assertEqual(rc, 1)
        out, err, rc = self.run_page("abc<", "-d")
        self.assertEqual((out, rc), ("abc", 1))
        self.assertNotIn("i_error", self.dump(err))

    def test_iclear_then_an_untrapped_error_leaves_the_error_page_alone(self):
        out, err, rc = self.run_page("before<iClear>after<foo")
        self.assertTrue(out.startswith(ERROR_PAGE_START), out)
        self.assertEqual(rc, 1)

    def test_every_tag_family_runs(self):
        # Without a family its tags would pass through as text.
        cases = [("[<%s EHANDLE=inline>]:i_error" % tag, "[]710")
                 for tag in ("ihttp", "iimagecreate", "iFTP", "icgi", "iPort")]
        cases.append(("[<iThreads>]", "[0]"))
        for text, want in cases:
            with self.subTest(text=text):
                out, err, rc = self.run_page(text)
                self.assertEqual(out, want, err)

    def test_error_page_redirect(self):
        self.settings({"API": "CGIAPI", "NoErrorPage": "/err.vx"})
        path = self.page("x<foo", "my page.vx")
        out, err, rc = self.run_tool("-d", path)
        found = self.dump(err)
        self.assertEqual(found.get("i_priv_protocol_status"), "302")
        encoded = path.replace("/", "%2F").replace(" ", "%20")
        self.assertEqual(found.get("i_priv_redir"),
                         "/err.vx?i_error=720&i_errortext=Tag%20Not%20Closed&i_prevpage="
                         + encoded + "&i_sqlerrortext=")
        self.assertEqual(rc, 1)

    def test_deep_nesting_fails_the_page(self):
        out, err, rc = self.run_page("<b x=" * 5000 + ">" * 5000, "-d")
        self.assertEqual(rc, 1, err[-500:])
        self.assertTrue(out.startswith(ERROR_PAGE_START), out[:200])
        self.assertEqual(self.dump(err).get("i_error"), "830")

    def test_a_page_stops_at_the_request_budget(self):
        out, err, rc = self.run_page("<iStrRPad SRC=a NUM=2000000000>done", "-d")
        self.assertEqual(rc, 1, err[-500:])
        self.assertNotIn("done", out)
        self.assertEqual(self.dump(err).get("i_error"), "110")

    def test_query_and_cookies(self):
        cases = [
            (["-q", "a=&b=1"], "[:a][:b]", "[][1]"),
            (["-q", "A=1&a=2"], ":A", "1,2"),
            (["-c", "a=1; b=2"], ":a:b", "12"),
            (["-c", "i_path=x", "-q", "i_path=y&i_priv_error=z"], ":i_currentpage|:i_priv_error", "/page.vx|:i_priv_error"),
            (["-q", "a=1", "-v", "a=2"], ":a", "2"),
        ]
        for args, text, want in cases:
            with self.subTest(args=args):
                out, err, rc = self.run_page(text, *args)
                self.assertEqual((out, rc), (want, 0), err)

    def test_expressions(self):
        cases = [
            ("1+2", "3.000000"), ("-7 MOD 3", "-1.000000"), ("2*-3+4", "2.000000"),
            ("2^-1*4", "0.062500"), ("2*(1+2)^2", "36.000000"), ("1 << 4", "0"),
            ("1e5", "148.413159"), ("1/3*3", "0.999999"), ("$Hello$ == $hello$", "1"),
            ("5 CAT 6", "56"), ("", "0"), ("(0-2147483648)\\(0-1)", "-2147483648"),
        ]
        for expression, want in cases:
            with self.subTest(expression=expression):
                out, err, rc = self.run_tool("-e", expression)
                self.assertEqual((out, rc), (want + "\n", 0), err)
        for expression, code in [("2*sin(30)", "560"), ("2 * SIN 30", "570"), ("1/0", "500"), ("1!0", "500")]:
            with self.subTest(expression=expression):
                out, err, rc = self.run_tool("-e", expression)
                self.assertEqual(rc, 1)
                self.assertIn("error " + code, err)

    def test_usage_and_start_up(self):
        out, err, rc = self.run_tool()
        self.assertEqual(rc, 1)
        self.assertIn("usage: vexil-page", err)
        out, err, rc = self.run_tool(os.path.join(self.dir.name, "missing.vx"))
        self.assertEqual(rc, 1)
        self.assertIn("Could Not Open File", err)
        self.settings({"API": ""})
        out, err, rc = self.run_page("x")
        self.assertEqual(rc, 1)
        self.assertIn("API", err)


if __name__ == "__main__":
    unittest.main()
