"""The nightly batch run of test_batch_run.py on the largest files the formats allow: 32767
users, and 32767 messages of one record each, so that AMSG.INX has a line for every record; the
result worked out there a second time from the files as they were, and compared byte for byte.
A run of a few seconds under the sanitizers: with the slow tests."""

from test_batch_run import night
from tmux_screen import Failures


def main():
    failures = Failures()
    records, lines, length = night(failures, 32767, 32767, 32767)
    failures.check((records, lines) == (32767, 32767),
                   f"32767 records and index lines, got {records}, {lines} ({length} bytes)")
    failures.finish()


if __name__ == "__main__":
    main()
