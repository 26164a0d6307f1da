#include "support/media_maker.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>

#include "support/process.h"

namespace lumeo_test {

namespace {

const char *kSubrip =
    "1\n00:00:00,500 --> 00:00:01,500\nFirst cue\n\n"
    "2\n00:00:02,000 --> 00:00:03,000\nSecond cue\n\n";

const char *kAss =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 320\nPlayResY: 240\n\n"
    "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
    "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, "
    "Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
    "Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,2,"
    "10,10,10,1\n\n"
    "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
    "Dialogue: 0,0:00:00.50,0:00:01.50,Default,,0,0,0,,{\\i1}Styled cue\n"
    "Dialogue: 0,0:00:02.00,0:00:03.00,Default,,0,0,0,,Plain, with comma\n";

const char *kVideo = "-f lavfi -i testsrc2=size=%s:rate=25:duration=%d ";
const char *kTone = "-f lavfi -i sine=frequency=440:sample_rate=%d:duration=%d ";

std::string fmt(const char *pattern, const char *a, int b) {
  char buf[256];
  snprintf(buf, sizeof buf, pattern, a, b);
  return buf;
}

std::string video(const char *size, int seconds) { return fmt(kVideo, size, seconds); }

std::string tone(int rate, int seconds) {
  char buf[256];
  snprintf(buf, sizeof buf, kTone, rate, seconds);
  return buf;
}

// Six or eight distinct tones, one a channel, joined into one stream.
std::string surround(int channels, const char *layout, int seconds, int first_input = 0) {
  std::string in, labels;
  for (int c = 0; c < channels; c++) {
    char buf[160];
    snprintf(buf, sizeof buf, "-f lavfi -i sine=frequency=%d:sample_rate=48000:duration=%d ", 200 + 110 * c, seconds);
    in += buf;
    labels += '[';
    labels += std::to_string(first_input + c);
    labels += ":a]";
  }
  return in + "-filter_complex \"" + labels + "join=inputs=" + std::to_string(channels) +
         ":channel_layout=" + layout + "[a]\" -map \"[a]\" ";
}

// name -> arguments after "ffmpeg -y -v error"; {dir} is the cache folder.
std::map<std::string, std::string> recipes() {
  std::map<std::string, std::string> r;
  const std::string x264 = "-c:v libx264 -preset ultrafast -g 25 -bf 2 -pix_fmt yuv420p ";
  r["h264_aac.mp4"] = video("320x240", 3) + tone(44100, 3) + x264 + "-c:a aac -b:a 96k -ac 2 ";
  r["h264_640x360.mp4"] = video("640x360", 2) + x264 + "-an ";
  r["video_only.mp4"] = video("320x240", 2) + x264;
  r["w1366.mp4"] = video("1366x112", 1) + x264;
  r["w642.mp4"] = video("642x96", 1) + x264;
  r["w90.mp4"] = video("90x64", 1) + x264;
  r["surround.mkv"] = video("320x240", 3) + "-i {dir}/cues.srt -i {dir}/cues.ass " +
                      surround(6, "5.1", 3, 3) + "-map 0:v -map 1:s -map 2:s " + x264 +
                      "-c:a aac -b:a 192k -c:s:0 srt -c:s:1 ass ";
  r["keys4.flv"] = video("320x240", 4) + tone(44100, 4) +
                   "-c:v flv1 -g 25 -c:a libmp3lame -flvflags add_keyframe_index ";
  r["keys3.flv"] = video("320x240", 3) + "-c:v flv1 -g 25 -an -flvflags add_keyframe_index ";
  r["noindex.flv"] = video("320x240", 3) + "-c:v flv1 -g 25 -an ";
  r["mpeg4_mp3.avi"] = video("320x240", 2) + tone(44100, 2) + "-c:v mpeg4 -g 25 -c:a libmp3lame ";
  r["wmv2_wma2.asf"] = video("320x240", 2) + tone(44100, 2) + "-c:v wmv2 -g 25 -c:a wmav2 ";
  // A few MB each, for the index parser and VOD reads; only the ".wmv" name selects ASF there.
  const std::string h264_flv = "-c:v libx264 -preset ultrafast -g 25 -b:v 2M -c:a aac -flvflags add_keyframe_index ";
  r["h264_2m.flv"] = video("640x360", 12) + tone(44100, 12) + h264_flv;
  r["h264_30m.flv"] = video("640x360", 120) + tone(44100, 120) + h264_flv;
  r["wmv2_wma2.wmv"] = video("320x240", 10) + tone(44100, 10) + "-c:v wmv2 -g 25 -b:v 2M -c:a wmav2 ";
  r["rv10_ac3.rm"] = video("320x240", 10) + tone(44100, 10) + "-c:v rv10 -g 25 -b:v 2M -c:a ac3 ";
  r["mpeg2_ac3.ts"] = video("320x240", 2) + tone(48000, 2) + "-c:v mpeg2video -g 25 -c:a ac3 -ac 2 ";
  r["tone.mp3"] = tone(44100, 2) + "-c:a libmp3lame ";
  r["tone_60s.mp3"] = tone(44100, 60) + "-c:a libmp3lame -b:a 64k ";
  // Sound of more than the five seconds the VOD engine counts for media it cannot index (2 Mbit/s,
  // 1.25 MiB) and then more than the player's audio packet queue holds (2000 frames, 52 s).
  r["tone_100s_320k.mp3"] = tone(44100, 100) + "-c:a libmp3lame -b:a 320k ";
  r["tone.flac"] = tone(44100, 2) + "-c:a flac ";
  r["float.wav"] = tone(22050, 2) + "-c:a pcm_f32le ";
  r["float71.wav"] = surround(8, "7.1", 1) + "-c:a pcm_f32le ";
  r["flac8.flac"] = surround(8, "7.1", 2) + "-c:a flac -frame_size 65535 ";
  r["mov_text.mp4"] = video("320x240", 3) + "-i {dir}/cues.srt " + x264 + "-c:s mov_text ";
  r["size_a.ts"] = video("320x240", 1) + "-c:v mpeg2video -g 5 -pix_fmt yuv420p ";
  r["size_b.ts"] = video("352x288", 1) + "-c:v mpeg2video -g 5 -pix_fmt yuv422p ";
  // Sync clips: the frame number in sixteen luma bars of 20 pixels, a 50 ms beep each second.
  const std::string bars =
      "-f lavfi -i \"color=s=320x240:r=25,geq=lum='if(mod(floor(N/pow(2\\,floor(X/20)))\\,2)\\,235\\,16)'"
      ":cb=128:cr=128\" ";
  const std::string beeps =
      "-i \"aevalsrc='if(lt(mod(t\\,1)\\,0.05)\\,0.8*sin(2*PI*1000*t)\\,0)':s=48000:c=stereo\" ";
  r["sync.mp4"] = bars + "-f lavfi " + beeps + "-t 6 -c:v libx264 -g 25 -pix_fmt yuv420p -c:a aac ";
  r["sync.mkv"] = bars + "-f lavfi " + beeps + "-t 6 -c:v libx264 -g 25 -pix_fmt yuv420p -c:a aac ";
  r["sync.avi"] = bars + "-f lavfi " + beeps + "-t 6 -c:v mpeg4 -g 25 -q:v 3 -c:a libmp3lame ";
  r["sync_short_audio.mp4"] = bars + "-f lavfi -t 4 " + beeps + "-t 6 -c:v libx264 -g 25 -pix_fmt yuv420p -c:a aac ";
  // The player's main clip: testsrc2 above, the frame-number bars in the lowest 16 rows, the beeps
  // at 44.1 kHz, a keyframe each second.
  r["vrn_main.mp4"] =
      "-f lavfi -i testsrc2=size=320x224:rate=25 "
      "-f lavfi -i \"color=s=320x16:r=25,geq=lum='if(mod(floor(N/pow(2\\,floor(X/20)))\\,2)\\,235\\,16)'"
      ":cb=128:cr=128\" "
      "-f lavfi -i \"aevalsrc='if(lt(mod(t\\,1)\\,0.05)\\,0.8*sin(2*PI*1000*t)\\,0)':s=44100:c=stereo\" "
      "-filter_complex \"[0:v][1:v]vstack[v]\" -map \"[v]\" -map 2:a -t 4 "
      "-c:v libx264 -g 25 -keyint_min 25 -pix_fmt yuv420p -c:a aac -ac 2 ";
  r["sync_60s.mp4"] = bars + "-f lavfi " + beeps + "-t 60 -c:v libx264 -g 25 -pix_fmt yuv420p -c:a aac ";
  // Long groups of pictures: x264's default interval, and one key picture for the whole clip.
  r["sync_gop250.mp4"] = bars + "-f lavfi " + beeps + "-t 12 -c:v libx264 -g 250 -sc_threshold 0 -pix_fmt yuv420p -c:a aac ";
  r["sync_onekey.mp4"] = bars + "-f lavfi " + beeps +
                         "-t 8 -c:v libx264 -x264-params keyint=infinite:scenecut=0 -pix_fmt yuv420p -c:a aac ";
  r["sync_1080p.mp4"] =
      "-f lavfi -i \"color=s=1920x1080:r=25,geq=lum='if(mod(floor(N/pow(2\\,floor(X/20)))\\,2)\\,235\\,16)'"
      ":cb=128:cr=128\" -f lavfi " + beeps + "-t 6 -c:v libx264 -preset veryfast -g 50 -pix_fmt yuv420p -c:a aac ";
  r["sync.ts"] = bars + "-f lavfi " + beeps + "-t 6 -c:v mpeg2video -g 25 -q:v 3 -c:a ac3 ";
  // Network inputs: an FLV with its keyframe index and an MP4 whose index comes first.
  r["sync.flv"] = bars + "-f lavfi " + beeps +
                  "-t 6 -c:v flv1 -g 25 -q:v 3 -c:a libmp3lame -ar 44100 -flvflags add_keyframe_index ";
  r["sync_30s.flv"] = bars + "-f lavfi " + beeps +
                      "-t 30 -c:v flv1 -g 25 -q:v 3 -c:a libmp3lame -ar 44100 -flvflags add_keyframe_index ";
  r["sync_faststart.mp4"] = bars + "-f lavfi " + beeps +
                            "-t 6 -c:v libx264 -g 25 -pix_fmt yuv420p -c:a aac -movflags +faststart ";
  // Preview clips: a 90x60 picture (unscaled thumbnails) with the frame-number bars over
  // changing chroma, and x264 clips that declare 5 and 16 reference frames.
  r["bars_90x60.mp4"] =
      "-f lavfi -i \"color=s=90x60:r=25,geq=lum='if(mod(floor(N/pow(2\\,floor(X/20)))\\,2)\\,235\\,16)'"
      ":cb='mod(X*3+N\\,256)':cr='mod(Y*4+2*N\\,256)'\" -t 2 -c:v libx264 -g 25 -pix_fmt yuv420p ";
  // A long, nearly still clip that keeps playing through a whole overlay test.
  r["still_600s.mp4"] = "-f lavfi -i color=c=gray:s=96x64:r=5 -t 600 -c:v libx264 -g 50 -pix_fmt yuv420p ";
  const std::string refs = video("320x240", 1) + "-c:v libx264 -preset veryfast -pix_fmt yuv420p -an -x264-params ref=";
  r["ref5.mp4"] = refs + "5 ";
  r["ref5.mkv"] = refs + "5 ";
  r["ref16.mp4"] = refs + "16 ";
  r["ref16.mkv"] = refs + "16 ";
  // The segment H.264 path: containers and streams it leaves to software, and the cuts it makes.
  r["h264.avi"] = video("320x240", 1) + x264 + "-an ";
  r["h264.ts"] = video("320x240", 1) + x264 + "-an ";
  r["mpeg4.mp4"] = video("320x240", 1) + "-c:v mpeg4 -g 25 -an ";
  const std::string keys = "-c:v libx264 -preset ultrafast -bf 2 -sc_threshold 0 -pix_fmt yuv420p -an ";
  r["keys10_640x360.mp4"] = video("640x360", 24) + keys + "-g 10 -keyint_min 10 ";
  r["keys25_720p.mp4"] = video("1280x720", 12) + keys + "-g 25 -keyint_min 25 ";
  r["keyint2000.mp4"] = video("160x96", 44) + keys + "-g 2000 -keyint_min 2000 ";
  // Frame-number bars (as the sync clips) at the widths of the three copy rules.
  const std::string wide_bars = "-f lavfi -i \"color=s=%s:r=25,geq=lum='if(mod(floor(N/pow(2\\,floor(X/20)))\\,2)\\,235\\,16)'"
                                ":cb=128:cr=128\" -t %d ";
  r["bars_640.mp4"] = fmt(wide_bars.c_str(), "640x96", 4) + keys + "-g 10 -keyint_min 10 ";
  r["bars_1366.mp4"] = fmt(wide_bars.c_str(), "1366x64", 2) + keys + "-g 10 -keyint_min 10 ";
  // A long clip with its index first: cut short, it still declares its whole length.
  r["long_150s_faststart.mp4"] = video("64x64", 150) + "-c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -an "
                                 "-movflags +faststart ";
  r["sync_video_only.mp4"] = bars + "-t 4 -c:v libx264 -g 25 -pix_fmt yuv420p -an ";
  // Longer clips for the benchmarks, encoded as a phone's downloads are (CABAC, B-frames).
  const std::string x264_bench = "-c:v libx264 -preset veryfast -g 50 -pix_fmt yuv420p ";
  r["bench_360p.mp4"] = video("640x360", 20) + tone(44100, 20) + x264_bench + "-c:a aac -b:a 96k -ac 2 ";
  r["bench_720p.mp4"] = video("1280x720", 1) + x264_bench + "-an ";
  r["bench_720p_60s.mp4"] = video("1280x720", 60) + tone(44100, 60) + x264_bench + "-c:a aac -b:a 96k -ac 2 ";
  r["bench_1080p_60s.mp4"] = video("1920x1080", 60) + tone(44100, 60) + x264_bench + "-c:a aac -b:a 96k -ac 2 ";
  r["bench_1080p_20s.mp4"] = video("1920x1080", 20) + x264_bench + "-an ";
  // 4K 10-bit HEVC at 60 pictures a second: heavier than two processors play in real time.
  r["bench_4k_hevc10.mp4"] = "-f lavfi -i testsrc2=size=3840x2160:rate=60:duration=2 "
                             "-c:v libx265 -preset ultrafast -x265-params log-level=error -pix_fmt yuv420p10le -an ";
  // Short GOPs: at this size the player decodes keyframes only.
  r["bench_1080p.mp4"] = video("1920x1080", 8) + "-c:v libx264 -preset veryfast -g 5 -pix_fmt yuv420p -an ";
  r["bench_aac51.mp4"] = surround(6, "5.1", 60) + "-c:a aac -b:a 256k ";
  r["bench_keys.flv"] = video("320x240", 60) + tone(44100, 60) +
                        "-c:v flv1 -g 25 -c:a libmp3lame -flvflags add_keyframe_index ";
  // About 20 MB of plain frames: a large file for transfer tests, quick to make.
  r["transfer_20m.mkv"] = video("320x240", 7) + "-c:v rawvideo -pix_fmt yuv420p -an ";
  r["transfer_50m.mkv"] = video("320x240", 18) + "-c:v rawvideo -pix_fmt yuv420p -an ";
  // Some tens of MB of MP4, as a peer would hold a download.
  r["transfer_25m.mp4"] = video("1280x720", 14) + "-c:v mpeg4 -q:v 1 -pix_fmt yuv420p -an ";
  return r;
}

std::string cache_dir() {
  const char *tmp = getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumeo-media-cache";
  mkdir(dir.c_str(), 0755);
  return dir;
}

bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

void write_once(const std::string &path, const char *text) {
  if (exists(path)) return;
  std::string tmp = path + ".part" + std::to_string(getpid());
  FILE *f = fopen(tmp.c_str(), "we");
  if (!f) return;
  fputs(text, f);
  fclose(f);
  rename(tmp.c_str(), path.c_str());
}

std::string replace_dir(std::string args, const std::string &dir) {
  for (size_t p; (p = args.find("{dir}")) != std::string::npos;) args.replace(p, 5, dir);
  return args;
}

// Held while a clip is made: test programs run side by side, and each would otherwise make the
// same clip at once on a fresh machine. Let go with the process if it dies.
class ClipLock {
 public:
  explicit ClipLock(const std::string &out) : fd_(open((out + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~ClipLock() {
    if (fd_ >= 0) close(fd_);
  }
  ClipLock(const ClipLock &) = delete;
  ClipLock &operator=(const ClipLock &) = delete;

 private:
  int fd_;
};

}  // namespace

std::string run_tool(const std::string &tool_and_args, bool *ok) {
  std::string out;
  int rc = run_command(tool_and_args + " </dev/null 2>/dev/null", &out);
  if (ok) *ok = rc == 0;
  return out;
}

std::vector<std::string> media_clip_names() {
  std::vector<std::string> names;
  for (const auto &[name, args] : recipes()) names.push_back(name);
  names.push_back("size_change.ts");
  return names;
}

std::string media_clip(const std::string &name) {
  static std::recursive_mutex lock;
  std::lock_guard<std::recursive_mutex> guard(lock);
  const std::string dir = cache_dir();
  write_once(dir + "/cues.srt", kSubrip);
  write_once(dir + "/cues.ass", kAss);
  if (name == "size_change.ts") {
    // Two transport streams back to back: size and pixel format change mid-stream.
    std::string a = media_clip("size_a.ts"), b = media_clip("size_b.ts");
    if (a.empty() || b.empty()) return {};
    std::string out = dir + "/size_change.ts";
    if (!exists(out)) {
      std::string tmp = out + ".part" + std::to_string(getpid());
      run_command("cat " + shell_quote(a) + " " + shell_quote(b) + " > " + shell_quote(tmp));
      rename(tmp.c_str(), out.c_str());
    }
    return out;
  }
  auto all = recipes();
  auto it = all.find(name);
  if (it == all.end()) return {};
  std::string args = replace_dir(it->second, dir);
  std::string out = dir + "/" + std::to_string(std::hash<std::string>{}(args) & 0xFFFFFFFF) + "-" + name;
  if (exists(out)) return out;
  ClipLock made_here(out);
  if (exists(out)) return out;  // made by another process while this one waited
  size_t dot = name.rfind('.');
  std::string tmp = out + ".part" + std::to_string(getpid()) + name.substr(dot);
  std::string cmd = "ffmpeg -y -v error -nostdin " + args + "-f " +
                    (name.substr(dot + 1) == "mkv"   ? std::string("matroska")
                     : name.substr(dot + 1) == "ts"  ? std::string("mpegts")
                     : name.substr(dot + 1) == "wav" ? std::string("wav")
                     : name.substr(dot + 1) == "wmv" ? std::string("asf")
                                                     : name.substr(dot + 1)) +
                    " " + shell_quote(tmp);
  if (run_command(cmd + " </dev/null") != 0 || !exists(tmp)) {
    fprintf(stderr, "media maker: could not make %s: %s\n", name.c_str(), cmd.c_str());
    unlink(tmp.c_str());
    return {};
  }
  rename(tmp.c_str(), out.c_str());
  return out;
}

}  // namespace lumeo_test
