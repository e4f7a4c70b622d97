"""The real program on a virtual desktop, for the main job and the end-to-end tests.

A VirtualDesktop is an Xvfb display with a window manager (openbox: without
one Alt+F4 and activation do nothing) and a tray host (trayer: without one
there is no system tray).  A Program is one run of termaveg in a folder of
its own (the program, its db.abs and help file, and the ini.ini it writes),
with a private runtime directory for its single-instance socket and a test
hook: a local socket on which the program answers `state`, `char N` and
`item LIST N` with one line of JSON (app/test_hook.h).

Used as a script, it shows the window on the sample dictionary and writes a
screenshot:
    python3 tests/e2e/termaveg_desktop.py screenshot BUILD_APP_DIR PNG [--scale 2]
"""

import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time


class Failure(Exception):
    pass


def wait_until(condition, timeout=15.0, what="a condition", interval=0.05):
    """Polls `condition` until it returns something true; returns that."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = condition()
            if value:
                return value
        except (OSError, ValueError, KeyError, TypeError) as error:
            last_error = error
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for %s%s" % (what, " (%s)" % last_error if last_error else ""))
        time.sleep(interval)


class VirtualDesktop:
    """Xvfb + openbox + trayer; stopped on exit from the `with` block."""

    def __init__(self, width=1280, height=800):
        self.size = (width, height)
        self.processes = []
        self.display = None
        self.folder = tempfile.mkdtemp(prefix="termaveg-desktop-")

    def __enter__(self):
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % self.size, "-nolisten", "tcp",
             "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        self.processes.append(xvfb)
        with os.fdopen(read_end) as pipe:  # Xvfb writes its display number
            number = pipe.readline().strip()
        if not number:
            self.__exit__(None, None, None)
            raise Failure("Xvfb did not start")
        self.display = ":" + number
        self.processes.append(self._start(["openbox", "--sm-disable"]))
        wait_until(lambda: self.run(["xdotool", "getactivewindow"], check=False).returncode in (0, 1),
                   what="the window manager")
        time.sleep(0.3)
        self.processes.append(self._start(["trayer", "--edge", "bottom", "--align", "right", "--widthtype",
                                           "pixel", "--width", "120", "--height", "28", "--SetDockType", "true"]))
        time.sleep(0.3)
        return self

    def __exit__(self, *exc):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)
        return False

    def env(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.display
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def _start(self, command):
        return subprocess.Popen(command, env=self.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def run(self, command, check=True, input_text=None):
        result = subprocess.run(command, env=self.env(), capture_output=True, text=True, input=input_text,
                                timeout=20)
        if check and result.returncode != 0:
            raise Failure("%s failed: %s" % (" ".join(command), result.stderr.strip()))
        return result

    def xdotool(self, *arguments):
        return self.run(["xdotool"] + [str(a) for a in arguments]).stdout.strip()

    def screenshot(self, path):
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        self.run(["import", "-window", "root", path])
        return path

    def set_clipboard(self, text):
        # xclip stays to serve the selection until another owner takes it.
        process = subprocess.Popen(["xclip", "-selection", "clipboard", "-i"], env=self.env(), stdin=subprocess.PIPE,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        process.communicate(text.encode("utf-8"), timeout=10)

    def clipboard(self):
        return self.run(["xclip", "-selection", "clipboard", "-o"], check=False).stdout


class Program:
    """One run of termaveg from a folder of its own."""

    def __init__(self, desktop, app_dir, folder=None, database=None, help_file=True, scale=None, env=None):
        self.desktop = desktop
        self.folder = folder or tempfile.mkdtemp(prefix="termaveg-run-", dir=desktop.folder)
        self.process = None
        self.runtime = os.path.join(desktop.folder, "runtime")
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        os.chmod(self.runtime, 0o700)
        self.hook = os.path.join(self.folder, "hook.sock")
        self.scale = scale
        self.extra_env = env or {}
        self.program = os.path.join(self.folder, "termaveg")
        if not os.path.exists(self.program):
            shutil.copy2(os.path.join(app_dir, "termaveg"), self.program)
            source = database if database is not None else os.path.join(app_dir, "db.abs")
            if source:
                shutil.copy2(source, os.path.join(self.folder, "db.abs"))
            chm = os.path.join(app_dir, "termaveg.chm")
            if help_file and os.path.exists(chm):
                shutil.copy2(chm, os.path.join(self.folder, "termaveg.chm"))

    def env(self):
        env = self.desktop.env()
        env["XDG_RUNTIME_DIR"] = self.runtime
        env["HOME"] = os.path.join(self.desktop.folder, "home")
        env["QT_QPA_PLATFORM"] = "xcb"
        env["TERMAVEG_TEST_HOOK"] = self.hook
        env["LANG"] = env.get("LANG", "fr_FR.UTF-8")
        # Leaks are the unit tests' concern; the toolkit's own caches at exit
        # are not the program's.
        env["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=1"
        if self.scale:
            env["QT_SCALE_FACTOR"] = str(self.scale)
        env.update(self.extra_env)
        return env

    def start(self, wait_for_article=True):
        self.log = open(os.path.join(self.folder, "stderr.txt"), "wb")
        self.process = subprocess.Popen([self.program], cwd=self.folder, env=self.env(), stdout=subprocess.DEVNULL,
                                        stderr=self.log)
        if wait_for_article:
            self.wait_for_article()
        return self

    def run_second(self, timeout=20):
        """Starts another instance from the same folder and waits for its end."""
        env = self.env()
        env["TERMAVEG_TEST_HOOK"] = self.hook + ".second"
        return subprocess.run([self.program], cwd=self.folder, env=env, capture_output=True, timeout=timeout)

    def ask(self, request="state"):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
            connection.settimeout(5)
            connection.connect(self.hook)
            connection.sendall((request + "\n").encode())
            answer = b""
            while not answer.endswith(b"\n"):
                chunk = connection.recv(65536)
                if not chunk:
                    break
                answer += chunk
        return json.loads(answer.decode("utf-8"))

    def state(self):
        return self.ask("state")

    def wait_for(self, condition, timeout=20.0, what="the window"):
        def check():
            if self.process and self.process.poll() is not None:
                with open(self.log.name, "rb") as log:
                    output = log.read().decode(errors="replace")
                raise Failure("the program ended (%s) while waiting for %s: %s" %
                              (self.process.returncode, what, output))
            state = self.state()
            return state if condition(state) else None
        return wait_until(check, timeout, what)

    def wait_for_article(self, timeout=30.0):
        return self.wait_for(lambda s: s.get("shown") and s["article"]["text"], timeout, "the first article")

    def window_id(self):
        ids = wait_until(lambda: self.desktop.run(["xdotool", "search", "--onlyvisible", "--pid",
                                                   str(self.process.pid), "--name", "Termaveg"],
                                                  check=False).stdout.split(), what="the program's window")
        return ids[0]

    def wait_end(self, timeout=20):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end")

    def stop(self):
        if self.process:
            self.log.close()
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def main():
    parser = argparse.ArgumentParser(description="Shows Termaveg on a virtual display and writes a screenshot.")
    parser.add_argument("command", choices=["screenshot"])
    parser.add_argument("app_dir", help="the folder of the program, its db.abs and help file")
    parser.add_argument("png", help="where the screenshot goes")
    parser.add_argument("--scale", type=float, default=None, help="device pixel ratio (2 for 200 %%)")
    arguments = parser.parse_args()
    scale = arguments.scale or 1
    with VirtualDesktop(int(1280 * scale), int(800 * scale)) as desktop:
        program = Program(desktop, arguments.app_dir, scale=arguments.scale).start()
        try:
            state = program.state()
            time.sleep(0.5)  # the last paint after the article
            desktop.screenshot(arguments.png)
            print("The window shows \"%s\": %d terms in the index." %
                  (state["lstTerm"]["text"], state["lstTerm"]["count"]))
        finally:
            program.stop()
    print("Screenshot: %s" % os.path.abspath(arguments.png))


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        print("termaveg_desktop: %s" % failure, file=sys.stderr)
        sys.exit(1)
