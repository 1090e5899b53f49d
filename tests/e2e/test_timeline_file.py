"""The driver's timeline file as the harness reads it: Windows paths keep
their backslashes, escaped line ends become line ends again."""
import os
import tempfile
import unittest

import harness


class TimelineFile(unittest.TestCase):
    def test_paths_and_line_ends_survive_the_escaping(self):
        lines = [
            r'5 started "Z:\\tmp\\new\\run\\update.exe" 1.4',
            r"9 shot Z:\\tmp\\r1\\shots\\01-status.png",
            r"12 status Ihre Version: 1.4\n\rAktuelle Version: 1.5",
            r"14 status C:\\\\server\\n\\",
        ]
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "timeline.txt")
            with open(path, "w", encoding="utf-8") as f:
                f.write("\n".join(lines) + "\n")
            events = harness.parse_timeline(path)
        self.assertEqual([(e.ms, e.kind, e.text) for e in events], [
            (5, "started", '"Z:\\tmp\\new\\run\\update.exe" 1.4'),
            (9, "shot", "Z:\\tmp\\r1\\shots\\01-status.png"),
            (12, "status", "Ihre Version: 1.4\n\rAktuelle Version: 1.5"),
            (14, "status", "C:\\\\server\\n\\"),
        ])


if __name__ == "__main__":
    unittest.main()
