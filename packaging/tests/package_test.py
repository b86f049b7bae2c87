#!/usr/bin/env python3
"""Builds the Debian package from a build tree, unpacks it into a scratch
root, lays the server out there as the package's set-up does, and serves a
document and an engine page from it on a loopback port.

usage: package_test.py BUILD_DIR
"""
import os
import re
import socket
import stat
import subprocess
import sys
import tempfile
import time
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listens(pid, port):
    """Whether process `pid` holds a socket listening on TCP `port`."""
    inodes = set()
    for table in ["/proc/net/tcp", "/proc/net/tcp6"]:
        with open(table) as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[1].endswith(f":{port:04X}") and fields[3] == "0A":
                    inodes.add(f"socket:[{fields[9]}]")
    fds = f"/proc/{pid}/fd"
    try:
        return any(os.readlink(os.path.join(fds, fd)) in inodes for fd in os.listdir(fds))
    except OSError:
        return False


def start_server(program, cwd, env, regtool, key, server_log):
    """Starts the installed server on two free ports and returns it with its
    port once it listens. A port that another test took between the choice and
    the bind (the server logs the bind's EADDRINUSE) is chosen again."""
    for attempt in range(3):
        port, ssl_port = free_port(), free_port()
        subprocess.run([regtool, "set", "-t", "dword", key, "TCP Port", str(port)], check=True, env=env)
        subprocess.run([regtool, "set", "-t", "dword", key, "SSL Port", str(ssl_port)], check=True, env=env)
        logged = os.path.getsize(server_log) if os.path.exists(server_log) else 0
        err = tempfile.TemporaryFile(mode="w+")
        server = subprocess.Popen([program], cwd=cwd, env=dict(env, QT_QPA_PLATFORM="offscreen"),
                                  stdout=subprocess.DEVNULL, stderr=err)
        deadline = time.monotonic() + 60
        while server.poll() is None and not listens(server.pid, port):
            if time.monotonic() > deadline:
                server.kill()
                server.wait()
                raise AssertionError("quendor never listened")
            time.sleep(0.05)
        if server.returncode is None:
            return server, port
        err.seek(0)
        trace = err.read()
        if os.path.exists(server_log):
            with open(server_log) as f:
                f.seek(logged)
                trace += f.read()
        if "failed, code = 98" not in trace or attempt == 2:
            raise AssertionError(f"quendor ended with {server.returncode}:\n{trace}")


def check_old_datasource(setup, env, system_odbc, counters):
    """An older set-up appended its datasource to the system's odbc.ini; the
    set-up takes away that section, with the blank line before it, only while
    it is exactly as written."""
    old = ("\n[vexil]\nDescription=Talvern hit counters\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\n"
           f"Database={counters}\nTimeout=5000\n")
    site = "[site]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so\nServername=127.0.0.1\n"
    edited = old.replace("Timeout=5000\n", "Timeout=5000\nReadOnly=1\n")
    elsewhere = old.replace(counters, "/srv/other.db")
    cases = [
        ("appended to an empty file", old, ""),
        ("appended after the site's section", site + old, site),
        ("a section of the site's after it", site + old + "\n" + site, site + "\n" + site),
        ("a fallback driver name", old.replace("/usr/lib/x86_64-linux-gnu/odbc/", ""), ""),
        ("edited by the operator", site + edited, site + edited),
        ("another database", site + elsewhere, site + elsewhere),
        ("no such section", site, site),
    ]
    for name, before, after in cases:
        with open(system_odbc, "w") as f:
            f.write(before)
        subprocess.run(setup, check=True, env=env)
        got = open(system_odbc).read()
        assert got == after, f"{name}: {got!r}, not {after!r}"
    open(system_odbc, "w").close()


def main(build):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "deb")
        subprocess.run(["cpack", "-G", "DEB", "-B", out, "--config", os.path.join(build, "CPackConfig.cmake")],
                       check=True, stdout=subprocess.DEVNULL)
        debs = {f.split("_")[0]: os.path.join(out, f) for f in os.listdir(out) if f.endswith(".deb")}
        assert {"talvern-server", "talvern-tools", "talvern-dev"} <= set(debs), debs
        deb = debs["talvern-server"]
        listing = subprocess.run(["dpkg-deb", "-c", deb], check=True, capture_output=True, text=True).stdout
        for path in ["./usr/bin/quendor", "./usr/bin/regtool", "./usr/lib/talvern/Vexil.so",
                     "./usr/lib/talvern/vexil-cgi", "./usr/lib/talvern/quendor-ctl", "./usr/lib/talvern/ext/",
                     "./usr/share/talvern/default-config.reg", "./usr/share/talvern/docroot/index.html",
                     "./usr/share/talvern/pam/quendor", "./usr/lib/systemd/system/quendor.service",
                     "./etc/logrotate.d/talvern", "./etc/talvern/odbc.ini", "./etc/talvern/odbcinst.ini",
                     "./usr/share/doc/talvern-server/copyright",
                     "./usr/share/doc/talvern-server/changelog.gz", "./usr/share/man/man8/quendor.8.gz",
                     "./usr/share/man/man1/regtool.1.gz", "./usr/share/doc/talvern-server/README.md"]:
            assert path in listing, f"{path} missing from the server package:\n{listing}"
        # The manual the pages point at: every document of docs/.
        docs = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../docs")
        for name in os.listdir(docs):
            if name.endswith(".md"):
                assert f"./usr/share/doc/talvern-server/{name}" in listing, f"{name} is not installed"
        assert "man1/quendor.1" not in listing, listing
        # A module builds from the development package's headers alone.
        dev = subprocess.run(["dpkg-deb", "-c", debs["talvern-dev"]], check=True, capture_output=True,
                             text=True).stdout
        for header in ["tvapi.h", "isapi.h", "tcb.h", "form_field.h"]:
            assert f"./usr/include/talvern/{header}" in dev, f"{header} missing from the dev package:\n{dev}"
        assert "./usr/share/doc/talvern-dev/examples/extension.cpp" in dev, dev
        # The headers include the C library's alone: the server is not needed to build a module.
        dev_depends = subprocess.run(["dpkg-deb", "-f", debs["talvern-dev"], "Depends"], check=True,
                                     capture_output=True, text=True).stdout.strip()
        assert dev_depends == "libc6-dev | libc-dev", dev_depends
        # One version for the suite: the packages carry the programs' own.
        cache = open(os.path.join(build, "CMakeCache.txt")).read()
        version = cache.split("CMAKE_PROJECT_VERSION:STATIC=")[1].split()[0]
        for name, path in debs.items():
            got = subprocess.run(["dpkg-deb", "-f", path, "Version"], check=True, capture_output=True,
                                 text=True).stdout.strip()
            assert got == version, f"{name} is version {got}, the suite {version}"
        tools = subprocess.run(["dpkg-deb", "-c", debs["talvern-tools"]], check=True, capture_output=True,
                               text=True).stdout
        for program in ["pelgrant", "Lorvish", "morvat", "Pennwick"]:
            assert f"./usr/bin/{program}" not in listing, f"{program} is in the server package"
            assert f"./usr/bin/{program}" in tools, f"{program} is missing from the tools package"
        # What the editor finds beside itself in a build lies in the data and helper folders.
        for path in ["./usr/lib/talvern/pennwick-validate", "./usr/share/talvern/pennwick/Tips.dat",
                     "./usr/share/talvern/pennwick/Tags.dat", "./usr/share/talvern/pennwick/Scripts/menu.js",
                     "./usr/share/talvern/pennwick/HTMLHelp/htmlib.dat",
                     "./usr/share/talvern/pennwick/Help/index.htm",
                     "./usr/share/talvern/pennwick/Templates/Default Template.pwt"]:
            assert path in tools, f"{path} missing from the tools package:\n{tools}"
        # The desktop offers Pennwick for pages.
        assert "./usr/share/applications/Pennwick.desktop" in tools, tools
        # The server links no window library; the status window's module is a tools file.
        depends = subprocess.run(["dpkg-deb", "-f", deb, "Depends"], check=True, capture_output=True,
                                 text=True).stdout
        for library in ["libqt6widgets", "libqt6gui", "libx11", "libxcb", "libgl"]:
            assert library not in depends, f"the server package depends on {library}: {depends}"
        assert "./usr/lib/talvern/window/quendor-window.so" in tools, tools
        # The debug symbols are split out by build id beside each package.
        # The command-line validator starts no browser engine.
        tools_tree = os.path.join(tmp, "tools")
        subprocess.run(["dpkg-deb", "-x", debs["talvern-tools"], tools_tree], check=True)
        needed = subprocess.run(["readelf", "-d", os.path.join(tools_tree, "usr/lib/talvern/pennwick-validate")],
                                check=True, capture_output=True, text=True).stdout
        assert "NEEDED" in needed and "WebEngine" not in needed, needed
        symbols = [f for f in os.listdir(out) if f.startswith("talvern-server-dbgsym_")]
        assert len(symbols) == 1, os.listdir(out)
        symbol_files = subprocess.run(["dpkg-deb", "-c", os.path.join(out, symbols[0])], check=True,
                                      capture_output=True, text=True).stdout
        unpacked = os.path.join(tmp, "unpacked")
        subprocess.run(["dpkg-deb", "-x", deb, unpacked], check=True)
        notes = subprocess.run(["readelf", "-n", os.path.join(unpacked, "usr/bin/quendor")], check=True,
                               capture_output=True, text=True).stdout
        build_id = notes.split("Build ID: ")[1].split()[0]
        assert f"./usr/lib/debug/.build-id/{build_id[:2]}/{build_id[2:]}.debug" in symbol_files, symbol_files
        fields = subprocess.run(["dpkg-deb", "-f", deb, "Section", "Maintainer"], check=True,
                                capture_output=True, text=True).stdout
        assert "Section: httpd" in fields and "localhost" not in fields, fields
        control = os.path.join(tmp, "control")
        subprocess.run(["dpkg-deb", "-e", deb, control], check=True)
        for script in ["postinst", "prerm", "postrm"]:
            assert os.access(os.path.join(control, script), os.X_OK), script

        root = os.path.join(tmp, "root")
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
        # The installed manual's links lead to its own files.
        manual = os.path.join(root, "usr/share/doc/talvern-server")
        for name in os.listdir(manual):
            if not name.endswith(".md"):
                continue
            for target in re.findall(r"\]\(([^)#:]+)(?:#[^)]*)?\)", open(os.path.join(manual, name)).read()):
                assert os.path.exists(os.path.join(manual, target)), f"{name} links to {target}, not installed"
        prefix = os.path.join(root, "usr")
        state = os.path.join(root, "var/lib/talvern")
        logs = os.path.join(root, "var/log/talvern")
        # The engine's datasource is the package's own file, whose folder the
        # unit names; here it names the scratch root's counters.
        odbc = os.path.join(root, "etc/talvern")
        shipped = open(os.path.join(odbc, "odbc.ini")).read()
        assert "\nDatabase=/var/lib/talvern/vexil.db\n" in shipped, shipped
        with open(os.path.join(odbc, "odbc.ini"), "w") as f:
            f.write(shipped.replace("/var/lib/talvern/vexil.db", os.path.join(state, "vexil.db")))
        unit = open(os.path.join(root, "usr/lib/systemd/system/quendor.service")).read()
        assert "\nEnvironment=ODBCSYSINI=/etc/talvern\n" in unit, unit
        system_odbc = os.path.join(tmp, "system-odbc.ini")
        open(system_odbc, "w").close()
        env = dict(os.environ, PREFIX=prefix, STATE=state, LOGS=logs, ODBCSYSINI=odbc, SYSTEM_ODBC_INI=system_odbc,
                   ODBCINI=os.path.join(odbc, "user.ini"), TALVERN_REGISTRY=os.path.join(state, "registry"))
        setup = [os.path.join(prefix, "share/talvern/talvern-setup"), "--no-user"]
        subprocess.run(setup, check=True, env=env)
        assert open(system_odbc).read() == "", "the set-up wrote to the system's odbc.ini"
        check_old_datasource(setup, env, system_odbc, os.path.join(state, "vexil.db"))
        # The store holds password hashes and sealed secrets: no other user
        # reads it; the logs are the service's and the group adm's.
        for path, mode in [(os.path.join(state, "registry"), 0o750),
                           (os.path.join(state, "registry/machine.db"), 0o640), (logs, 0o3750)]:
            got = stat.S_IMODE(os.stat(path).st_mode)
            assert got == mode, f"{path}: {oct(got)}"
        regtool = os.path.join(prefix, "bin/regtool")
        key = r"HKLM\SOFTWARE\Falmer\WebServer\CurrentVersion"
        # A second set-up leaves a changed store alone.
        subprocess.run([regtool, "set", key, "AdminEmail", "kept@example.test"], check=True, env=env)
        subprocess.run(setup, check=True, env=env)
        kept = subprocess.run([regtool, "get", key, "AdminEmail"], check=True, env=env,
                              capture_output=True, text=True).stdout.strip()
        assert kept == "kept@example.test", kept

        subprocess.run([regtool, "set", "-t", "dword", key, "ServiceMode", "0"], check=True, env=env)
        # The engine's datasource is the one the set-up made.
        engine = r"HKLM\SOFTWARE\Dravik\Vexil\CurrentVersion"
        dsn = subprocess.run([regtool, "get", engine, "DSN"], env=env, capture_output=True, text=True).stdout
        assert dsn == "vexil\n", dsn
        server, port = start_server(os.path.join(prefix, "bin/quendor"), os.path.join(state, "server"), env, regtool,
                                    key, os.path.join(logs, "server.log"))
        try:
            base = f"http://127.0.0.1:{port}"
            with urllib.request.urlopen(base + "/index.html", timeout=30) as r:
                assert r.status == 200
            with urllib.request.urlopen(base + "/hello.vx?name=Package", timeout=30) as r:
                body = r.read().decode()
                assert "Hello Package, from a page the engine ran." in body, body
            # The sample page escapes what it echoes.
            with urllib.request.urlopen(base + "/hello.vx?name=%3Cscript%3Ealert(1)%3C/script%3E", timeout=30) as r:
                body = r.read().decode()
                assert "Hello &lt;script&gt;alert(1)&lt;/script&gt;," in body, body
                assert "<script>" not in body, body
            # Hits are counted in the datasource, and no page logs an error.
            hits = subprocess.run(["sqlite3", os.path.join(state, "vexil.db"),
                                   "select count(*) from icounters where path like '%hello.vx'"],
                                  capture_output=True, text=True).stdout.strip()
            assert hits == "1", hits
            errors = open(os.path.join(logs, "error.log")).read() if os.path.exists(
                os.path.join(logs, "error.log")) else ""
            assert "350" not in errors, errors
            # The engine's boot log stands beside the server's logs, never in the library folder.
            assert os.path.exists(os.path.join(logs, "Vexil.log")), os.listdir(logs)
            assert not os.path.exists(os.path.join(prefix, "lib/talvern/Vexil.log"))
            # A reload through the control program returns once the server
            # has read its tree again.
            done = subprocess.run([regtool, "get", key, "ConfigDone"], env=env, capture_output=True,
                                  text=True).stdout
            ctl = subprocess.run([os.path.join(prefix, "lib/talvern/quendor-ctl"), "reload"], env=env,
                                 capture_output=True, text=True, timeout=90)
            assert ctl.returncode == 0 and ctl.stdout.startswith("OK"), ctl
            moved = subprocess.run([regtool, "get", key, "ConfigDone"], env=env, capture_output=True,
                                   text=True).stdout
            assert moved != done, (done, moved)
            # A log logrotate moved away is reopened when the control socket asks.
            access = os.path.join(logs, "access.log")
            os.rename(access, access + ".1")
            ctl = subprocess.run([os.path.join(prefix, "lib/talvern/quendor-ctl"), "cycle", "3"], env=env,
                                 capture_output=True, text=True)
            assert ctl.returncode == 0 and ctl.stdout.startswith("OK"), ctl
            deadline = time.monotonic() + 30
            while not os.path.exists(access):
                assert time.monotonic() < deadline, "the access log was not reopened"
                time.sleep(0.05)
            with urllib.request.urlopen(base + "/index.html", timeout=30) as r:
                assert r.status == 200
            # The line is written once the reply has gone, so the client can be first.
            deadline = time.monotonic() + 30
            while "/index.html" not in open(access).read():
                assert time.monotonic() < deadline, "the request never reached the reopened log"
                time.sleep(0.05)
        finally:
            server.terminate()
            server.wait(timeout=60)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
