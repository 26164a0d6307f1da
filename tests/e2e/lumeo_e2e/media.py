"""Clips made by ffmpeg for the cases: each frame one solid colour of a palette (changing every frame)
with a band across the middle that shows how far into the clip the frame lies (white left of
position / length, black right of it)."""
import os
import subprocess
import tempfile
import zlib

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


def _made(folder, name, make):
    """The clip folder/name, made once: make(tmp) writes it under a temporary name and answers whether
    ffmpeg succeeded."""
    path = os.path.join(folder, name)
    if os.path.exists(path):
        return path
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(dir=folder, suffix=".mp4")
    os.close(fd)
    if not make(tmp):
        os.unlink(tmp)
        raise RuntimeError("ffmpeg could not make " + name)
    os.chmod(tmp, 0o644)
    os.replace(tmp, path)  # cases running at once may make the same clip
    return path


def colour_clip(folder, seconds, name=None):
    """An H.264+AAC MP4 of the pattern above; made once per folder and length."""
    def make(tmp):
        cmd = ["ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "%dx%d" % (WIDTH, HEIGHT),
               "-r", str(FPS), "-i", "-", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100",
               "-t", str(seconds), "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
               "-g", str(FPS), "-c:a", "aac", "-b:a", "64k", "-shortest", "-movflags", "+faststart", tmp]
        p = subprocess.Popen(cmd, stdin=subprocess.PIPE)
        for frame in _frames(seconds):
            p.stdin.write(frame)
        p.stdin.close()
        return p.wait() == 0

    return _made(folder, name or "colours-%ds.mp4" % seconds, make)


# The banded clip: one colour with a band of another across its first rows and a third across its
# last, so that a shot shows whether the picture's first and last rows are on the screen.
BANDED_COLOURS = {"top": (230, 30, 30), "middle": (40, 80, 200), "bottom": (30, 220, 30)}
BANDED_ROWS = 16


def banded_clip(folder, width, height, seconds):
    """An H.264 MP4 of width x height made by ffmpeg's own sources; made once per folder and size."""
    hexes = {k: "0x%02x%02x%02x" % c for k, c in BANDED_COLOURS.items()}
    video = ("color=c=%s:s=%dx%d:r=%d:d=%d,drawbox=x=0:y=0:w=iw:h=%d:color=%s:t=fill,"
             "drawbox=x=0:y=ih-%d:w=iw:h=%d:color=%s:t=fill"
             % (hexes["middle"], width, height, FPS, seconds, BANDED_ROWS, hexes["top"], BANDED_ROWS, BANDED_ROWS,
                hexes["bottom"]))

    def make(tmp):
        cmd = ["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", video, "-c:v", "libx264", "-preset", "ultrafast",
               "-pix_fmt", "yuv420p", "-g", str(FPS), "-movflags", "+faststart", "-f", "mp4", tmp]
        return subprocess.run(cmd).returncode == 0

    return _made(folder, "banded-%dx%d-%ds.mp4" % (width, height, seconds), make)


def heavy_clip(folder, seconds=3, fps=60, sound=20):
    """A 3840x2160 10-bit HEVC+AAC MP4 that two processors cannot decode in real time: the moving test
    pattern of ffmpeg's testsrc2 with the position band of the colour clip (same rows, scaled), so the
    band tells how far into the pictures a shown one lies. The sound lasts longer than the pictures: the
    play, which ends with its sound, leaves a slow machine the time to decode them all, while the few
    pictures keep the encoding short. Made once per folder."""
    w, h = 3840, 2160
    top, rows = BAND[0] * h // HEIGHT, (BAND[1] - BAND[0]) * h // HEIGHT
    band = ("[0]drawbox=x=0:y=%d:w=iw:h=%d:color=0x101010:t=fill[b];"
            "[b][1]overlay=x='-W+W*t/%d':y=%d:eval=frame:shortest=1[v]" % (top, rows, seconds, top))

    def make(tmp):
        cmd = ["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=%dx%d:rate=%d:duration=%d" % (w, h, fps, seconds),
               "-f", "lavfi", "-i", "color=white:s=%dx%d:r=%d" % (w, rows, fps),
               "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=%d" % sound,
               "-filter_complex", band, "-map", "[v]", "-map", "2", "-c:v", "libx265", "-preset", "ultrafast",
               "-x265-params", "log-level=error", "-pix_fmt", "yuv420p10le", "-c:a", "aac", "-b:a", "64k",
               "-movflags", "+faststart", tmp]
        return subprocess.run(cmd).returncode == 0

    return _made(folder, "heavy-%ds-%dfps-%ds.mp4" % (seconds, fps, sound), make)


def sound_file(folder, layout, sample_format, seconds):
    """A tone of `seconds` in the channel layout (mono ... 7.1) whose decoder gives `sample_format`: s16,
    s32 and flt as PCM in a WAV, fltp as AAC in an M4A. Made once per folder and kind."""
    kinds = {"s16": ("pcm_s16le", "wav", "wav"), "s32": ("pcm_s32le", "wav", "wav"),
             "flt": ("pcm_f32le", "wav", "wav"), "fltp": ("aac", "ipod", "m4a")}
    codec, muxer, ext = kinds[sample_format]

    def make(tmp):
        cmd = ["ffmpeg", "-v", "error", "-y", "-f", "lavfi",
               "-i", "sine=frequency=440:sample_rate=48000:duration=%d" % seconds,
               "-af", "aformat=channel_layouts=%s" % layout, "-c:a", codec, "-f", muxer, tmp]
        return subprocess.run(cmd).returncode == 0

    return _made(folder, "tone-%s-%s-%ds.%s" % (layout.replace(".", "_"), sample_format, seconds, ext), make)


def subtitled_clip(folder, seconds, events):
    """The colour clip in Matroska with an ASS track of `events`: (start, end, text) in seconds, the
    text as an ASS file writes it. Made once per folder, length and events."""
    def stamp(t):
        return "%d:%02d:%05.2f" % (t // 3600, t % 3600 // 60, t % 60)

    ass = ("[Script Info]\nScriptType: v4.00+\nPlayResX: %d\nPlayResY: %d\n\n[V4+ Styles]\n"
           "Format: Name, Fontname, Fontsize, PrimaryColour, Alignment\nStyle: Default,Sans,20,&H00FFFFFF,2\n\n"
           "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n" % (WIDTH, HEIGHT)
           + "".join("Dialogue: 0,%s,%s,Default,,0,0,0,,%s\n" % (stamp(a), stamp(b), text) for a, b, text in events))
    name = "subtitled-%ds-%08x.mkv" % (seconds, zlib.crc32(ass.encode()))
    clip = colour_clip(folder, seconds)

    def make(tmp):
        with tempfile.NamedTemporaryFile("w", suffix=".ass", dir=folder) as f:
            f.write(ass)
            f.flush()
            cmd = ["ffmpeg", "-v", "error", "-y", "-i", clip, "-i", f.name, "-map", "0", "-map", "1", "-c", "copy",
                   "-c:s", "ass", "-f", "matroska", tmp]
            return subprocess.run(cmd).returncode == 0

    return _made(folder, name, make)


def av1_clip(folder, seconds):
    """The colour clip's pictures in AV1 (decoded by libdav1d), with its sound. Made once per folder and length."""
    clip = colour_clip(folder, seconds)

    def make(tmp):
        cmd = ["ffmpeg", "-v", "error", "-y", "-i", clip, "-c:v", "libaom-av1", "-cpu-used", "8", "-row-mt", "1",
               "-c:a", "copy", "-f", "mp4", tmp]
        return subprocess.run(cmd).returncode == 0

    return _made(folder, "av1-%ds.mp4" % seconds, make)


def damaged_clip(folder, seconds):
    """The colour clip with a run of bytes in its middle overwritten: it still plays, and the decoders
    complain. Made once per folder and length."""
    clip = colour_clip(folder, seconds)

    def make(tmp):
        with open(clip, "rb") as f:
            data = bytearray(f.read())
        # The index stands at the front (faststart): the middle of the file is media data.
        middle = len(data) // 2
        data[middle:middle + 4096] = bytes((i * 37) & 0xFF for i in range(4096))
        with open(tmp, "wb") as f:
            f.write(data)
        return True

    return _made(folder, "damaged-%ds.mp4" % seconds, make)


# The marked clip: one colour with a band of another across its first rows and a third down its
# first columns, so that a shot shows which way up and which way round the picture stands.
MARKED_COLOURS = {"top": (230, 30, 30), "left": (230, 210, 30), "middle": (40, 80, 200)}
MARKED_SHARE = 8  # each band is an eighth of the picture's side


def marked_clip(folder, width, height, seconds, codec="h264", sar=None, rotate=None):
    """A width x height clip of the marked picture: H.264 in MP4, or MPEG-2 ("mpeg2") in an MPEG
    program stream (MP4 when turned); sar ("64/45") is the samples' aspect ratio written into the
    stream, rotate the file's rotate tag as FFmpeg writes it (its display matrix). Made once per
    folder and kind."""
    hexes = {k: "0x%02x%02x%02x" % c for k, c in MARKED_COLOURS.items()}
    video = ("color=c=%s:s=%dx%d:r=%d:d=%d,drawbox=x=0:y=0:w=iw:h=ih/%d:color=%s:t=fill,"
             "drawbox=x=0:y=0:w=iw/%d:h=ih:color=%s:t=fill"
             % (hexes["middle"], width, height, FPS, seconds, MARKED_SHARE, hexes["top"], MARKED_SHARE,
                hexes["left"]))
    if sar:
        video += ",setsar=" + sar
    mp4 = codec != "mpeg2" or rotate is not None
    encode = (["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", str(FPS)] if codec != "mpeg2"
              else ["-c:v", "mpeg2video", "-q:v", "3", "-pix_fmt", "yuv420p", "-g", "12"])

    def make(tmp):
        plain = tmp + ".plain"
        cmd = ["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", video] + encode + [
            "-f", "mp4" if mp4 else "mpeg", plain]
        try:
            if subprocess.run(cmd).returncode != 0:
                return False
            # FFmpeg 5.1 keeps the rotate tag only when it copies the stream.
            tag = [] if rotate is None else ["-metadata:s:v:0", "rotate=%d" % rotate]
            return subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", plain, "-c", "copy"] + tag +
                                  ["-f", "mp4" if mp4 else "mpeg", tmp]).returncode == 0
        finally:
            if os.path.exists(plain):
                os.unlink(plain)

    name = "marked-%s-%dx%d-%ds-sar%s-rot%s.%s" % (codec, width, height, seconds, (sar or "1").replace("/", "_"),
                                                  rotate if rotate is not None else 0, "mp4" if mp4 else "mpg")
    return _made(folder, name, make)


def named_colour(rgb, colours, tolerance=90):
    """The name of the colour of `colours` (name -> rgb) nearest to rgb, or 'other' when none is
    within tolerance (the sum of the channels' differences)."""
    name, colour = min(colours.items(), key=lambda kv: sum(abs(a - b) for a, b in zip(rgb, kv[1])))
    return name if sum(abs(a - b) for a, b in zip(rgb, colour)) <= tolerance else "other"
