"""Waiting for something the test cannot be told about: poll with a bound, never a bare sleep."""

import time


def poll(check, what, timeout=30):
    """Calls check until it returns something true, and returns that; fails after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)
