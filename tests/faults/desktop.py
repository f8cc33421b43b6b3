"""The test desktop's old place, kept for bench/bench.py, which imports it from here (`from
desktop import Desktop`): the package tests/desktop takes this module's name, with all its
names (Desktop, rss_kib, wait_until, Timeout, FakePrograms, ...)."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
del sys.modules[__name__]
import desktop  # noqa: E402 (now the package tests/desktop)

sys.modules[__name__] = desktop
