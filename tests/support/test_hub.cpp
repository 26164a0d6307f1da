#include "support/test_hub.h"

#include <sstream>

#include "support/python_ref.h"
#include "support/temp_dir.h"

namespace lumeo_test {

namespace {

std::string codec_script() {
  std::string here = __FILE__;
  return read_file(here.substr(0, here.rfind('/')) + "/hub_codec.py");
}

std::string from_hex(const std::string &hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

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

TestHub::~TestHub() { server_.stop(); }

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
  if (!run_python(codec_script(), "answer " + std::to_string(seq) + " " + json + "\n", &out)) return "";
  return from_hex(out.substr(0, out.find('\n')));
}

namespace {

std::map<std::string, std::string> _fields(const std::string &verb, const std::string &bytes) {
  std::map<std::string, std::string> fields;
  std::string out;
  if (!run_python(codec_script(),
                  verb + " " + to_hex(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()) + "\n", &out)) {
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
  if (!run_python(codec_script(), "plain " + hex + "\n", &out)) return "";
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
