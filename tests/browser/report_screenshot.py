#!/usr/bin/env python3
"""Takes the README's picture of report.html at the width the page is made to
fit, 1280 pixels: quillwork runs over the bundled samples plus the failing
shaders of report_fixture (without its hostile names), into a compile cache
that already holds the answers for the samples' pixel shaders, so the page
shows compiles and cache readings side by side; headless Chromium opens the
report, opens the most frequent failure group and saves a PNG of the page
down to the first rows of its table.

    report_screenshot.py --quillwork Q --fixture F --dxc DIR --samples S --png OUT [--work W] [--standin]

--dxc is a real DXC's library folder (then compile times and sizes are
real; the fixture leaves out the compiles only the stand-in fails) or, with
--standin, the stand-in's. The command on the page is the one typed here,
`quillwork run title --dxc dxc --out quillwork-out ...`, with nothing of
this machine's folders in it."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chromium  # noqa: E402

WIDTH = 1280


def main():
    parser = argparse.ArgumentParser()
    for option in ("--quillwork", "--fixture", "--dxc", "--samples", "--png"):
        parser.add_argument(option, required=True)
    parser.add_argument("--work")
    parser.add_argument("--standin", action="store_true")
    args = parser.parse_args()
    work = os.path.abspath(args.work or tempfile.mkdtemp(prefix="qw-report-shot-"))
    folder = os.path.join(work, "title")
    out = os.path.join(work, "quillwork-out")
    for path in (folder, out, os.path.join(work, "cache"), os.path.join(work, "warm-out"), os.path.join(work, "bin"),
                 os.path.join(work, "dxc")):
        if os.path.islink(path):
            os.remove(path)
        else:
            shutil.rmtree(path, ignore_errors=True)
    shutil.copytree(args.samples, folder)
    subprocess.run([args.fixture, folder, "--plain-names"] + ([] if args.standin else ["--real-dxc"]), check=True)
    # Called through PATH, with the DXC and the cache at folders relative to
    # the run's own, as a person would type them.
    os.makedirs(os.path.join(work, "bin"))
    os.symlink(os.path.abspath(args.quillwork), os.path.join(work, "bin", "quillwork"))
    os.symlink(os.path.abspath(args.dxc), os.path.join(work, "dxc"))
    env = dict(os.environ, PATH=os.path.join(work, "bin") + os.pathsep + os.environ.get("PATH", ""))
    common = ["--dxc", "dxc", "--cache", "cache", "--jobs", "2"]
    # The cache learns the pixel shaders of the samples first.
    subprocess.run(["quillwork", "run", "title", "--filter", "ps_", "--out", "warm-out"] + common, cwd=work,
                   check=True, stdout=subprocess.DEVNULL, env=env)
    subprocess.run(["quillwork", "run", "title", "--out", "quillwork-out", "--hlsl"] + common, cwd=work, check=True,
                   stdout=subprocess.DEVNULL, env=env)
    with chromium.Chromium(width=WIDTH) as browser:
        page = browser.open("file://" + urllib.parse.quote(os.path.join(out, "report.html")))
        page.wait_for("document.documentElement.dataset.renderedMs")
        page.evaluate("document.querySelector('#failures details.group summary').click()")
        # Down to the table's first dozen rows.
        height = page.evaluate("Math.ceil(document.querySelector('#shaders .scroller').getBoundingClientRect().top"
                               " + window.scrollY + 12 * 26 + 40)")
        page.screenshot(args.png, WIDTH, height)
        if page.errors:
            print("script errors: %s" % page.errors)
            return 1
    print("wrote %s" % args.png)
    return 0


if __name__ == "__main__":
    sys.exit(main())
