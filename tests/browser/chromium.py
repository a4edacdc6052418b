"""Headless Chromium driven over its DevTools pipe, with nothing but the
standard library: Chromium reads protocol messages from file descriptor 3 and
writes its answers and events to descriptor 4, each a JSON text ended by a
NUL byte. Enough of the protocol to open a page, collect its script errors,
evaluate expressions in it and take screenshots.

    with Chromium() as browser:
        page = browser.open("file:///tmp/out/report.html")
        page.wait_for("document.documentElement.dataset.renderedMs")
        print(page.evaluate("document.title"), page.errors)
"""

import base64
import fcntl
import json
import os
import queue
import shutil
import subprocess
import tempfile
import threading
import time

DEFAULT_EXECUTABLE = "/usr/bin/chromium"


def find_chromium():
    """The Chromium to use (QW_CHROMIUM, else Debian's), or None."""
    candidate = os.environ.get("QW_CHROMIUM", DEFAULT_EXECUTABLE)
    return candidate if os.path.isfile(candidate) and os.access(candidate, os.X_OK) else None


class ProtocolError(RuntimeError):
    pass


class Page:
    """One tab, attached through a flat session."""

    def __init__(self, browser, session):
        self.browser = browser
        self.session = session
        self.errors = []  # uncaught exceptions, console errors and error log entries, as texts
        self.loaded = threading.Event()

    def send(self, method, params=None, timeout=60):
        return self.browser.send(method, params, self.session, timeout)

    def evaluate(self, expression, timeout=60):
        """The value of a JavaScript expression (awaited when it is a promise)."""
        reply = self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                               "awaitPromise": True}, timeout)
        if "exceptionDetails" in reply:
            raise ProtocolError("evaluating %r: %s" % (expression, describe_exception(reply["exceptionDetails"])))
        return reply["result"].get("value")

    def wait_for(self, expression, timeout=60):
        """Polls until the expression is truthy; returns its value."""
        end = time.monotonic() + timeout
        while True:
            value = self.evaluate(expression)
            if value:
                return value
            if time.monotonic() > end:
                raise ProtocolError("timed out waiting for %s" % expression)
            time.sleep(0.02)

    def navigate(self, url, timeout=60):
        self.loaded.clear()
        reply = self.send("Page.navigate", {"url": url})
        if reply.get("errorText"):
            raise ProtocolError("cannot open %s: %s" % (url, reply["errorText"]))
        if not self.loaded.wait(timeout):
            raise ProtocolError("%s did not finish loading" % url)

    def screenshot(self, path, width, height):
        self.send("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
        data = self.send("Page.captureScreenshot", {"format": "png"})["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def on_event(self, method, params):
        if method == "Page.loadEventFired":
            self.loaded.set()
        elif method == "Runtime.exceptionThrown":
            self.errors.append("exception: " + describe_exception(params["exceptionDetails"]))
        elif method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "assert"):
            texts = [str(a.get("value", a.get("description", ""))) for a in params.get("args", [])]
            self.errors.append("console: " + " ".join(texts))
        elif method == "Log.entryAdded" and params["entry"].get("level") == "error":
            entry = params["entry"]
            self.errors.append("log (%s): %s %s" % (entry.get("source"), entry.get("text"), entry.get("url", "")))


def move_above(fd, lowest):
    moved = fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, lowest)
    os.close(fd)
    return moved


def describe_exception(details):
    exception = details.get("exception") or {}
    return "%s (line %s)" % (exception.get("description") or details.get("text"), details.get("lineNumber"))


class Chromium:
    def __init__(self, executable=None, width=1280, height=900):
        self.executable = executable or find_chromium()
        if not self.executable:
            raise ProtocolError("no Chromium at %s (set QW_CHROMIUM)" % DEFAULT_EXECUTABLE)
        self.size = (width, height)
        self.next_id = 0
        self.replies = {}
        self.reply_ready = threading.Condition()
        self.pages = {}
        self.process = None

    def __enter__(self):
        self.profile = tempfile.mkdtemp(prefix="qw-chromium-")
        to_browser_read, self.to_browser = os.pipe()
        self.from_browser, from_browser_write = os.pipe()
        # Chromium's ends move above 3 and 4, so the shell's redirections
        # below cannot overwrite or close one of them on the way.
        to_browser_read = move_above(to_browser_read, 10)
        from_browser_write = move_above(from_browser_write, 10)
        # The flags keep a closed network from being tried at all: no
        # background requests, updates, sync or QUIC.
        args = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--disable-extensions", "--user-data-dir=" + self.profile, "--remote-debugging-pipe",
                "--window-size=%d,%d" % self.size, "about:blank"]
        # bash (dash takes one-digit descriptors only) puts the pipe ends where Chromium looks for them.
        script = 'exec "$0" "$@" 3<&%d 4>&%d %d<&- %d>&-' % (to_browser_read, from_browser_write,
                                                               to_browser_read, from_browser_write)
        self.process = subprocess.Popen(["/bin/bash", "-c", script, self.executable] + args,
                                        pass_fds=(to_browser_read, from_browser_write),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        os.close(to_browser_read)
        os.close(from_browser_write)
        self.reader = threading.Thread(target=self.read_messages, daemon=True)
        self.reader.start()
        return self

    def __exit__(self, *exception):
        try:
            if self.process.poll() is None:
                self.send("Browser.close", timeout=10)
                self.process.wait(timeout=20)
        except Exception:
            pass
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        os.close(self.to_browser)
        shutil.rmtree(self.profile, ignore_errors=True)

    def read_messages(self):
        buffer = b""
        while True:
            chunk = os.read(self.from_browser, 1 << 20)
            if not chunk:
                break
            buffer += chunk
            while b"\0" in buffer:
                text, buffer = buffer.split(b"\0", 1)
                self.dispatch(json.loads(text))
        os.close(self.from_browser)
        with self.reply_ready:
            self.replies[None] = {"error": {"message": "Chromium closed its pipe"}}
            self.reply_ready.notify_all()

    def dispatch(self, message):
        if "id" in message:
            with self.reply_ready:
                self.replies[message["id"]] = message
                self.reply_ready.notify_all()
            return
        page = self.pages.get(message.get("sessionId"))
        if page:
            page.on_event(message["method"], message.get("params", {}))

    def send(self, method, params=None, session=None, timeout=60):
        with self.reply_ready:
            self.next_id += 1
            message_id = self.next_id
        message = {"id": message_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        end = time.monotonic() + timeout
        with self.reply_ready:
            while message_id not in self.replies and None not in self.replies:
                left = end - time.monotonic()
                if left <= 0:
                    raise ProtocolError("no answer to %s" % method)
                self.reply_ready.wait(left)
            reply = self.replies.pop(message_id, None) or self.replies[None]
        if "error" in reply:
            raise ProtocolError("%s: %s" % (method, reply["error"].get("message")))
        return reply.get("result", {})

    def open(self, url=None):
        """A new tab with error collection on; navigates to url if given."""
        target = self.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        page = Page(self, session)
        self.pages[session] = page
        for domain in ("Page", "Runtime", "Log"):
            page.send(domain + ".enable")
        width, height = self.size
        page.send("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
        if url:
            page.navigate(url)
        return page
