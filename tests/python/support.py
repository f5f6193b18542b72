"""Inputs shared by several test files."""
import json
import subprocess
import sys
import textwrap

import numpy as np


def random_walk(points, seed):
    return np.cumsum(np.random.default_rng(seed).normal(size=(points, 3)), axis=0)


def xyz_text(*frames):
    """The text the writer produces for frames of points given as tuples."""
    out = []
    for frame in frames:
        out.append(f"{len(frame)}\n\n")
        for x, y, z in frame:
            out.append(f"1\t{x:10.5f}\t{y:10.5f}\t{z:10.5f}\n")
    return "".join(out)


def xyz_file(path, *chains):
    """Writes the chains (arrays of points, any lengths) as the frames of an
    XYZ file, as xyz_text gives them, and returns the file's name."""
    path.write_text(xyz_text(*(chain.tolist() for chain in chains)))
    return str(path)


# The FIFO is fed by a thread of the calling process, which can run only while
# the file is read without the interpreter lock. A call that kept the lock
# would hang with it held, out of reach of a join with a timeout or an alarm
# handler in the same process, so the call runs in a child the timeout ends.
FIFO_SCRIPT = textwrap.dedent("""
    import json, os, sys, threading
    import numpy, morvane
    path, call = sys.argv[1:]
    text = sys.stdin.read()
    os.mkfifo(path)

    def feed():
        with open(path, "w") as fifo:
            fifo.write(text)

    writer = threading.Thread(target=feed)
    writer.start()
    result = eval(call, {"morvane": morvane, "path": path})
    writer.join()
    if isinstance(result, numpy.ndarray):
        result = [result.dtype.name, list(result.shape), result.tolist()]
    print(json.dumps(result))
""")


def call_through_fifo(path, text, call):
    """The result of call (an expression of morvane and path) on a FIFO at
    path that a thread of the same process feeds with text: an array as
    [dtype, shape, values], anything else as JSON gives it back."""
    completed = subprocess.run([sys.executable, "-c", FIFO_SCRIPT, str(path), call], input=text,
                               capture_output=True, text=True, timeout=60)
    assert completed.returncode == 0, completed.stderr
    return json.loads(completed.stdout)
