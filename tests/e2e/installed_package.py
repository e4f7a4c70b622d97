"""The installed package's program on a virtual desktop (scripts/verify_package.sh).

    python3 installed_package.py ROOT EXEC_LINE PNG

ROOT is a Debian system in a folder (the package installed in it, its /tmp
holding this machine's /tmp/.X11-unix); EXEC_LINE the command of the
installed desktop entry.  The display runs here; the program runs inside
ROOT, once as the user "tester" and once as root, each time with the test
hook: it must show its dictionary's first article, know its help file
(F1 finds it) and end on Ctrl+Q.  The first run's screenshot goes to PNG.
"""

import json
import os
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from termaveg_desktop import Failure, VirtualDesktop, wait_until  # noqa: E402

INSTALL_DIR = "/usr/lib/termaveg"
NOT_FOUND = "n'a pas été trouvé"


def account(root, name):
    with open(os.path.join(root, "etc/passwd")) as passwd:
        for line in passwd:
            fields = line.split(":")
            if fields[0] == name:
                return int(fields[2]), int(fields[3]), fields[5]
    raise Failure("no user %s in %s" % (name, root))


class InstalledProgram:
    def __init__(self, desktop, root, exec_line, user):
        self.desktop, self.root = desktop, root
        uid, gid, home = account(root, user)
        runtime = "/tmp/runtime-%s" % user
        os.makedirs(root + runtime, mode=0o700, exist_ok=True)
        os.chown(root + runtime, uid, gid)
        self.hook = "/tmp/termaveg-hook-%s.sock" % user
        env = ["HOME=" + home, "USER=" + user, "LOGNAME=" + user, "DISPLAY=" + desktop.display,
               "XDG_RUNTIME_DIR=" + runtime, "TERMAVEG_TEST_HOOK=" + self.hook, "LANG=C.UTF-8",
               "PATH=/usr/local/bin:/usr/bin:/bin"]
        self.log = open(os.path.join(desktop.folder, "termaveg-%s.txt" % user), "w+b")
        self.process = subprocess.Popen(
            ["chroot", "--userspec=%d:%d" % (uid, gid), root, "env", "-i"] + env + ["/bin/sh", "-c", exec_line],
            stdout=self.log, stderr=subprocess.STDOUT)

    def output(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def state(self):
        if self.process.poll() is not None:
            raise Failure("the program ended (%s): %s" % (self.process.returncode, self.output()))
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
            connection.settimeout(5)
            connection.connect(self.root + self.hook)
            connection.sendall(b"state\n")
            answer = b""
            while not answer.endswith(b"\n"):
                chunk = connection.recv(65536)
                if not chunk:
                    break
                answer += chunk
        return json.loads(answer.decode("utf-8"))

    def wait_for(self, condition, what, timeout=60.0):
        def check():
            state = self.state()
            return state if condition(state) else None
        return wait_until(check, timeout, what)

    def focus(self):
        ids = wait_until(lambda: self.desktop.run(["xdotool", "search", "--onlyvisible", "--name", "^Termaveg"],
                                                  check=False).stdout.split(), what="the program's window")
        self.desktop.xdotool("windowactivate", "--sync", ids[0])
        self.desktop.xdotool("windowfocus", "--sync", ids[0])

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


def check_run(desktop, root, exec_line, user, png=None):
    program = InstalledProgram(desktop, root, exec_line, user)
    try:
        state = program.wait_for(lambda s: s.get("shown") and s["article"]["text"] or s.get("modal"),
                                 "the first article")
        if state.get("modal"):
            raise Failure("a message instead of the window: %s" % state["modal"].get("text"))
        count, first = state["lstTerm"]["count"], state["lstTerm"]["text"]
        if count == 0 or not first:
            raise Failure("the index is empty")
        help_file = state["helpFile"]
        if help_file != INSTALL_DIR + "/termaveg.chm" or not os.path.isfile(root + help_file):
            raise Failure("the help file %s is not the installed one" % help_file)
        print("%s: the window shows \"%s\" of %d terms; help file %s; settings in %s" %
              (user, first, count, help_file, state["iniFile"]))
        if state["iniFile"].startswith(INSTALL_DIR):
            raise Failure("the settings would go into the installed folder: %s" % state["iniFile"])
        if png:
            time.sleep(0.5)  # the last paint after the article
            desktop.screenshot(png)
            print("Screenshot: %s" % png)

        # F1: the program finds its help file; without a program for .chm
        # files on this bare system it may say that it could not open it,
        # never that it is missing.
        program.focus()
        desktop.xdotool("key", "F1")
        time.sleep(1.0)
        modal = program.state().get("modal")
        if modal and NOT_FOUND in (modal.get("text") or ""):
            raise Failure("F1: " + modal["text"])
        if modal:
            print("F1: %s" % modal.get("text", "").replace("\n", " "))
            desktop.xdotool("key", "Return")
            program.wait_for(lambda s: not s.get("modal"), "the message closed", 20)

        program.focus()
        desktop.xdotool("key", "ctrl+q")
        program.wait_for(lambda s: s.get("modal") and s["modal"].get("buttons"), "the quit question", 20)
        desktop.xdotool("key", "alt+o")
        code = program.process.wait(30)
        if code != 0:
            raise Failure("the program ended with %d: %s" % (code, program.output()))
    finally:
        program.stop()


def main():
    root, exec_line, png = sys.argv[1:4]
    root = os.path.abspath(root)
    with VirtualDesktop() as desktop:
        check_run(desktop, root, exec_line, "tester", os.path.abspath(png))
        check_run(desktop, root, exec_line, "root")


if __name__ == "__main__":
    try:
        main()
    except (Failure, subprocess.TimeoutExpired) as failure:
        print("installed_package: %s" % failure, file=sys.stderr)
        sys.exit(1)
