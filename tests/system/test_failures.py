"""What goes wrong is told: an exit code for scripts, and words for people."""

import os
import signal
import socket
import subprocess
import time
import unittest

from faulty_device import Device as FaultyDevice
from programs import CREDENTIALS, OK, OUTPUT, PASSWORD, REFUSED, UNREACHABLE, USAGE, USER, Device, HostTest, command


class FailuresTest(HostTest):
    def failure(self, code, text, *arguments):
        result = self.run_host(code, *arguments)
        self.assertIn(text, result.err)
        return result

    def test_credentials(self):
        for method in ("basic", "digest"):
            device = self.device("--user", USER, "--password", PASSWORD, "--auth", method)
            with self.subTest(method=method):
                self.failure(CREDENTIALS, "refused the user name or the password", "play", device.url("live"), "--user",
                             USER, "--password", "wrong")
                self.failure(CREDENTIALS, "asks for credentials", "describe", device.url("live"))
                self.failure(CREDENTIALS, "asks for credentials", "play", device.url("live"), "--tag", "plain")

    def test_unreachable(self):
        with socket.create_server(("127.0.0.1", 0)) as free:
            port = free.getsockname()[1]
        begin = time.monotonic()
        process = self.start("play", f"rtsp://127.0.0.1:{port}/live")
        self.assertIn("cannot be reached", process.stderr.readline())
        # not the 25 s of a lost answer
        self.assertLess(time.monotonic() - begin, 20)
        self.assertEqual(process.wait(20), UNREACHABLE)

    def test_refused(self):
        device = self.device()
        self.failure(REFUSED, "no such stream", "describe", device.url("nothing"))
        # the path would be taken for the tail that carries credentials, were it not escaped
        self.failure(REFUSED, "no such stream", "describe", device.url("auth/username=/password="))

    def test_nobody_moves_what_is_live(self):
        """One client's seek would be all clients', and would leave the stream waiting for a time to come."""
        url = self.device().url("live")
        onlooker = self.start("play", url, "--tcp")
        self.assertTrue(any(line.startswith("media arrives") for line in onlooker.stdout))
        for moved in (("--from", "99"), ("--from", "now", "--to", "5"), ("--from", "20261120T100000Z")):
            with self.subTest(moved=moved):
                self.failure(REFUSED, "Invalid Range (code 457)", "play", url, "--tcp", *moved)
        for asked in (("--from", "0"), ("--from", "now"), ("--speed=-1",), ()):
            with self.subTest(asked=asked):
                self.run_host(OK, "play", url, "--tcp", "--duration", "0.5", *asked)
        onlooker.send_signal(signal.SIGINT)
        self.assertRegex(onlooker.communicate(timeout=20)[0], r"received \d+ packets, .*, lost 0\n")

    def test_usage_and_output(self):
        url = "rtsp://127.0.0.1:9/"
        play, help_of_play = ("play", url), "see zr_rtsp_host play --help"
        for said, advice, arguments in (
                ("--plugin is not known before the command", "see zr_rtsp_host --help", ()),
                ("bogus is no command", "one of describe, check, play", ("bogus",)),
                ("plya is no command", "zr_rtsp_host play; see zr_rtsp_host --help", ("plya", url)),
                ("a URL where a command is expected", "zr_rtsp_host play URL", (f"rtsp://{USER}:{PASSWORD}@127.0.0.1/",)),
                ("URL is required", help_of_play, ("play",)),
                ("does not begin with rtsp://", help_of_play, ("play", "http://127.0.0.1/")),
                ("not a number from 1 to 65535", help_of_play, ("play", "rtsp://127.0.0.1:99999/")),
                ('--speed: "3" is no speed', help_of_play, (*play, "--speed", "3")),
                ('--duration: it takes seconds from 0.001 to 1000000000, not "1s"', help_of_play, (*play, "--duration", "1s")),
                ('--from: it takes seconds such as 90, 00:01:30, or a time', help_of_play, (*play, "--from", "5\r\n")),
                ('--log-level: it takes debug, info, warning or error, not "all"', help_of_play, (*play, "--log-level", "all")),
                ("--tcp takes no value", help_of_play, (*play, "--tcp=often")),
                ("--tcp excludes --udp", help_of_play, (*play, "--tcp", "--udp")),
                ('--speed: it takes 1, 2, 4 or 8, not "3"', "see zr_rtsp_host download --help",
                 ("download", url, self.file("x.mkv"), "--speed", "3")),
                ('--to: it takes an IPv4 address and a port, such as 192.0.2.40:5000, not "wall"',
                 "see zr_rtsp_host tv --help", ("tv", url, "--to", "wall")),
                ('--interval: it takes whole milliseconds from 1 to 1000000000, not "1.5"', "see zr_rtsp_host replay --help",
                 ("replay", url, "--from", "2026-11-20T10:00:00Z", "--frames", "intra", "--interval", "1.5")),
                ("there is no folder", help_of_play, (*play, "--record", self.file("no/such/folder/x.mkv"))),
                ("names a folder", help_of_play, (*play, "--record", self.file("new/"))),
                ("names a folder", help_of_play, (*play, "--snapshot", self.folder)),
                ("a picture is a PNG file, name it *.png", help_of_play, (*play, "--snapshot", self.file("x.JPG"))),
                ("a recording is a Matroska file, name it *.mkv", "see zr_rtsp_host download --help",
                 ("download", url, self.file("x.mp4"))),
                ("names a folder", "see zr_rtsp_host check --help", ("check", url, "--report", self.folder)),
                ("a report is an HTML page, name it *.html", "see zr_rtsp_host check --help",
                 ("check", url, "--report", self.file("x.pdf"))),
                ("is no ordinary file", "see zr_rtsp_host download --help", ("download", url, "/dev/null")),
                ("play does not know --pasword (--password?)", help_of_play, (*play, "--pasword", PASSWORD)),
                ("there is more than play takes", help_of_play, (*play, PASSWORD)),
                ("a password, but no user name", help_of_play, (*play, "--password", PASSWORD)),
                ("a colon in the user name", help_of_play,
                 (*play, "--tag", "plain", "--user", "a:b", "--password", PASSWORD))):
            with self.subTest(arguments=arguments):
                result = self.failure(USAGE, "reading the command line failed: ", *arguments)
                self.assertIn(said, result.err)
                self.assertIn("try: " + advice, result.err)

    def test_what_cannot_be_written_is_told_once_and_at_once(self):
        silent = FaultyDevice({"PLAY": {"after": "<<rtp seq=0>>"}})
        self.addCleanup(silent.close)
        empty = self.run_host(OUTPUT, "play", f"rtsp://127.0.0.1:{silent.port}/a", "--tcp", "--tag", "plain", "--duration",
                              "0.3", "--record", self.file("e.mkv"))
        limited = ["bash", "-c", 'ulimit -f 200; exec "$@"', "bash"]  # what is live has no other end
        run = subprocess.run(limited + command("play", self.device().url("live"), "--record", self.file("r.mkv")),
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, OUTPUT, run.stdout + run.stderr)
        for said, told in (("nothing came that ", empty.out + empty.err), ("r.mkv could not be written", run.stdout + run.stderr)):
            self.assertEqual(told.count(said), 1, told)

    def test_nobody_reads(self):
        url = self.device().url("live")
        with open(self.file("urls"), "w", encoding="ascii") as listed:
            listed.write(f"{url}\nrtsp://127.0.0.1:1/\n")
        for arguments in (("watch", listed.name), ("watch", listed.name, "--json"), ("play", url, "--json")):
            with self.subTest(arguments=arguments):
                unread, out = os.pipe()
                os.close(unread)
                with os.fdopen(out, "w") as abandoned:
                    run = subprocess.run(command(*arguments), stdout=abandoned, stderr=subprocess.PIPE, text=True,
                                         timeout=60)
                self.assertEqual((run.returncode, run.stderr), (OUTPUT, ""))

    def test_check_ends_with_a_verdict(self):
        """Whatever fails on the way, and whatever becomes of its page."""
        url = self.device().url("video")
        os.environ["TMPDIR"] = self.file("none")
        self.addCleanup(os.environ.pop, "TMPDIR")
        result = self.run_host(OUTPUT, "check", url, "--report", "/dev/full")
        self.assertIn("the stream plays; failed: picture", result.out)
        result = self.run_host(USAGE, "check", url, "--tag", "plain", "--user", "a:b", "--password", PASSWORD)
        self.assertIn("the stream does not play; failed: session", result.out)
        result = self.run_host(UNREACHABLE, "check", "rtsp://127.0.0.1:9/", "--report", self.file("page.html"))
        self.assertRegex(result.out, r"failed +TCP[^?]*skipped +TLS[^?]*skipped +OPTIONS[^?]*wrote the page ")

    def test_device_says_why_it_cannot_serve(self):
        with socket.create_server(("127.0.0.1", 0)) as taken:
            with self.assertRaisesRegex(RuntimeError, "did not start"):
                Device("--port", str(taken.getsockname()[1]), "--vod-length", "2")


if __name__ == "__main__":
    unittest.main()
