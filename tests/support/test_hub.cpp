/*
 * Answers HTTP queries from a queue of scripted turns, with a python3 child doing the packet work.
 * A query reaches respond(), which takes the front turn, has the child encode its JSON under the
 * query's sequence number, and hands the server the bytes to send. The encode and decode helpers
 * go through codec_ask(), which shares one child across the process under a lock of its own, apart
 * from the lock on the turns. Script a turn before its query arrives, since an empty queue leaves
 * respond() nothing to answer with.
 */
#include "support/test_hub.h"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "support/python_ref.h"

namespace lumeo_test {

namespace {

const char kCodecPath[] = LUMEO_TEST_SUPPORT_DIR "/hub_codec.py";

// One reference codec for the whole process, asked line by line: a python start per reply took
// seconds on a loaded machine, and the hub answered after its task had gone on without it.
struct Codec {
  std::mutex lock;
  pid_t pid = -1;
  int fd = -1;
  std::string pending;  // read past the last reply's end
};

Codec &codec() {
  static Codec c;
  return c;
}

// The socket is closed before the wait: the child sees the end of its input and can leave, while
// the other order could wait forever.
void codec_stop(Codec &c) {
  if (c.fd >= 0) close(c.fd);
  c.fd = -1;
  if (c.pid > 0) waitpid(c.pid, nullptr, 0);
  c.pid = -1;
  c.pending.clear();
}

bool codec_start(Codec &c) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
  const pid_t pid = fork();
  if (pid == 0) {
    // One socket serves as the child's stdin and stdout. The dup2 copies survive exec, while the
    // close-on-exec originals do not, so closing the parent's end really ends the child's input.
    // The -u flag keeps replies from sitting in python's buffer.
    dup2(sv[1], 0);
    dup2(sv[1], 1);
    execlp("python3", "python3", "-u", kCodecPath, static_cast<char *>(nullptr));
    _exit(127);
  }
  close(sv[1]);
  if (pid < 0) {
    close(sv[0]);
    return false;
  }
  c.pid = pid;
  c.fd = sv[0];
  return true;
}

// Bytes after the newline stay in pending for the next call; false means the child closed its end
// or the read failed.
bool codec_line(Codec &c, std::string *line) {
  size_t end;
  while ((end = c.pending.find('\n')) == std::string::npos) {
    char chunk[4096];
    const ssize_t n = read(c.fd, chunk, sizeof(chunk));
    if (n <= 0) return false;
    c.pending.append(chunk, size_t(n));
  }
  *line = c.pending.substr(0, end);
  c.pending.erase(0, end + 1);
  return true;
}

// One request line and its reply: one line, or (fields) lines up to ".", which is kept.
bool codec_ask(const std::string &request, bool fields, std::string *out) {
  Codec &c = codec();
  // Held for the whole exchange, so that two threads' requests and replies cannot mix.
  std::lock_guard<std::mutex> guard(c.lock);
  // A codec that died (a request it could not take) is started again once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (c.fd < 0 && !codec_start(c)) return false;
    // Drops the partial reply of a codec that died in the first attempt.
    out->clear();
    bool ok = true;
    for (size_t at = 0; ok && at < request.size();) {
      // MSG_NOSIGNAL turns a write to a dead codec into an error instead of a SIGPIPE that would
      // end the test process.
      const ssize_t n = send(c.fd, request.data() + at, request.size() - at, MSG_NOSIGNAL);
      ok = n > 0;
      if (ok) at += size_t(n);
    }
    std::string line;
    while (ok && (ok = codec_line(c, &line))) {
      *out += line + "\n";
      if (!fields || line == ".") return true;
    }
    codec_stop(c);
  }
  return false;
}

std::string from_hex(const std::string &hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Reads bytes 4 to 7, lowest first: 01 02 00 00 gives 0x0201, or 513. A body under 8 bytes gives
// 0.
uint32_t seq_of(const std::string &body) {
  if (body.size() < 8) return 0;
  uint32_t v = 0;
  for (int i = 7; i >= 4; --i) v = (v << 8) | uint8_t(body[size_t(i)]);
  return v;
}

}  // namespace

std::string hub_http_reply(const std::string &packet, bool close) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(packet.size()) + "\r\n" +
         (close ? "Connection: close\r\n" : "") + "\r\n" + packet;
}

TestHub::TestHub() {
  server_.set_responder([this](const HttpTestRequest &r, HttpTestReply *reply) { return respond(r, reply); });
}

// server_ is declared before mutex_ and turns_ and so is destroyed after them; stopping it here
// comes while the state respond() uses still exists.
TestHub::~TestHub() { server_.stop(); }

// Without its codec the hub could answer nothing, and a test would wait out its bound for replies.
// The codec starts here, so a test's first answer does not wait for python to start.
bool TestHub::start() {
  std::string out;
  return codec_ask("decode 00\n", true, &out) && server_.start();
}

void TestHub::script(const HubTurn &turn) {
  std::lock_guard<std::mutex> lock(mutex_);
  turns_.push_back(turn);
}

void TestHub::answer(const std::string &json, bool close_after) {
  HubTurn t;
  t.answer_json = json;
  t.close_after = close_after;
  script(t);
}

std::string TestHub::encode(uint32_t seq, const std::string &json) {
  std::string out;
  if (!codec_ask("answer " + std::to_string(seq) + " " + json + "\n", false, &out)) return "";
  return from_hex(out.substr(0, out.find('\n')));
}

namespace {

// Splits each line at its first space: "a b c" becomes key "a" with value "b c", and a line
// without a space gets an empty value. A repeated key keeps its last value.
std::map<std::string, std::string> _fields(const std::string &verb, const std::string &bytes) {
  std::map<std::string, std::string> fields;
  std::string out;
  if (!codec_ask(verb + " " + to_hex(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()) + "\n", true,
                 &out)) {
    fields["error"] = "codec failed";
    return fields;
  }
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line) && line != ".") {
    const size_t sp = line.find(' ');
    fields[line.substr(0, sp)] = sp == std::string::npos ? "" : line.substr(sp + 1);
  }
  return fields;
}

}  // namespace

std::string TestHub::encrypt(const std::string &plain) {
  std::string out;
  const std::string hex = to_hex(reinterpret_cast<const uint8_t *>(plain.data()), plain.size());
  if (!codec_ask("plain " + hex + "\n", false, &out)) return "";
  return from_hex(out.substr(0, out.find('\n')));
}

std::map<std::string, std::string> TestHub::decode(const std::string &body) const { return _fields("decode", body); }

std::map<std::string, std::string> TestHub::decode_report(const std::string &packet) {
  return _fields("report", packet);
}

std::map<std::string, std::string> TestHub::decode_hub_report(const std::string &packet) {
  return _fields("hubreport", packet);
}

bool TestHub::respond(const HttpTestRequest &request, HttpTestReply *reply) {
  HubTurn turn;
  {
    // The lock covers just the queue, so script() is not held up while the codec works on the
    // answer.
    std::lock_guard<std::mutex> lock(mutex_);
    if (turns_.empty()) return false;
    turn = turns_.front();
    turns_.pop_front();
  }
  if (turn.close_now) {
    *reply = HttpTestReply::close_now();
    return true;
  }
  if (turn.silent) {
    *reply = HttpTestReply::raw("", false);
    return true;
  }
  std::string bytes = turn.raw;
  if (!turn.answer_json.empty()) {
    bytes = hub_http_reply(encode(seq_of(request.body), turn.answer_json), turn.close_after);
    // The notice goes first under sequence number 0 and never says "Connection: close", as the
    // answer still follows it.
    if (!turn.notice_json.empty()) bytes = hub_http_reply(encode(0, turn.notice_json), false) + bytes;
  }
  *reply = HttpTestReply::raw(bytes, turn.close_after || turn.close_unsaid);
  reply->keep_open = turn.keep_open;
  if (turn.drip) {
    reply->pieces.clear();
    for (char c : bytes) reply->pieces.emplace_back(1, c);
  }
  return true;
}

}  // namespace lumeo_test
