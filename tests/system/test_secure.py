"""rtsps and its certificates, passwords that no argument shows, and files that stay what they are."""

import base64
import html.parser
import os
import re
import subprocess
import unittest

from programs import CREDENTIALS, LOST, OK, OUTPUT, PASSWORD, UNREACHABLE, USAGE, USER, HostTest


class Page(html.parser.HTMLParser):
    """What a page shows, what it leaves open, and what it would fetch."""

    def __init__(self, source):
        super().__init__()
        self.text, self.open, self.loads = "", [], []
        self.feed(source)
        self.close()

    def handle_starttag(self, tag, attributes):
        if tag not in ("meta", "img"):
            self.open.append(tag)
        self.loads += [value for name, value in attributes if name in ("src", "href") and not value.startswith("data:")]

    def handle_endtag(self, tag):
        if self.open[-1:] == [tag]:
            self.open.pop()

    def handle_data(self, data):
        self.text += data


class SecureTest(HostTest):
    def identity(self, name, address):
        certificate, key = self.file(name + ".pem"), self.file(name + ".key")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-keyout", key, "-out", certificate, "-subj", "/CN=" + name, "-addext",
                        "subjectAltName=IP:" + address], check=True, capture_output=True)
        return certificate, key

    def test_secured_session(self):
        certificate, key = self.identity("camera", "127.0.0.1")
        elsewhere = self.identity("elsewhere", "127.0.0.9")
        device = self.device("--tls", certificate, key, "--user", USER, "--password", PASSWORD, "--vod-length", "2")
        other = self.device("--tls", *elsewhere, "--vod-length", "2")
        secret, recording = self.file("secret"), self.file("kept.mkv")
        for file, text in ((secret, PASSWORD + "\n"), (recording, "kept")):
            with open(file, "w", encoding="utf-8") as out:
                out.write(text)
        play = ("play", device.url("live"), "--user", USER, "--password-file", secret, "--duration", "0.5", "--tcp")
        for code, text, arguments in (
                (UNREACHABLE, "issuer that is not known", play),
                (UNREACHABLE, "issuer that is not known", (*play, "--ca", elsewhere[0])),
                (UNREACHABLE, "another host name", ("describe", other.url("live"), "--ca", elsewhere[0])),
                (USAGE, "holds no certificate", (*play, "--ca", key)),
                (USAGE, "control character", ("describe", f"rtsps://{USER}:a%0d%0ab@127.0.0.1/")),
                (OUTPUT, "there is such a file already", (*play, "--ca", certificate, "--record", recording))):
            with self.subTest(arguments=arguments):
                result = self.run_host(code, *arguments)
                self.assertIn(text, result.err)
                self.assertNotIn("described", result.out)
        self.assertEqual(os.path.getsize(recording), 4)
        self.run_host(OK, *play, "--ca", certificate, "--record", recording, "--force")
        self.assertGreater(os.path.getsize(recording), 1000)
        self.run_host(OK, *play, "--ca", certificate, "--http")
        self.assertIn("warning", self.run_host(OK, "describe", other.url("live"), "--insecure").err)

    def test_check(self):
        certificate, key = self.identity("camera", "127.0.0.1")
        device = self.device("--tls", certificate, key, "--user", USER, "--password", PASSWORD, "--auth", "basic")
        page, wire = self.file("page.html"), self.file("wire.txt")
        known = (device.url("vod"), "--ca", certificate, "--user", USER, "--password")
        for code, failed, last, arguments in (
                (OK, [], "TCP: TEARDOWN", (*known, PASSWORD, "--report", page, "--trace-file", wire)),
                (CREDENTIALS, ["DESCRIBE, user"], "PLAY", (*known, "another")),
                (UNREACHABLE, ["TLS"], "PLAY", (device.url("live"),)),
                (UNREACHABLE, ["TCP"], "PLAY", ("rtsp://127.0.0.1:9/",))):
            with self.subTest(arguments=arguments):
                events = self.run_host(code, "check", *arguments, "--json").events()
                steps = [event for event in events if event["event"] == "step"]
                self.assertEqual([step["step"] for step in steps if step["result"] == "failed"], failed)
                self.assertEqual(steps[-1]["step"], last)
        with open(page, encoding="utf-8") as written, open(wire, encoding="utf-8") as traced:
            whole, transcript = written.read(), traced.read()
        self.assertRegex(whole, "(?s)stream plays<.*>Scale<.*data:image/png;base64,.{1000}")
        shown = Page(whole)
        self.assertEqual((shown.open, shown.loads), ([], []))
        for text in (shown.text, transcript):
            messages = re.search(r"#\d+ > DESCRIBE rtsps:[^#]*> Authorization: Basic \*\*\*\n[^#]*#\d+ < RTSP/1.0 401 .*"
                                 r"< a=rtpmap.* > PAUSE .* > TEARDOWN.*\d+ interleaved frames received.*> TEARDOWN",
                                 text, re.S)
            self.assertIsNotNone(messages, text[-6000:])
            for secret in (PASSWORD, base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()):
                self.assertNotIn(secret, text)

    def test_cameras(self):
        url = self.device("--user", USER, "--password", PASSWORD, "--auth", "digest").url("video")
        file, secret = self.file("zr_rtsp/cameras.toml"), self.file("zr_rtsp/yard.secret")
        os.mkdir(os.path.dirname(file))
        os.environ["XDG_CONFIG_HOME"] = self.folder
        self.addCleanup(os.environ.pop, "XDG_CONFIG_HOME")

        def write(name, text, mode):
            with open(name, "w", encoding="utf-8") as out:
                out.write(text)
            os.chmod(name, mode)

        head = f'[door]\nurl = "{url}"\nuser = "{USER}"\n'
        write(secret, PASSWORD + "\n", 0o600)
        write(file, f"{head}password-command = 'cat {secret}; echo more'\n[yard]\nurl = \"{url}\"\nuser = \"{USER}\"\n"
                    'password-file = "yard.secret"\ntag = "plain"\nhttp = true\n[none]\nhttp-one = true\nurl = "rtsp://a:b@127.0.0.1:9/"\n', 0o600)
        play = ("play", "door", "--duration", "0.2")
        self.assertEqual(self.run_host(OK, *play).err, "")
        self.assertIn("check --user", self.run_host(CREDENTIALS, *play, "--user", USER, "--password", "another").err)
        listed = self.file("listed")
        write(listed, "yard\n", 0o600)
        told = self.run_host(OK, "watch", listed, "--duration", "1", "--json").events()
        self.assertIn(("media", "yard", "[1] yard: media arrives"),
                      [(one["event"], one.get("name"), one["text"]) for one in told])
        for told, arguments in ((True, ("watch", listed)), (True, ("play", "yard")), (False, ("play", "yard", "--udp"))):
            result = self.run_host(OK, *arguments, "--duration", "1", "--trace")
            self.assertEqual("> GET /video HTTP/1.0" in result.err, told, result.err)
        self.assertIn("try: yard; there are door, none, yard", self.run_host(USAGE, "play", "yrd").err)
        os.chmod(secret, 0o644)
        self.assertEqual(self.run_host(OK, *play).err, "")  # of another camera's secret
        events = self.run_host(OK, "cameras", "--json").events()
        self.assertEqual([(event["event"], event.get("url"), event.get("http_one")) for event in events],
                         [("open_secret", None, None), ("camera", url, False), ("camera", "rtsp://127.0.0.1:9/", True),
                          ("camera", url, False)])
        for code, told, text, mode in (
                (USAGE, "others than you may write it", head + 'password-command = "true"', 0o622),
                (CREDENTIALS, "fails with exit code 3", head + 'password-command = "echo no; exit 3"', 0o600),
                (CREDENTIALS, f"check user and password of door in {file}", head + 'password-command = "echo no"', 0o600),
                (CREDENTIALS, "prints no password", head + 'password-command = "true"', 0o600),
                (OK, "the password-command of door still runs ...\n", f"{head}password-command = 'cat {secret}; sleep 1.5'", 0o600),
                (USAGE, "reading the password of door failed: " + self.file("zr_rtsp/none cannot be read: No such file"),
                 head + 'password-file = "none"', 0o600),
                (USAGE, "line 4: door: there is no key usr (user?)", head + 'usr = "x"', 0o600),
                (USAGE, "line 3: door: the URL does not begin", '[door]\n\nurl = "http://h/"', 0o600),
                (USAGE, "line 4: door: tag is no text", head + "tag = 4", 0o600),
                (USAGE, "line 4: door: http is neither true nor false", head + 'http = "yes"', 0o600),
                (USAGE, "line 4: ", head + 'tag = "open\n', 0o600),
                (USAGE, "line 1: door has a password, but no user",
                 head.rsplit("user", 1)[0] + 'password-file = "x"', 0o600)):
            with self.subTest(text=text):
                write(file, text, mode)
                self.assertIn(told, self.run_host(code, *play).err)
        for failing in ('password-command = "exit 3"', 'password-file = "none"'):
            write(file, f'{head}{failing}\n[yard]\nurl = "{url}"\nuser = "{USER}"\npassword-file = "yard.secret"', 0o600)
            events = self.run_host(LOST, "watch", "--duration", "1", "--json").events()
            self.assertEqual({("open_secret", None), ("failed", "door"), ("media", "yard")},
                             {(one["event"], one.get("name")) for one in events} & {
                                 ("open_secret", None), ("failed", "door"), ("media", "door"), ("media", "yard")})


if __name__ == "__main__":
    unittest.main()
