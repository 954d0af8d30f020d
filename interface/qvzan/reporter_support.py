"""The tests' receiver of reporter messages."""
import contextlib

from qvzan import AceReporter


class Sink:
    def __init__(self):
        self.messages = []

    def print_msg(self, text):
        self.messages.append(text)


@contextlib.contextmanager
def default_messages():
    """The messages of the default reporter while the block runs; the default
    reporter before it is the default again after."""
    before = AceReporter.use_default()
    sink = Sink()
    reporter = AceReporter.factory(sink)
    reporter.set_as_default()
    try:
        yield sink.messages
    finally:
        before.set_as_default()
