#!/usr/bin/env python3
"""File, download, redirect, header, encoding, error-page and push tags through vexil-page."""
import fcntl
import os
import stat
import unittest

from page_harness import PageTest


class FileTags(PageTest):
    prefix = "vexil-files-"

    def setUp(self):
        super().setUp()
        self.shop = os.path.join(self.root, "shop")
        os.makedirs(os.path.join(self.root, "tmp"))
        self.env.update(TMPDIR=os.path.join(self.root, "tmp"), HOST="shop.example")

    def read(self, name):
        with open(os.path.join(self.root, name), "rb") as f:
            return f.read()

    def test_reads_writes_and_appends(self):
        self.write("shop/n.txt", "12345")
        self.write("shop/h.bin", bytes(range(100)))
        self.assertEqual(self.out("<iFile NAME=n.txt OP=WRITE START=0 DATA=ab>"), "")
        self.assertEqual(self.read("shop/n.txt"), b"ab345")
        out, dump, rc = self.run_page("<iFile NAME=h.bin START=10 LEN=90>")
        self.assertEqual((out.encode("latin-1"), rc), (bytes(range(10, 100)), 0))
        for page in ("<iFile NAME=h.bin START=10 LEN=0>", "<iFile NAME=h.bin LEN=2000000000>"):
            self.assertEqual(self.error(page), "920", page)
        self.assertEqual(self.out("<iFile NAME=new.txt DATA=x><iFile NAME=new.txt DATA=y>"), "")
        self.assertEqual(self.read("shop/new.txt"), b"xy")
        self.assertEqual(self.out("<iFile NAME=new.txt OP=read DATA=z>"), "xy")
        self.assertEqual(self.out("<iFile NAME=new.txt OP=EXISTS OUTPUT=x>,<iFile NAME=new.txt OP=DELETE OUTPUT=done>,"
                                  "<iFile NAME=new.txt OP=EXISTS>"), "true,done,false")
        self.assertEqual(self.out("<iFile NAME=n.txt OP=RENAME NEWNAME=m.txt OUTPUT=moved>"), "moved")
        self.assertEqual(self.read("shop/m.txt"), b"ab345")
        self.assertEqual(self.out("<iCopyFile SRC=m.txt DST=h.bin><iCopyFile SRC=m.txt DST=m.txt>"), "")
        self.assertEqual((self.read("shop/h.bin"), self.read("shop/m.txt")), (b"ab345", b"ab345"))
        # Another holder of the lock: the tag retries, then gives up.
        with open(os.path.join(self.shop, "m.txt"), "ab") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            self.assertEqual(self.error("<iFile NAME=m.txt OP=APPEND DATA=z WAITLOCK=2>"), "900")
        self.assertEqual(self.read("shop/m.txt"), b"ab345")

    def test_names_stay_inside_the_roots(self):
        self.write("shop/a.txt", "a")
        outside = os.path.join(self.root, "x")
        pages = ["<iFile NAME=/etc/passwd>", "<iFile NAME=../../etc/passwd>",
                 "<iFile NAME=a.txt OP=RENAME NEWNAME=%s>" % outside, "<iILog PATH=%s>" % outside,
                 "<iCopyFile SRC=a.txt DST=%s>" % outside, "<iDownload FILE=/etc/passwd>"]
        for page in pages:
            with self.subTest(page=page):
                out, dump, rc = self.run_page(page)
                self.assertEqual((dump.get("i_error"), rc), ("940", 1))
                self.assertNotIn("root:", out)
        self.assertFalse(os.path.exists(outside))
        self.assertEqual(self.read("shop/a.txt"), b"a")

    def test_a_nul_in_a_name_names_no_file(self):
        self.write("shop/sub/in.txt", "inside")
        pages = ['<iFile NAME=":f">', '<iinclude NAME=":f">', '<iCopyFile SRC=":f" DST=copy.txt>']
        for query in ("f=sub/in.txt%00../../../etc/passwd", "f=sub/in.txt%00.jpg", "f=sub%2fin.txt%00"):
            for page in pages:
                with self.subTest(query=query, page=page):
                    out, dump, rc = self.run_page(page, "-q", query)
                    self.assertEqual((dump.get("i_error"), rc), ("940", 1))
                    self.assertNotIn("inside", out)
        self.assertFalse(os.path.exists(os.path.join(self.shop, "copy.txt")))

    def test_folder_listings(self):
        for name in ("a.txt", "README", "b.dat"):
            self.write("shop/list/" + name, "")
        page = "<idir FIRST=true PATH=list>|" + "<idir PATH=list>|" * 5
        self.assertEqual(sorted(self.out(page).split("|")), ["", "", ".", "..", "README", "a.txt", "b.dat"])
        self.assertEqual(self.out("<idir FIRST=true PATH=list MASK=*.TXT>|<idir PATH=list MASK=*.TXT>|"), "a.txt||")
        self.assertEqual(self.error("<idir FIRST=true PATH=list MASK=*.zip><idir PATH=list>"), "965")
        # A listing handle is the tag's own record: a text preset by the query is none.
        self.assertEqual(self.error("<idir PATH=list>", "-q", "i_privd_dir=12345"), "965")
        cases = [("<idir OP=xy>", "820"), ('<idir MASK="">', "710"), ("<idir PATH=* >", "915")]
        for page, code in cases:
            with self.subTest(page=page):
                self.assertEqual(self.error(page), code)
        self.assertEqual(self.out("<idir OP=wins>,<idir OP=exists PATH=list>,<idir OP=exists PATH=none>"),
                         "/usr/lib,true,false")
        self.assertEqual(self.out("<idir OP=make PATH=made><idir OP=exists PATH=made>"), "true")
        self.assertEqual(self.out("<idir OP=remove PATH=made><idir OP=exists PATH=made>"), "false")
        self.assertEqual(self.out("<idir OP=base PATH=list>"), self.shop)

    def test_names_info_and_temporary_files(self):
        self.write("shop/a.tar.gz", "12345")
        cases = [("extension", ".gz"), ("filename", "a.tar"), ("ext", "a.tar"), ("drive", ""),
                 ("full", "a.tar.gz"), ("size", "5"), ("exists", "true"), ("directory", self.shop + "/")]
        page = ",".join("<ifileinfo FILE=a.tar.gz INFO=%s>" % info for info, _ in cases)
        self.assertEqual(self.out(page).split(","), [want for _, want in cases])
        for info in ("size", "last"):
            self.assertEqual(self.error("<ifileinfo FILE=gone INFO=%s>" % info), "900")
        out, dump, rc = self.run_page("<iDotDot>,<iDotDot>", name="web/shop/order.vx")
        self.assertEqual((out, dump["i_path"]), ("order.vx,shop", os.path.join(self.root, "web")))
        name = self.out("<itempname EXT=tmp>")
        self.assertTrue(name.startswith(os.path.join(self.root, "tmp", "vexil-%d" % os.getuid()) + "/"), name)
        self.assertTrue(name.endswith("tmp"), name)
        info = os.stat(name)
        self.assertEqual((info.st_size, stat.S_IMODE(info.st_mode)), (0, 0o600))
        self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(name)).st_mode), 0o700)
        self.assertEqual(self.out("<iFile NAME=%s DATA=t><iFile NAME=%s>" % (name, name)), "t")
        self.assertEqual(self.error("<itempname EXT=/../x>"), "930")

    def test_redirects_headers_and_content_type(self):
        out, dump, rc = self.run_page("a<iRedir URL=/first.vx><iRedir URL=/next.vx>b<icontent TYPE=text/plain>")
        self.assertEqual((dump["i_priv_protocol_status"], dump["i_priv_redir"], out), ("302", "/next.vx", "ab"))
        self.assertEqual(dump["VEXIL_CONTENT_TYPE"], "text/plain")
        out, dump, rc = self.run_page("<iRedir URL=/n.vx VAR=v>", "-q", "v=a%20b")
        self.assertEqual(dump["i_priv_redir"], "/n.vx?v=a%20b")
        for page, line in (("<iaddheader NAME=Refresh VALUE=5>", "Refresh: 5"),
                           ('<iZaphod SRC="X-A: 1" NAME=B VALUE=2>', "X-A: 1")):
            out, dump, rc = self.run_page(page)
            self.assertEqual(dump["i_priv_exthd"], line)
        out, dump, rc = self.run_page('<iaddheader NAME=Refresh VALUE=":v"><iRedir URL=":v">', "-q",
                                      "v=1%0D%0ASet-Cookie:%20x=1")
        # One line each: the dump's line split would have cut a second one off.
        self.assertEqual((dump["i_priv_exthd"], dump["i_priv_redir"]), ("Refresh: 1Set-Cookie: x=1", "1Set-Cookie: x=1"))
        self.assertEqual(self.error("<iaddheader VALUE=1>"), "710")
        self.assertEqual(self.error("<iRedir>"), "710")

    def test_encoding_links_and_small_tags(self):
        cases = [('<iURLEncode SRC="a&b c">', "a%26b%20c"), ('<iURLEncode SRC=":q">', "%22%0D%0A"),
                 ("<iURLEncode>", "%20"), ('<vexildecode SRC="a<b>&c">', "a&lt;b&gt;&c"),
                 ('<iLink SRC="see ftp:/pub/a?b=1 now">', 'see <A HREF="ftp:/pub/a?b">ftp:/pub/a?b</A>=1 now'),
                 ('<iLink SRC="plain text">', "plain text"),
                 ('<iLink SRC="MAILTO:info, http://x.org.">',
                  '<A HREF="MAILTO:info">MAILTO:info</A>, <A HREF="http://x.org.">http://x.org.</A>'),
                 ("<iMidnight>", "<h1>Just One More Click</h1><br><A href=/>Egg<A>"),
                 ("<iClassC>", "10.1.2"), ("<iPeek>", "true"), ("a<iClear>b", "b"), ("a<ipush>b</ipush>", "b")]
        # One page for the tags that only write; those that reset the output run alone.
        joined = [(page, want) for page, want in cases if "<iClear" not in page and "<ipush" not in page]
        # The client's address is the server's: a request variable of its name is not.
        self.env["REMOTE_ADDR"] = "10.1.2.3"
        out = self.out("\x01".join(page for page, _ in joined), "-q", "q=%22%0D%0A&i_ip=9.9.9.9", "-v", "i_ip=9.9.9.9")
        self.assertEqual(out.split("\x01"), [want for _, want in joined])
        for page, want in cases:
            if (page, want) not in joined:
                self.assertEqual(self.out(page), want, page)
        self.env["REMOTE_ADDR"] = "..7.8"
        self.assertEqual(self.out("<iClassC>"), "7.8")
        out, dump, rc = self.run_page("a<ipush RESTART=false>b")
        self.assertEqual((out, dump.get("i_priv_pushed")), ("ab", "true"))

    def test_error_page(self):
        out, dump, rc = self.run_page("<iErrorpage TEMPLATE=err.vx MAILTO=admin>a<idefault NAME=q>b", "-q", "k=1")
        self.assertEqual((out, dump["i_priv_protocol_status"]), ("a", "302"))
        target = dump["i_priv_redir"]
        prefix = "http://shop.example//err.vx?Error.Diagnostics=780&Error.MailTo=admin&"
        self.assertTrue(target.startswith(prefix), target)
        fields = [pair.split("=", 1) for pair in target[len(prefix):].split("&")]
        self.assertEqual([name for name, _ in fields],
                         ["Error.DateTime", "Error.Browser", "Error.RemoteAddress", "Error.HTTPReferer",
                          "Error.Template", "Error.QueryString"])
        for name, value in fields:
            self.assertNotRegex(value, r"[ <>&?]", name)
        for attr in ('TEMPLATE="a><x"', "TEMPLATE=err.vx MAILTO=\"a'b\"", 'TEMPLATE="a b"'):
            with self.subTest(attr=attr):
                self.assertEqual(self.error("<iErrorpage %s>" % attr), "740")

    def test_multipart_messages(self):
        message = ("From: a\r\nContent-Type: multipart/mixed;\r\n boundary=\"XyZ\"\r\n\r\npreamble\r\n"
                   "--XyZ\r\nContent-Type: text/plain\r\n\r\none\r\n"
                   "--XyZ\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\naGVsbG8=\r\n"
                   "--XyZ\r\nContent-Disposition: attachment; filename=\"c.txt\"\r\n\r\nthree\r\n--XyZ--\r\n")
        step = ("<iMultiPart VAR=msg PART=:m CONTENT=c EMPTY=e MARKER=m NAME=n TYPE=t DECODE=:d>"
                "[:e|:c|:n|:t]")
        out = self.out(step * 4, "-v", "msg=" + message, "-v", "d=true")
        self.assertEqual(out, '[false|one\r\n||text/plain][false|hello||text/plain]'
                              '[false|three\r\n|"c.txt"|][true|three\r\n|"c.txt"|]')
        out = self.out(step * 2, "-v", "msg=" + message, "-v", "d=false")
        self.assertIn("[false|aGVsbG8=\r\n||text/plain]", out)
        self.assertEqual(self.error("<iMultiPart VAR=msg PART=9999>", "-v", "msg=" + message), "800")
        self.assertEqual(self.error("<iMultiPart VAR=msg>", "-v", "msg=Content-Type: text/plain\r\n\r\nx"), "150")
        self.assertEqual(self.error("<iMultiPart VAR=none>"), "780")


if __name__ == "__main__":
    unittest.main()
