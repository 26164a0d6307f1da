"""Order lines on stdin for the test servers that run on an asyncio loop."""
import os
import sys


def follow_stdin(loop, handle, done):
    """Calls handle(line) for each line read from stdin; "quit" or the end of input settles the future done."""
    pending = bytearray()

    def finish():
        if not done.done():
            done.set_result(None)

    def on_input():
        chunk = os.read(sys.stdin.fileno(), 65536)
        if not chunk:
            finish()
            return
        pending.extend(chunk)
        while b'\n' in pending:
            line, _, rest = bytes(pending).partition(b'\n')
            pending[:] = rest
            text = line.decode()
            if text == 'quit':
                finish()
            else:
                handle(text)

    loop.add_reader(sys.stdin.fileno(), on_input)
