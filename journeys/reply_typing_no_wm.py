"""The typing-at-once journey of reply_typing on a bare X display with no window manager, where
Qt itself decides which window is active and what has the keyboard."""

from journey import run
from reply_typing import steps

run(steps, window_manager=False)
