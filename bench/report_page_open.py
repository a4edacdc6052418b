#!/usr/bin/env python3
"""How fast report.html opens for a run of 100,000 shaders: report_page_bench
writes the page of its synthetic run, then headless Chromium opens it in a
fresh tab several times. For each opening it takes the page's own time from
navigation start to the first frame laid out with everything in it
(data-rendered-ms, from performance.now()), the time from asking for the
page to seeing that mark and the CPU time Chromium spent meanwhile (which a
busy machine does not stretch as it stretches the wall times); then the time the page takes to sort all rows by a
clicked header and to filter them by name. Prints the medians beside the
target: open in a few seconds.

    bench/report_page_open.py <build>/bench/report_page_bench [--repeats 5]
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "browser"))
import chromium  # noqa: E402

TARGET_SECONDS = 3.0

SORT = """(() => {
  const button = [...document.querySelectorAll('#shaders th button')].find(b => b.textContent === 'DXIL ms');
  const start = performance.now();
  button.click();
  return performance.now() - start;
})()"""

FILTER = """new Promise(resolve => {
  const input = document.querySelector('#shaders input');
  const scroller = document.querySelector('#shaders .scroller');
  const start = performance.now();
  input.value = 'variant7';
  input.dispatchEvent(new Event('input'));
  (function wait() {
    if (scroller.dataset.rows !== '100000') resolve(performance.now() - start);
    else setTimeout(wait, 1);
  })();
})"""


def cpu_seconds(browser):
    """CPU seconds used so far by all of Chromium's processes: unlike the
    wall times, this hardly changes with what else the machine runs."""
    return sum(p["cpuTime"] for p in browser.send("SystemInfo.getProcessInfo")["processInfo"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bench", help="the report_page_bench program")
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    if not chromium.find_chromium():
        print("no Chromium at %s: install Debian's chromium package" % chromium.DEFAULT_EXECUTABLE)
        return 1
    with tempfile.TemporaryDirectory(prefix="qw-report-page-") as folder:
        subprocess.run([args.bench, "--write-page=" + folder], check=True)
        page_path = os.path.join(folder, "report.html")
        size = os.path.getsize(page_path)
        url = "file://" + urllib.parse.quote(page_path)
        rendered, waited, cpu, sorts, filters = [], [], [], [], []
        with chromium.Chromium() as browser:
            for _ in range(args.repeats):
                start = time.monotonic()
                start_cpu = cpu_seconds(browser)
                page = browser.open(url)
                mark = page.wait_for("document.documentElement.dataset.renderedMs", timeout=120)
                waited.append(time.monotonic() - start)
                cpu.append(cpu_seconds(browser) - start_cpu)
                rendered.append(float(mark) / 1000)
                rows = page.evaluate("document.querySelector('#shaders .scroller').dataset.rows")
                if rows != "100000" or page.errors:
                    print("page broken: %s rows, errors %s" % (rows, page.errors))
                    return 1
                sorts.append(page.evaluate(SORT) / 1000)
                filters.append(page.evaluate(FILTER) / 1000)
                page.send("Page.close")
    median = statistics.median
    print("report.html of 100,000 shaders, %.1f MB, %d openings in headless Chromium (medians):" %
          (size / 1e6, args.repeats))
    print("  navigation start to first full frame (page's own clock): %.2f s" % median(rendered))
    print("  new tab and page load to first full frame:               %.2f s" % median(waited))
    print("  CPU time of all Chromium processes for that opening:    %.2f s" % median(cpu))
    print("  sort all rows by a clicked header:                       %.3f s" % median(sorts))
    print("  filter all rows by name (with its 150 ms typing pause):  %.3f s" % median(filters))
    verdict = "MET" if median(waited) < TARGET_SECONDS else "MISSED"
    print("target: open in under %.1f s (wall): %s; machine load average %.1f on %d cores" %
          (TARGET_SECONDS, verdict, os.getloadavg()[0], os.cpu_count()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
