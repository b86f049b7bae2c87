#!/usr/bin/env python3
"""The page language through vexil-page, with a registry of its own."""
import subprocess
import unittest

from page_harness import KEY, REGTOOL, PageTest


class PageLanguage(PageTest):
    prefix = "vexil-lang-"

    def test_forms(self):
        self.assertEqual(self.out("<form action=save.htm class=big>"), '<fOrM METHOD="POST" ACTION="save.htm" >')
        self.assertEqual(self.out("<form METHOD=post action=x>"), "<form METHOD=post action=x>")
        script = self.write("validate.js", "<s>")
        subprocess.run([REGTOOL, "set", KEY + r"\Javascripts", "validate", script], env=self.env, check=True)
        self.assertEqual(self.out("<form action=x onsubmit=check() validate=yes>"),
                         '<s><fOrM METHOD="POST" ACTION="x" onSubmit="iv(this)" >')
        self.reg("LeaveGet", "yes")
        self.assertEqual(self.out("<form action=x>"), "<form action=x>")

    def test_conditions(self):
        page = "<iif COND=:a>A<iElseIf COND=:b>B<iElse>C</iif>"
        self.assertEqual(self.out(page, "-q", "a=0&b=yes"), "B")
        self.assertEqual(self.out(page, "-q", "a=0&b=no"), "C")
        self.assertEqual(self.error(page, "-q", "b=no"), "760")
        subprocess.run([REGTOOL, "set", KEY + r"\Errors", "E760", "false"], env=self.env, check=True)
        self.assertEqual(self.out(page, "-q", "b=no"), "C")
        switch = ("<iSwitch ALIAS=color><iCase ALIAS=color VALUE=red>r</iCase ALIAS=color>"
                  "<iCase ALIAS=color VALUE=DEFAULT>d</iCase ALIAS=color></iSwitch ALIAS=color>")
        self.assertEqual(self.out(switch, "-q", "color=RED"), "r")
        self.assertEqual(self.out(switch, "-q", "color=blue"), "d")

    def test_variables_and_cookies(self):
        self.assertEqual(self.out("<iEQ NAME=x VALUE=5 QUOTE=true>:x"), '"5"')
        self.assertEqual(self.out("<iEQ NAME=s VALUE=1 SESSION=true>:s"), ":s")
        self.assertEqual(self.out("<iisdef VAR=i_browser>,<iisdef VAR=i_sql_name>"), "true,false")
        self.assertEqual(self.error("<idefault NAME=q>"), "780")
        out, dump, rc = self.run_page("<iCookie NAME=ID VALUE=42>:id")
        self.assertEqual((out, rc), ("42", 0))
        self.assertTrue(dump["i_priv_exthd"].startswith("Set-Cookie: id=42; Max-Age=15552000; expires="))
        self.assertTrue(dump["i_priv_exthd"].endswith(" GMT"))
        out, dump, rc = self.run_page('<iCookie NAME=ID VALUE=":v" Expires="">', "-q", "v=1%0D%0AX-Evil:%202")
        # One line: the dump's line split would have cut a second one off.
        self.assertEqual(dump["i_priv_exthd"], "Set-Cookie: id=1%0D%0AX-Evil:%202")

    def test_loops(self):
        self.assertEqual(self.out("<iLoop INITIAL=1 FINAL=3>:i_loop,</iLoop>:i_loop"), "1,2,3,:i_loop")
        self.assertEqual(self.out("<iLoop INITIAL=3 FINAL=1 STEP=-1>:i_loop,</iLoop>"), "3,2,1,")
        self.reg("MaxIteration", "5")
        self.assertEqual(self.error("<iLoop INITIAL=1 FINAL=2 STEP=0>x</iLoop>"), "1710")
        self.assertEqual(self.error("<iLoop INITIAL=1 FINAL=2><iLoop INITIAL=1 FINAL=2>x</iLoop></iLoop>"), "1700")
        self.assertEqual(self.out("<iLoop INITIAL=1 FINAL=10>a<iif EXPR=\":i_loop == 3\"><ibreak></iif>b</iLoop>"),
                         "ababa")
        self.assertEqual(self.error("<iLoop INITIAL=1 FINAL=1 QUERY=q>x</iLoop>"), "380")

    def test_includes_and_file_roots(self):
        self.write("shop/sub/b.vx", "b<iinclude NAME=c.vx>")
        self.write("shop/c.vx", "c")
        self.write("data/x", "x")
        self.assertEqual(self.out("a<iinclude NAME=sub/b.vx>"), "abc")
        self.assertEqual(self.out("<iinclude NAME=c.vx PARSE=false><iinclude NAME=sub/b.vx PARSE=false>"),
                         "cb<iinclude NAME=c.vx>")
        self.assertEqual(self.error("<iinclude NAME=*.vx>"), "915")
        for name in ("../../../etc/passwd", "/etc/passwd", "../data/x"):
            with self.subTest(name=name):
                out, dump, rc = self.run_page("<iinclude NAME=%s>" % name)
                self.assertEqual((dump.get("i_error"), rc), ("940", 1))
                self.assertNotIn("root:", out)
        self.reg("FileRoots", self.root, kind="multi_sz")
        self.assertEqual(self.out("<iinclude NAME=../data/x>"), "x")
        self.assertEqual(self.error("<iinclude NAME=/etc/passwd>"), "940")

    def test_functions(self):
        self.assertEqual(self.out("<ifunction ALIAS=f>Hello :who</ifunction><ifunccall ALIAS=f who=World>:who",
                                  "-q", "who=Page"), "Hello WorldPage")

    def test_formatting(self):
        cases = [("5.2f", "3.14159", " 3.14"), ("05d", "42", "00042"), ("x", "255", "ff"),
                 ("-6s", "ab", "ab    "), ("c", "65", "A")]
        for fmt, var, want in cases:
            with self.subTest(fmt=fmt):
                self.assertEqual(self.out("<iPrintf FMT=%s VAR=%s>" % (fmt, var)), want)
        for fmt in ("5.2", "%d", "ds", "ls", "99999d"):
            with self.subTest(fmt=fmt):
                self.assertEqual(self.error('<iPrintf FMT="%s" VAR=1>' % fmt), "1500")
        self.assertEqual(self.error("<iFormat FILT=upper>x</iFormat>"), "820")
        self.assertEqual(self.out("<ival SRC=12.5kg>,<ival SRC=1e5>"), "12.5,1")


if __name__ == "__main__":
    unittest.main()
