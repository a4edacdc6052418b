#!/usr/bin/env python3
"""report.html in a real browser: quillwork runs over the bundled samples
(into a fresh compile cache, then again from it), over a folder whose
shaders fail in every way (written by report_fixture), and as three shards
merged, the way a Slurm array job runs them, compiling with the stand-in DXC;
headless Chromium opens each report in a window 1280 pixels wide. The page
must render without a script error and show what results.tsv says: every
row, the failure groups with their counts and shaders, links to the files
the run wrote, sorting and filtering; the cache's hits and misses, and no
compile time that is a cache read; the command as it was typed (a merge's,
and each shard's); a table that fits the window; names that look like markup
stay text; a run stopped with Ctrl-C says how far it came.

Exits with 77 (ctest's skip) when Chromium is not installed."""

import argparse
import codecs
import os
import shutil
import signal
import subprocess
import sys
import time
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


def quillwork(*args):
    """Runs quillwork, which must succeed; its standard output."""
    result = subprocess.run([ARGS.quillwork] + list(args), capture_output=True)
    assert result.returncode == 0, result.stderr.decode(errors="replace")
    return result.stdout.decode(errors="replace")


def run_quillwork(folder, out, *options, cache=None):
    """A run with the stand-in; without a cache folder of the test's own, no
    cache, so the user's stays untouched. The words it was given."""
    shutil.rmtree(out, ignore_errors=True)
    cached = ["--cache", cache] if cache else ["--no-cache"]
    words = ["run", folder, "--out", out, "--dxc", ARGS.standin, "--jobs", "2"] + cached + list(options)
    return [ARGS.quillwork] + words, quillwork(*words)


def stopped_run(folder, out, work):
    """A run with slow compiles, stopped with Ctrl-C once a few have started;
    its exit code."""
    shutil.rmtree(out, ignore_errors=True)
    journal = os.path.join(work, "stopped-journal")
    if os.path.exists(journal):
        os.remove(journal)
    env = dict(os.environ, QW_STANDIN_COMPILE_MS="100", QW_STANDIN_JOURNAL=journal)
    run = subprocess.Popen([ARGS.quillwork, "run", folder, "--out", out, "--dxc", ARGS.standin, "--jobs", "2",
                            "--no-cache"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    def compiles_started():
        if not os.path.exists(journal):
            return 0
        with open(journal, "rb") as f:
            return f.read().count(b"\n")
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and run.poll() is None and compiles_started() < 4:
        time.sleep(0.01)
    run.send_signal(signal.SIGINT)
    return run.wait()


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


CACHE_COUNTS = ("[...document.querySelectorAll('#cache-counts tbody tr')].map(tr => "
                "[...tr.cells].map(td => td.textContent))")
CHARTS = ("[...document.querySelectorAll('#charts .chart')].map(c => [c.querySelector('h3').textContent, "
          "Number(c.dataset.shown), Number(c.dataset.cached), c.querySelectorAll('svg').length])")
TIME_CELLS = ("[...document.querySelectorAll('#shaders tbody tr:not(.spacer)')].map(tr => "
              "[tr.cells[8], tr.cells[9]].map(td => td.querySelector('.tag.cache') !== null))")
# What does not fit at the window's width: the table wider than its box, the
# page wider than the window, and any cell of numbers or links, or header,
# cut off by its column (names and messages shorten with an ellipsis and
# show whole as their title).
CUT = """(() => {
  const cut = [];
  const scroller = document.querySelector('#shaders .scroller');
  const table = scroller.querySelector('table');
  if (table.scrollWidth > scroller.clientWidth) cut.push('table ' + table.scrollWidth + ' > ' + scroller.clientWidth);
  const page = document.documentElement;
  if (page.scrollWidth > page.clientWidth) cut.push('page ' + page.scrollWidth + ' > ' + page.clientWidth);
  const kept = [3, 4, 5, 6, 7, 8, 9, 12];
  for (const tr of table.querySelectorAll('tbody tr:not(.spacer)'))
    for (const i of kept) if (tr.cells[i].scrollWidth > tr.cells[i].clientWidth) cut.push(tr.cells[0].textContent + ' column ' + i);
  for (const b of table.querySelectorAll('th button')) if (b.scrollWidth > b.clientWidth) cut.push('header ' + b.textContent);
  const last = table.querySelector('thead th:last-child').getBoundingClientRect();
  if (last.right > scroller.getBoundingClientRect().right) cut.push('last column beyond the box');
  return cut;
})()"""


def shell_line(words):
    """The page's quoting of a command: plain words as they are."""
    return " ".join(w if all(c.isalnum() or c in "_./:=@%+-" for c in w) else "'" + w.replace("'", "'\\''") + "'"
                    for w in words)


def click_header(page, title):
    page.evaluate("[...document.querySelectorAll('#shaders th button')].find(b => b.textContent === %r).click()"
                  % title)


class ReportPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work = ARGS.work
        os.makedirs(work, exist_ok=True)
        cls.samples_out = os.path.join(work, "samples-out")
        cache = os.path.join(work, "cache")
        shutil.rmtree(cache, ignore_errors=True)
        cls.cold_out = os.path.join(work, "cold-out")
        cls.cold_command, cls.cold_stdout = run_quillwork(ARGS.samples, cls.cold_out, cache=cache)
        cls.samples_command, _ = run_quillwork(ARGS.samples, cls.samples_out, "--hlsl", cache=cache)
        # Three shards into one shared cache, as the README's Slurm array
        # job runs them, then merged.
        shards_cache = os.path.join(work, "shards-cache")
        shutil.rmtree(shards_cache, ignore_errors=True)
        cls.shard_commands = []
        for k in range(1, 4):
            command, _ = run_quillwork(ARGS.samples, os.path.join(work, "shard-%d" % k), "--shard", "%d/3" % k,
                                       cache=shards_cache)
            cls.shard_commands.append(command)
        cls.merged_out = os.path.join(work, "merged-out")
        shutil.rmtree(cls.merged_out, ignore_errors=True)
        cls.merge_command = [ARGS.quillwork, "merge"] + [os.path.join(work, "shard-%d" % k) for k in range(1, 4)] + \
            ["--out", cls.merged_out]
        cls.merge_stdout = quillwork(*cls.merge_command[1:])
        failing = os.path.join(work, "failing")
        shutil.rmtree(failing, ignore_errors=True)
        subprocess.run([ARGS.fixture, failing], check=True)
        cls.failing_out = os.path.join(work, "failing-out")
        run_quillwork(failing, cls.failing_out)
        empty = os.path.join(work, "empty")
        os.makedirs(empty, exist_ok=True)
        cls.empty_out = os.path.join(work, "empty-out")
        run_quillwork(empty, cls.empty_out, "--no-dxil", "--no-spirv")
        cls.stopped_out = os.path.join(work, "stopped-out")
        cls.stopped_exit = stopped_run(ARGS.samples, cls.stopped_out, work)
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

    def test_cold_run_counts_misses_and_its_compile_times(self):
        page = self.open(self.cold_out)
        self.assertEqual(page.evaluate(CACHE_COUNTS), [["DXIL", "0", "38"], ["SPIR-V", "0", "38"]])
        self.assertIn("Compile cache: DXIL 0 hits, 38 misses; SPIR-V 0 hits, 38 misses", self.cold_stdout)
        charts = {c[0]: c[1:] for c in page.evaluate(CHARTS)}
        self.assertEqual(charts["DXIL compile time (ms)"], [38, 0, 1])
        self.assertEqual(charts["SPIR-V compile time (ms)"], [38, 0, 1])
        self.assertFalse(any(any(row) for row in page.evaluate(TIME_CELLS)))
        self.assertNoScriptErrors(page)

    # The second run finds every answer in the cache: its times are
    # readings, and no heading calls them compile times.
    def test_warm_run_shows_its_hits_and_no_compile_time_over_cache_reads(self):
        page = self.open(self.samples_out)
        self.assertEqual(page.evaluate(CACHE_COUNTS), [["DXIL", "38", "0"], ["SPIR-V", "38", "0"]])
        charts = page.evaluate(CHARTS)
        headings = [c[0] for c in charts]
        self.assertFalse([h for h in headings if "compile time" in h], headings)
        compiles = {c[0]: c[1:] for c in charts}
        self.assertEqual(compiles["DXIL compiles"], [0, 38, 0])
        self.assertEqual(compiles["SPIR-V compiles"], [0, 38, 0])
        self.assertIn("None compiled: all 38 answers came from the compile cache",
                      page.evaluate("document.querySelector('#charts .chart p.cached').textContent"))
        cells = page.evaluate(TIME_CELLS)
        self.assertGreater(len(cells), 10)
        self.assertTrue(all(all(row) for row in cells), cells)
        self.assertEqual(page.evaluate("[...document.querySelectorAll('#step-totals tbody tr')].map(tr => "
                                       "[tr.cells[1].textContent, tr.cells[3].textContent])"),
                         [["38", ""], ["0", "38"], ["0", "38"]])
        self.assertNoScriptErrors(page)

    def test_command_is_the_one_typed(self):
        for out, command in ((self.samples_out, self.samples_command), (self.cold_out, self.cold_command)):
            page = self.open(out)
            self.assertEqual(page.evaluate("document.getElementById('command').textContent"), shell_line(command))
            self.assertTrue(page.evaluate("document.getElementById('shards').hidden"))
            self.assertNoScriptErrors(page)

    def test_merged_page_shows_the_merge_and_each_shards_command(self):
        page = self.open(self.merged_out)
        self.assertEqual(page.evaluate("document.getElementById('command').textContent"),
                         shell_line(self.merge_command))
        self.assertEqual(page.evaluate("[...document.querySelectorAll('#shards tbody tr')].map(tr => "
                                       "[tr.cells[0].textContent, tr.cells[2].textContent])"),
                         [["%d/3" % (k + 1), shell_line(c)] for k, c in enumerate(self.shard_commands)])
        self.assertIn("(3 shards merged)", page.evaluate("document.getElementById('subtitle').textContent"))
        self.assertEqual(page.evaluate(ROW_COUNT), 38)
        self.assertEqual(page.evaluate(CACHE_COUNTS), [["DXIL", "0", "38"], ["SPIR-V", "0", "38"]])
        self.assertIn("Compile cache: DXIL 0 hits, 38 misses; SPIR-V 0 hits, 38 misses", self.merge_stdout)
        self.assertNoScriptErrors(page)

    def test_nothing_is_cut_off_at_1280_pixels(self):
        self.assertEqual(chromium.Chromium().size[0], 1280)
        for out in (self.samples_out, self.failing_out, self.merged_out):
            page = self.open(out)
            self.assertEqual(page.evaluate("window.innerWidth"), 1280)
            self.assertEqual(page.evaluate(CUT), [], out)
            self.assertNoScriptErrors(page)

    def test_stopped_run_says_how_far_it_came(self):
        self.assertEqual(self.stopped_exit, 130)
        rows = read_results(self.stopped_out)
        self.assertGreater(len(rows), 0)
        self.assertLess(len(rows), 38)
        page = self.open(self.stopped_out)
        self.assertEqual(page.evaluate("document.querySelector('#summary > p.interrupted').textContent"),
                         "Interrupted after %d of 38 containers: the run was stopped, and this page shows the "
                         "shaders it finished." % len(rows))
        self.assertEqual(page.evaluate(ROW_COUNT), len(rows))
        self.assertEqual(page.evaluate("document.querySelectorAll('p.interrupted').length"), 1)
        for out in (self.samples_out, self.merged_out):
            self.assertEqual(self.open(out).evaluate("document.querySelectorAll('p.interrupted').length"), 0)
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
