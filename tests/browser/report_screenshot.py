#!/usr/bin/env python3
"""Takes the README's picture of report.html: quillwork runs over the bundled
samples plus the failing shaders of report_fixture (without its hostile
names), headless Chromium opens the report, opens the most frequent failure
group and saves a PNG of the page down to the first rows of its table.

    report_screenshot.py --quillwork Q --fixture F --dxc DIR --samples S --png OUT [--work W]

--dxc is a real DXC's library folder (then compile times and sizes are real)
or the stand-in's."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chromium  # noqa: E402

WIDTH, HEIGHT = 1440, 2300


def main():
    parser = argparse.ArgumentParser()
    for option in ("--quillwork", "--fixture", "--dxc", "--samples", "--png"):
        parser.add_argument(option, required=True)
    parser.add_argument("--work")
    args = parser.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="qw-report-shot-")
    folder = os.path.join(work, "title")
    out = os.path.join(work, "quillwork-out")
    shutil.rmtree(folder, ignore_errors=True)
    shutil.rmtree(out, ignore_errors=True)
    shutil.copytree(args.samples, folder)
    subprocess.run([args.fixture, folder, "--plain-names"], check=True)
    # Relative folders, as a person would type them; a fresh compile cache,
    # so the page shows the times of real compiles and the user's cache stays
    # untouched.
    cache = os.path.join(work, "cache")
    shutil.rmtree(cache, ignore_errors=True)
    subprocess.run([os.path.abspath(args.quillwork), "run", "title", "--dxc", os.path.abspath(args.dxc),
                    "--out", "quillwork-out", "--hlsl", "--jobs", "2"], cwd=work, check=True,
                   stdout=subprocess.DEVNULL, env=dict(os.environ, QUILLWORK_CACHE=cache))
    with chromium.Chromium(width=WIDTH, height=HEIGHT) as browser:
        page = browser.open("file://" + urllib.parse.quote(os.path.join(out, "report.html")))
        page.wait_for("document.documentElement.dataset.renderedMs")
        page.evaluate("document.querySelector('#failures details.group summary').click()")
        page.screenshot(args.png, WIDTH, HEIGHT)
        if page.errors:
            print("script errors: %s" % page.errors)
            return 1
    print("wrote %s" % args.png)
    return 0


if __name__ == "__main__":
    sys.exit(main())
