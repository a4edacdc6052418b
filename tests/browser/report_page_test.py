#!/usr/bin/env python3
"""report.html in a real browser: quillwork runs over the bundled samples and
over a folder whose shaders fail in every way (written by report_fixture),
compiling with the stand-in DXC, and headless Chromium opens each report.
The page must render without a script error and show what results.tsv says:
every row, the failure groups with their counts and shaders, links to the
files the run wrote, sorting and filtering; names that look like markup stay
text.

Exits with 77 (ctest's skip) when Chromium is not installed."""

import argparse
import codecs
import os
import shutil
import subprocess
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chromium  # noqa: E402

SKIP = 77
ARGS = None

# The page decodes a name's bytes as UTF-8 and shows each byte that is not
# part of a UTF-8 sequence as the Latin-1 character of that byte.
codecs.register_error("page", lambda e: ("".join(chr(b) for b in e.object[e.start:e.end]), e.end))


def page_text(raw):
    return raw.decode("utf-8", "page")


def read_results(out):
    """results.tsv as rows of byte fields, header left out."""
    with open(os.path.join(out, "results.tsv"), "rb") as f:
        lines = f.read().split(b"\n")
    assert lines[0].startswith(b"name\tkind\tstage"), lines[0]
    return [line.split(b"\t") for line in lines[1:] if line]


def expected_groups(rows):
    """(count, key, member names) as the page lists them."""
    groups = {}
    for row in rows:
        if row[2] != b"ok":
            groups.setdefault(page_text(row[2] + b": " + row[10]), []).append(page_text(row[0]))
    by_key = sorted(((len(m), k, m) for k, m in groups.items()), key=lambda g: g[1], reverse=True)
    return sorted(by_key, key=lambda g: -g[0])


def run_quillwork(folder, out, *options):
    shutil.rmtree(out, ignore_errors=True)
    # No compile cache: the user's own stays untouched, and the compile times
    # the page shows are those of compiles.
    result = subprocess.run([ARGS.quillwork, "run", folder, "--out", out, "--dxc", ARGS.standin, "--jobs", "2",
                             "--no-cache"] + list(options), capture_output=True)
    assert result.returncode == 0, result.stderr.decode(errors="replace")


def url(out):
    return "file://" + urllib.parse.quote(os.path.join(out, "report.html"))


def written_files(out):
    """Every per-shader file under the output folder, relative to it."""
    found = set()
    for folder in ("hlsl", "dxil", "spirv", "failed", "asm"):
        base = os.path.join(os.fsencode(out), folder.encode())
        if os.path.isdir(base):
            found.update(folder.encode() + b"/" + name for name in os.listdir(base))
    return found


VISIBLE_NAMES = "[...document.querySelectorAll('#shaders tbody tr:not(.spacer)')].map(tr => tr.cells[0].textContent)"
TABLE_LINKS = "[...document.querySelectorAll('#shaders tbody a')].map(a => a.getAttribute('href'))"
ROW_COUNT = "Number(document.querySelector('#shaders .scroller').dataset.rows)"
STATUS = "document.getElementById('shader-count').textContent"
GROUPS = ("[...document.querySelectorAll('#failures details.group')].map(d => "
          "[d.querySelector('.count').textContent, d.querySelector('.key').textContent])")


def click_header(page, title):
    page.evaluate("[...document.querySelectorAll('#shaders th button')].find(b => b.textContent === %r).click()"
                  % title)


class ReportPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work = ARGS.work
        os.makedirs(work, exist_ok=True)
        cls.samples_out = os.path.join(work, "samples-out")
        run_quillwork(ARGS.samples, cls.samples_out, "--hlsl")
        failing = os.path.join(work, "failing")
        shutil.rmtree(failing, ignore_errors=True)
        subprocess.run([ARGS.fixture, failing], check=True)
        cls.failing_out = os.path.join(work, "failing-out")
        run_quillwork(failing, cls.failing_out)
        empty = os.path.join(work, "empty")
        os.makedirs(empty, exist_ok=True)
        cls.empty_out = os.path.join(work, "empty-out")
        run_quillwork(empty, cls.empty_out, "--no-dxil", "--no-spirv")
        cls.browser = chromium.Chromium().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.browser.__exit__(None, None, None)

    def open(self, out):
        page = self.browser.open(url(out))
        page.wait_for("document.documentElement.dataset.renderedMs")
        return page

    def assertNoScriptErrors(self, page):
        self.assertEqual(page.errors, [])

    def test_samples_report_shows_every_row_and_sorts_by_a_clicked_header(self):
        page = self.open(self.samples_out)
        rows = read_results(self.samples_out)
        self.assertEqual(len(rows), 38)
        self.assertEqual(page.evaluate(ROW_COUNT), len(rows))
        self.assertEqual(page.evaluate(STATUS), "38 shaders")
        self.assertEqual(page.evaluate(GROUPS), [])
        names = [page_text(r[0]) for r in rows]
        self.assertEqual(page.evaluate(VISIBLE_NAMES), names[:len(page.evaluate(VISIBLE_NAMES))])

        # Sizes sort largest first, ties in name order; a second click turns it round.
        by_dxil = [page_text(r[0]) for r in sorted(rows, key=lambda r: (-int(r[4]), r[0]))]
        click_header(page, "DXIL")
        visible = page.evaluate(VISIBLE_NAMES)
        self.assertGreater(len(visible), 10)
        self.assertEqual(visible, by_dxil[:len(visible)])
        self.assertEqual(page.evaluate("document.querySelector('#shaders th[aria-sort]').textContent"), "DXIL")
        click_header(page, "DXIL")
        ascending = [page_text(r[0]) for r in sorted(rows, key=lambda r: (int(r[4]), r[0]))]
        self.assertEqual(page.evaluate(VISIBLE_NAMES), ascending[:len(visible)])
        click_header(page, "name")
        click_header(page, "name")
        self.assertEqual(page.evaluate(VISIBLE_NAMES), sorted(names, reverse=True)[:len(visible)])
        self.assertNoScriptErrors(page)

    def test_failures_are_grouped_by_message_most_frequent_first(self):
        page = self.open(self.failing_out)
        rows = read_results(self.failing_out)
        self.assertEqual(page.evaluate(ROW_COUNT), len(rows))
        expected = expected_groups(rows)
        shown = page.evaluate(GROUPS)
        self.assertEqual(shown, [[str(count), key] for count, key, _ in expected])
        # The fixture's most frequent failure: five DXIL compiles.
        self.assertEqual(shown[0], ["5", "dxil: standin.hlsl:3:1: error: standin error"])

        # Opening a group lists its shaders with links to their files.
        page.evaluate("document.querySelector('#failures details.group summary').click()")
        members = page.evaluate("[...document.querySelectorAll('#failures details.group')[0]"
                                ".querySelectorAll('li .name')].map(n => n.textContent)")
        self.assertEqual(members, expected[0][2])
        links = page.evaluate("[...document.querySelectorAll('#failures details.group')[0]"
                              ".querySelectorAll('li a')].map(a => a.getAttribute('href'))")
        self.assertIn("failed/fx_water_dxil_fail.dxil.txt", links)
        for link in links:
            self.assertTrue(os.path.isfile(os.path.join(os.fsencode(self.failing_out),
                                                        urllib.parse.unquote_to_bytes(link))), link)
        self.assertNoScriptErrors(page)

    def test_table_links_every_file_the_run_wrote_and_nothing_else(self):
        page = self.open(self.failing_out)
        rows = read_results(self.failing_out)
        self.assertEqual(len(page.evaluate(VISIBLE_NAMES)), len(rows))
        linked = {urllib.parse.unquote_to_bytes(link) for link in page.evaluate(TABLE_LINKS)}
        self.assertEqual(linked, written_files(self.failing_out))
        self.assertNoScriptErrors(page)

    def test_hostile_names_stay_text(self):
        page = self.open(self.failing_out)
        rows = read_results(self.failing_out)
        names = [page_text(r[0]) for r in rows]
        self.assertEqual(page.evaluate(VISIBLE_NAMES), names)
        self.assertIn("latin1_caf\u00e9", names)
        self.assertIn("<script>window.injected=1<!--", names)
        self.assertEqual(page.evaluate("typeof window.injected"), "undefined")
        self.assertEqual(page.evaluate("document.querySelectorAll('img').length"), 0)
        self.assertEqual(page.evaluate("document.querySelectorAll('svg').length"),
                         page.evaluate("document.querySelectorAll('.chart > svg').length"))
        self.assertEqual(page.evaluate("document.scripts.length"), 2)
        self.assertTrue(page.evaluate("document.title").startswith("quillwork run report: "))
        self.assertNoScriptErrors(page)

    def test_empty_run(self):
        page = self.open(self.empty_out)
        self.assertEqual(page.evaluate(ROW_COUNT), 0)
        self.assertEqual(page.evaluate(STATUS), "0 shaders")
        self.assertEqual(page.evaluate(GROUPS), [])
        self.assertEqual(page.evaluate("document.querySelector('#charts p').textContent"), "No shader was translated.")
        self.assertNoScriptErrors(page)

    def test_filter_by_name(self):
        page = self.open(self.failing_out)
        page.evaluate("const f = document.querySelector('#shaders input');"
                      "f.value = 'CAF'; f.dispatchEvent(new Event('input'))")
        page.wait_for(ROW_COUNT + " === 2")
        self.assertEqual(page.evaluate(VISIBLE_NAMES), ["latin1_caf\u00e9", "utf8_caf\u00e9 \u2713"])
        rows = read_results(self.failing_out)
        self.assertEqual(page.evaluate(STATUS), "2 of %d shaders" % len(rows))
        self.assertNoScriptErrors(page)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for option in ("--quillwork", "--fixture", "--standin", "--samples", "--work"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.work = os.path.abspath(ARGS.work)
    if not chromium.find_chromium():
        print("SKIP: no Chromium at %s (install Debian's chromium package, or set QW_CHROMIUM)"
              % chromium.DEFAULT_EXECUTABLE)
        return SKIP
    program = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
