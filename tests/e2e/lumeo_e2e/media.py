"""Clips made by ffmpeg for the cases: each frame one solid colour of a palette (changing every frame)
with a band across the middle that shows how far into the clip the frame lies (white left of
position / length, black right of it)."""
import os
import subprocess
import tempfile

PALETTE = [(220, 40, 40), (40, 200, 40), (40, 60, 220), (220, 200, 40), (200, 40, 200), (40, 200, 200)]
WIDTH, HEIGHT = 480, 320  # the player's video window is 480x320 points: the picture fills it
BAND = (150, 180)  # rows of the position band in the clip
FPS = 25


def colour_of_frame(n):
    return PALETTE[n % len(PALETTE)]


def near_palette(rgb, tolerance=48):
    return any(sum(abs(a - b) for a, b in zip(rgb, c)) <= tolerance for c in PALETTE)


def _frames(seconds):
    total = seconds * FPS
    for n in range(total):
        c = bytes(colour_of_frame(n))
        plain = c * WIDTH
        split = WIDTH * n // max(1, total - 1)
        band = b"\xff\xff\xff" * split + b"\x10\x10\x10" * (WIDTH - split)
        yield plain * BAND[0] + band * (BAND[1] - BAND[0]) + plain * (HEIGHT - BAND[1])


def colour_clip(folder, seconds, name=None):
    """An H.264+AAC MP4 of the pattern above; made once per folder and length."""
    name = name or "colours-%ds.mp4" % seconds
    path = os.path.join(folder, name)
    if os.path.exists(path):
        return path
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(dir=folder, suffix=".mp4")
    os.close(fd)
    cmd = ["ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "%dx%d" % (WIDTH, HEIGHT),
           "-r", str(FPS), "-i", "-", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100",
           "-t", str(seconds), "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
           "-g", str(FPS), "-c:a", "aac", "-b:a", "64k", "-shortest", "-movflags", "+faststart", tmp]
    p = subprocess.Popen(cmd, stdin=subprocess.PIPE)
    for frame in _frames(seconds):
        p.stdin.write(frame)
    p.stdin.close()
    if p.wait() != 0:
        os.unlink(tmp)
        raise RuntimeError("ffmpeg could not make " + name)
    os.chmod(tmp, 0o644)
    os.replace(tmp, path)  # cases running at once may make the same clip
    return path
