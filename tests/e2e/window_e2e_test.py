"""End-to-end tests of the real program: termaveg on a virtual desktop (Xvfb,
openbox, trayer), driven by xdotool with keys and clicks, read back through
its test hook, the clipboard through xclip; screenshots go to the build's
e2e-screenshots folder (CI keeps them).

    python3 window_e2e_test.py BUILD_DIR [unittest arguments, e.g. Search]

The tests use a small dictionary of their own, built with the build's
dicbuild, whose articles hold the cases: terms beginning with "ord" in both
cases, octet in "octets, octet. l'octet", a word at the very end of an
article, main entries and others.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from termaveg_desktop import Failure, Program, VirtualDesktop, wait_until  # noqa: E402

BUILD = None

# id, main, term, article body (after the term's own line).
TERMS = [
    (1, 1, "bit", r"Ar bit a zo un unan. Un niver a vit, ur bit"),
    (2, 0, "c'hoari", r"Le c'hoari bras."),
    (3, 1, "octet", r"octets, octet. l'octet"),
    (4, 1, "ordiner", r"Un ordiner a labour."),
    (5, 0, "Ordrenn", r"Un urzh."),
    (6, 1, "skramm", r"Ar skramm a ziskouez."),
]


def write_sources(folder):
    os.makedirs(os.path.join(folder, "articles"), exist_ok=True)
    lines = ["id_term\tmain\tterm\trtf"]
    for number, main, term, body in TERMS:
        name = "articles/%d.rtf" % number
        rtf = ("{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\\f0\\fs20 "
               "{\\b %s}\\par %s\\par}" % (term, body))
        with open(os.path.join(folder, name), "w", encoding="cp1252") as article:
            article.write(rtf)
        lines.append("%d\t%d\t%s\t%s" % (number, main, term, name))
    with open(os.path.join(folder, "terms.tsv"), "w", encoding="cp1252") as terms:
        terms.write("\n".join(lines) + "\n")


class DesktopTest(unittest.TestCase):
    """A virtual desktop for the class, a dictionary of the tests' own, and
    programs started from copies of the build's app/ folder."""

    screen = (1280, 800)

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="termaveg-e2e-")
        write_sources(os.path.join(cls.work, "src"))
        cls.app = os.path.join(cls.work, "app")
        os.makedirs(cls.app)
        for name in ("termaveg", "termaveg.chm"):
            source = os.path.join(BUILD, "app", name)
            if os.path.exists(source):
                shutil.copy2(source, cls.app)
        built = subprocess.run([os.path.join(BUILD, "tools", "dicbuild"), os.path.join(cls.work, "src"),
                                os.path.join(cls.app, "db.abs"), "--no-progress"], capture_output=True, text=True)
        if built.returncode != 0:
            raise Failure("dicbuild: " + built.stdout + built.stderr)
        # A fake desktop handler: records what the program asks it to open.
        cls.bin = os.path.join(cls.work, "bin")
        os.makedirs(cls.bin)
        cls.opened = os.path.join(cls.work, "opened.txt")
        with open(os.path.join(cls.bin, "xdg-open"), "w") as handler:
            handler.write("#!/bin/sh\necho \"$1\" >> '%s'\n" % cls.opened)
        os.chmod(os.path.join(cls.bin, "xdg-open"), 0o755)
        cls.desktop = VirtualDesktop(*cls.screen).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.desktop.__exit__(None, None, None)
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.programs = []

    def tearDown(self):
        for program in self.programs:
            program.stop()

    def start(self, database=None, help_file=True, wait_for_article=True, folder=None, scale=None):
        env = {"PATH": self.bin + os.pathsep + os.environ.get("PATH", "")}
        program = Program(self.desktop, self.app, folder=folder, database=database, help_file=help_file,
                          scale=scale, env=env)
        self.programs.append(program)
        return program.start(wait_for_article)

    def screenshot(self, name):
        folder = os.path.join(BUILD, "e2e-screenshots")
        return self.desktop.screenshot(os.path.join(folder, name + ".png"))

    def focus(self, program):
        window = program.window_id()
        self.desktop.xdotool("windowactivate", "--sync", window)
        self.desktop.xdotool("windowfocus", "--sync", window)
        return window

    def key(self, *keys):
        self.desktop.xdotool("key", "--delay", "30", *keys)

    def type_text(self, text):
        self.desktop.xdotool("type", "--delay", "40", text)

    def click(self, x, y, button=1, repeat=1):
        # (--sync would wait for a motion that never comes when the pointer
        # is already there; the server takes the move before the click.)
        self.desktop.xdotool("mousemove", x, y)
        self.desktop.xdotool("click", "--repeat", repeat, "--delay", "60", button)

    def click_widget(self, rect, button=1, dx=None, dy=None):
        x, y, w, h = rect
        self.click(x + (w // 2 if dx is None else dx), y + (h // 2 if dy is None else dy), button)


class IndexAndArticle(DesktopTest):
    def test_index_keys_bullet_and_clicks(self):
        program = self.start()
        state = program.state()
        self.assertEqual(state["lstTerm"]["count"], len(TERMS))
        self.assertEqual(state["lstTerm"]["text"], "bit")
        self.assertTrue(state["lstTerm"]["main"], "bit is a main entry: the bullet")
        self.assertIn("Ar bit a zo", state["article"]["text"])
        self.assertEqual(state["applicationTitle"], "Dictionnaire de l'informatique\r\nTermaveg")
        self.screenshot("index-100")

        self.focus(program)
        lst = state["lstTerm"]["rect"]
        self.click_widget(lst, dy=5)  # the first item
        self.type_text("ord")
        state = program.wait_for(lambda s: s["lstTerm"]["text"] == "ordiner", what="ordiner selected")
        state = program.wait_for(lambda s: "ordiner a labour" in s["article"]["text"], what="its article")
        beeps = state["lstTerm"]["beeps"]
        self.type_text("x")
        state = program.wait_for(lambda s: s["lstTerm"]["beeps"] == beeps + 1, what="the beep")
        self.assertEqual(state["lstTerm"]["text"], "ordiner", "a key that matches nothing keeps the selection")
        self.screenshot("index-ord")

        # Below the last item: no selection change, the article stays.
        self.click(lst[0] + lst[2] // 2, lst[1] + lst[3] - 4)
        time.sleep(0.5)
        state = program.state()
        self.assertEqual(state["lstTerm"]["text"], "ordiner")
        self.assertIn("ordiner a labour", state["article"]["text"])

        # A click on another item loads its article.
        item = program.ask("item lstTerm 5")
        self.click(item["x"], item["y"])
        program.wait_for(lambda s: "skramm a ziskouez" in s["article"]["text"], what="skramm's article")


class Search(DesktopTest):
    def search(self, program, text):
        state = program.state()
        self.click_widget(state["txtToken"]["rect"])
        self.key("ctrl+a", "BackSpace")
        if text:
            self.type_text(text)
        self.key("Return")

    def test_search_messages_and_highlighting(self):
        program = self.start()
        self.focus(program)
        self.key("ctrl+r")
        state = program.wait_for(lambda s: s["page"] == 1, what="the search page")

        self.search(program, "octet")
        state = program.wait_for(lambda s: s["lstTermR"]["count"] > 0 and s["article"]["marked"],
                                 what="octet found and marked")
        self.assertEqual(state["lstTermR"]["text"], "octet")
        text = state["article"]["text"]
        body = text.index("octets, octet. l'octet")
        # octet after the comma and after the apostrophe; not octets, not the title's.
        self.assertIn([body + 8, 5], state["article"]["marked"])
        self.assertIn([body + 17, 5], state["article"]["marked"])
        self.assertNotIn([body, 5], state["article"]["marked"])
        self.screenshot("search-octet")

        self.search(program, "bit")
        state = program.wait_for(lambda s: s["lstTermR"]["text"] == "bit" and s["article"]["marked"],
                                 what="bit found")
        text = state["article"]["text"].rstrip("\r\n")
        last = state["article"]["marked"][-1]
        self.assertEqual(last[0] + last[1], len(text), "the word at the very end is marked")

        self.search(program, "daou c'hant")
        state = program.wait_for(lambda s: s["status"]["color"] == "#ff0000", what="the red message")
        self.assertIn("aucun espace", state["status"]["text"])
        self.assertEqual(state["lstTermR"]["text"], "bit", "the result list stays as it was")

        self.search(program, "")
        state = program.wait_for(lambda s: s["status"]["text"].startswith('""'), what="the empty search")

    def test_ctrl_r_from_the_index_the_article_and_the_search_page(self):
        program = self.start()
        self.focus(program)
        state = program.state()
        index_tab = state["tabRects"][0]

        def index_list():
            self.click_widget(state["lstTerm"]["rect"], dy=5)

        def article():
            self.click_widget(state["article"]["rect"])

        def search_edit():
            self.key("ctrl+r")
            program.wait_for(lambda s: s["page"] == 1, what="the search page")
            self.click_widget(program.state()["txtToken"]["rect"])
            self.key("ctrl+a", "BackSpace")
            self.type_text("oct")

        for focus, place in (("lstTerm", index_list), ("re", article), ("txtToken", search_edit)):
            self.click_widget(index_tab)
            program.wait_for(lambda s: s["page"] == 0, what="the index page")
            place()
            program.wait_for(lambda s: s["focus"] == focus, what="the focus in " + focus)
            self.key("ctrl+r")
            after = program.wait_for(lambda s: s["page"] == 1, what="the search page from " + focus)
            if focus == "txtToken":
                # Already there: the shortcut changes nothing of what is typed.
                time.sleep(0.3)
                after = program.state()
                self.assertEqual(after["page"], 1)
                self.assertEqual(after["txtToken"]["text"], "oct")

    def test_double_click_and_context_menu_on_words_and_blanks(self):
        program = self.start()
        self.focus(program)
        state = program.state()
        text = state["article"]["text"]
        word = program.ask("char %d" % (text.index("bit a zo") + 1))
        blank = program.ask("char %d" % (text.index(" a zo")))

        before = state["txtToken"]["text"]
        self.click(blank["x"], blank["y"], repeat=2)
        time.sleep(0.6)
        self.assertEqual(program.state()["txtToken"]["text"], before, "a blank starts nothing")

        self.click(word["x"], word["y"], button=3)
        state = program.wait_for(lambda s: s["popRe"]["visible"], what="the context menu")
        visible = [item["text"] for item in state["popRe"]["items"] if item["visible"]]
        self.assertTrue(visible and all("bit" in caption for caption in visible), visible)
        self.screenshot("context-menu-word")
        self.key("Escape")
        program.wait_for(lambda s: not s["popRe"]["visible"], what="the menu closed")
        self.click(blank["x"], blank["y"], button=3)
        time.sleep(0.6)
        state = program.state()
        self.assertFalse([i for i in state["popRe"]["items"] if i["visible"] and "bit" in i["text"]])
        self.key("Escape")

        self.click(word["x"], word["y"], repeat=2)
        state = program.wait_for(lambda s: s["txtToken"]["text"] == "bit" and s["page"] == 1,
                                 what="the search from the article")


class TrayAndActions(DesktopTest):
    def tray_double_click(self, program):
        rect = program.state()["tray"]["rect"]
        self.click(rect[0] + rect[2] // 2, rect[1] + rect[3] // 2, repeat=2)

    def test_tray_clipboard_help_and_quit(self):
        program = self.start()
        self.focus(program)
        state = program.state()
        self.assertTrue(state["tray"]["active"] and state["tray"]["available"], state["tray"])

        self.key("alt+F4")
        program.wait_for(lambda s: not s["visible"], what="hidden to the tray")
        self.assertIsNone(program.process.poll(), "the process goes on")
        self.tray_double_click(program)
        program.wait_for(lambda s: s["visible"], what="shown again from the tray")
        self.tray_double_click(program)
        program.wait_for(lambda s: not s["visible"], what="hidden again by the tray")

        self.desktop.set_clipboard("Octet")
        self.tray_double_click(program)
        state = program.wait_for(lambda s: s["visible"] and s["lstTermR"]["text"] == "octet",
                                 what="the clipboard search")
        self.assertEqual(state["page"], 1)
        self.key("alt+F4")
        program.wait_for(lambda s: not s["visible"], what="hidden")
        self.desktop.set_clipboard("daou ger")
        self.tray_double_click(program)
        state = program.wait_for(lambda s: s["visible"] and s["status"]["color"] == "#ff0000",
                                 what="the message about blanks")

        self.focus(program)
        self.key("F1")
        def opened():
            with open(self.opened) as record:
                return "termaveg.chm" in record.read()
        wait_until(opened, what="the help file opened by the desktop")

        self.focus(program)
        self.key("ctrl+q")
        state = program.wait_for(lambda s: s["modal"] and s["modal"].get("buttons"), what="the quit question")
        self.assertIn("&Oui", state["modal"]["buttons"])
        self.screenshot("quit-question")
        self.key("alt+o")
        self.assertEqual(program.wait_end(), 0)

    def test_help_file_missing(self):
        program = self.start(help_file=False)
        self.focus(program)
        self.key("F1")
        state = program.wait_for(lambda s: s["modal"] and s["modal"].get("text"), what="the warning")
        self.assertIn('"%s"' % os.path.join(program.folder, "termaveg.chm"), state["modal"]["text"])
        self.key("Return")


class Instances(DesktopTest):
    def test_second_instance_visible_minimised_hidden(self):
        program = self.start()
        self.focus(program)
        second = program.run_second()
        self.assertEqual(second.returncode, 0)
        state = program.wait_for(lambda s: s["visible"] and s["active"], what="the first in front")

        self.desktop.xdotool("windowminimize", "--sync", program.window_id())
        program.wait_for(lambda s: s["minimized"], what="minimised")
        self.assertEqual(program.run_second().returncode, 0)
        program.wait_for(lambda s: not s["minimized"] and s["visible"], what="restored by the second")

        self.focus(program)
        self.key("alt+F4")
        program.wait_for(lambda s: not s["visible"], what="hidden")
        self.assertEqual(program.run_second().returncode, 0)
        time.sleep(1.0)
        self.assertFalse(program.state()["visible"], "nothing is brought forward from the tray")


class StartAndPlacement(DesktopTest):
    def failing_start(self, database, expected):
        folder = tempfile.mkdtemp(dir=self.work)
        if database is not None:
            with open(os.path.join(folder, "db.abs.source"), "wb") as f:
                f.write(database)
        program = self.start(database=os.path.join(folder, "db.abs.source") if database is not None else "",
                             wait_for_article=False)
        state = program.wait_for(lambda s: s.get("modal") and s["modal"].get("text"), what="the failure message")
        path = os.path.join(program.folder, "db.abs")
        # (the box shows each line break as one)
        self.assertIn('\n    "%s"\n' % path, state["modal"]["text"])
        self.assertIn(expected, state["modal"]["text"])
        self.screenshot("start-" + expected.split()[-1].strip("."))
        self.desktop.xdotool("key", "Return")
        self.assertEqual(program.wait_end(), 0)

    def test_missing_and_defective_database(self):
        self.failing_start(None, "des données du dictionnaire est manquant.")
        self.failing_start(b"not a database\n" * 100, "des données du dictionnaire est défectueux.")

    def test_empty_term_table(self):
        source = os.path.join(self.work, "empty")
        os.makedirs(source)
        with open(os.path.join(source, "terms.tsv"), "w") as terms:
            terms.write("id_term\tmain\tterm\trtf\n")
        built = subprocess.run([os.path.join(BUILD, "tools", "dicbuild"), source, os.path.join(source, "db.abs"),
                                "--no-progress"], capture_output=True, text=True)
        self.assertEqual(built.returncode, 0, built.stdout + built.stderr)
        program = self.start(database=os.path.join(source, "db.abs"), wait_for_article=False)
        state = program.wait_for(lambda s: s.get("shown"), what="the window")
        self.assertEqual(state["lstTerm"]["count"], 0)
        self.assertEqual(state["article"]["text"], "")
        self.assertIsNone(state["modal"])
        # The index loaded (with nothing in it): the splash pauses its 2000 ms.
        # Only a lower bound: a loaded machine can make it longer.
        self.assertGreaterEqual(state["lastSplashMs"], 2000)

    def test_placement_restored_after_a_restart(self):
        folder = tempfile.mkdtemp(dir=self.work)
        program = self.start(folder=folder)
        window = self.focus(program)
        before = program.state()["geometry"]
        self.desktop.xdotool("windowsize", "--sync", window, 820, 560)
        self.desktop.xdotool("windowmove", "--sync", window, 60, 40)
        # The size and the place arrive as separate events: wait for both.
        placed = program.wait_for(lambda s: s["geometry"][2] == 820 and s["geometry"][:2] != before[:2],
                                  what="the new size and place")
        self.key("ctrl+q")
        program.wait_for(lambda s: s["modal"], what="the quit question")
        self.key("alt+o")
        self.assertEqual(program.wait_end(), 0)
        self.assertTrue(os.path.exists(os.path.join(folder, "ini.ini")))

        again = self.start(folder=folder)
        state = again.state()
        self.assertEqual(state["geometry"], placed["geometry"])
        self.assertEqual(state["frame"], placed["frame"])


class Scale200(DesktopTest):
    screen = (2560, 1600)

    def test_window_at_200_percent(self):
        program = self.start(scale=2)
        state = program.state()
        self.assertEqual(state["devicePixelRatio"], 2)
        self.screenshot("index-200")


if __name__ == "__main__":
    BUILD = os.path.abspath(sys.argv.pop(1))
    unittest.main()
