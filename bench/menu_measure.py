"""Measures the interactive main menu of amaint in an 80x25 tmux pane:

- the CPU an idle menu uses over 10 seconds (utime + stime from /proc),
- the time from a key sent with tmux to the redrawn menu arriving at the pane (pipe-pane),
  over 50 keys; the median and the worst are reported.

Usage: python3 bench/menu_measure.py --bin build/release
"""

import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from tmux_screen import Door, Pane, binary_directory  # noqa: E402

CLEAR = b"\x1b[2J"
PROMPT = "Your Choice: "


def amaint_pid(pane):
    shell = pane.pid()
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        with open(f"/proc/{shell}/task/{shell}/children") as f:
            children = f.read().split()
        for child in children:
            with open(f"/proc/{child}/comm") as f:
                if f.read().strip() == "amaint":
                    return int(child)
        time.sleep(0.02)
    raise SystemExit("amaint did not start")


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def main():
    amaint = os.path.join(binary_directory(), "amaint")
    ticks_per_second = os.sysconf("SC_CLK_TCK")
    with Door() as door, Pane(amaint + " /X.CFG", door.path) as pane:
        pane.wait_for_text(16, PROMPT.strip())
        pid = amaint_pid(pane)

        before = cpu_ticks(pid)
        start = time.monotonic()
        time.sleep(10)
        elapsed = time.monotonic() - start
        used = (cpu_ticks(pid) - before) / ticks_per_second
        print(f"idle menu: {used:.3f} s of CPU in {elapsed:.1f} s = {100 * used / elapsed:.2f}% "
              f"of one CPU")

        latencies = []
        for i in range(50):
            clears = pane.output().count(CLEAR)
            sent = time.monotonic()
            pane.send("9" if i % 2 else "Up")
            while True:
                output = pane.output()
                last = output.rfind(CLEAR)
                if output.count(CLEAR) > clears and PROMPT.encode() in output[last:]:
                    break
                if time.monotonic() - sent > 5:
                    raise SystemExit("no redraw within 5 s")
                time.sleep(0.0005)
            latencies.append((time.monotonic() - sent) * 1000)
        print(f"key to redrawn menu over {len(latencies)} keys: median "
              f"{statistics.median(latencies):.1f} ms, worst {max(latencies):.1f} ms "
              f"(includes starting the tmux client that sends the key)")
        pane.send("5")
        pane.wait_for_exit()


if __name__ == "__main__":
    main()
