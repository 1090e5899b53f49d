"""Version texts far longer than any version: the real update.exe under Wine
answers each at once, with the error report or its countdown, instead of
reading for minutes with its window frozen. No time is asserted: ctest's time
limit catches a hang."""
import harness
from http_server import Connection, response

MIB16 = 16 << 20


def newest_with_length(body):
    return Connection().answer(response("200 OK", ("Content-Type: text/plain",), body))


def newest_chunked(body):
    head = b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n"
    return Connection().answer(head + b"%x\r\n" % len(body) + body + b"\r\n0\r\n\r\n")


def newest_until_close(body):
    head = b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n"
    return Connection().answer(head + body).close()


TOO_LARGE = "Die Antwort des Update-Servers ist zu groß."


class LongVersionTexts(harness.UpdaterTestCase):
    needs_update_host = True

    def assertErrorReport(self, result, text):
        self.assertEqual(result.exit_code, 0, result)
        [report] = result.dialogs()
        self.assertEqual(report["icon"], "yes")
        self.assertIn(text, report["text"])
        self.assertEqual(result.statuses(), ["Suche nach neuer Version"])

    def test_sixteen_mebibytes_from_the_update_host_are_too_large(self):
        # Each framing of the body: announced, chunked, until the host closes.
        cases = [
            ("digits", newest_with_length(b"1." + b"1" * (MIB16 - 2))),
            ("leading zeros", newest_chunked(b"0" * (MIB16 - 3) + b"1.5")),
            ("exponent digits", newest_until_close(b"1e" + b"0" * (MIB16 - 3) + b"5")),
            ("4 KiB and one byte", newest_with_length(b"1." + b"1" * 4095)),
        ]
        for name, connection in cases:
            with self.subTest(name):
                server = self.serve(connection)
                result = self.updater.run("1.4", answers=["OK"], close_after_dialog=1)
                self.assertErrorReport(result, TOO_LARGE)
                server.stop()

    def test_four_kibibytes_are_read_as_the_version(self):
        # 1.111... is lower than the installed 1.4: no update.
        self.serve(newest_with_length(b"1." + b"1" * 4094))
        result = self.updater.run("1.4")
        self.assertEqual(result.exit_code, 0, result)
        self.assertEqual(result.dialogs(), [])
        self.assertStatusesInOrder(result, ["Keine neue Version (3)", "Keine neue Version (1)"])

    def test_a_command_line_full_of_digits_is_read_at_once(self):
        # Nearly the 32,767 characters a command line holds.
        self.serve(newest_with_length(b"1.5"))
        digits = "0" * 16000 + "1." + "1" * 16000
        result = self.updater.run(digits + "x", answers=["OK"], close_after_dialog=1)
        # The driver reads the first 4,095 characters of the report's text.
        self.assertErrorReport(result, "'" + "0" * 4000)
        [report] = result.dialogs()
        self.assertTrue(("'" + digits + "x' ist kein gültiger Gleitkommawert.").startswith(report["text"]))


if __name__ == "__main__":
    harness.main()
