// The test hub: HttpTestServer with a responder that answers each enveloped query by script. The
// answers are built and encrypted, and the logged queries decoded, by the python3 reference codec
// (hub_codec.py), so the codec a test trusts is not the one under test.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "support/http_test_server.h"

namespace lumeo_test {

// One scripted turn: an answer plan for hub_codec.py ("answer" JSON), or raw reply bytes.
struct HubTurn {
  std::string answer_json;  // given the request's own sequence number
  std::string raw;          // sent as it stands when answer_json is empty
  bool close_after = false; // the reply says "Connection: close" and the connection ends
  bool close_now = false;   // no reply: the connection just ends
  bool silent = false;      // no reply; the connection stays open
  std::string notice_json;    // a notice answer that goes ahead of the answer in the same reply
  bool close_unsaid = false;  // the connection ends after the reply, which does not say so
  bool drip = false;          // the reply goes one byte per write
  bool keep_open = false;     // in gateway mode: this reply leaves the connection open
};

class TestHub {
 public:
  TestHub();
  ~TestHub();
  // False also when the reference codec does not answer.
  bool start();
  uint16_t port() const { return server_.port(); }
  HttpTestServer &server() { return server_; }
  void script(const HubTurn &turn);
  void answer(const std::string &json, bool close_after = false);
  // Every request's body as logged, in arrival order.
  std::vector<HttpTestRequest> requests() const { return server_.requests(); }
  // The decoded fields of a logged query body ("error" when it does not decode).
  std::map<std::string, std::string> decode(const std::string &body) const;
  // The fields of an embedded report packet (9101 or 9103).
  static std::map<std::string, std::string> decode_report(const std::string &packet);
  // The fields of a hub-family report packet (3009, 3011, 2005), decrypted.
  static std::map<std::string, std::string> decode_hub_report(const std::string &packet);
  // A packet given in plain, encrypted after byte 12 by the reference.
  static std::string encrypt(const std::string &plain);
  // An encrypted answer packet for seq from a plan.
  static std::string encode(uint32_t seq, const std::string &json);

 private:
  bool respond(const HttpTestRequest &request, HttpTestReply *reply);
  HttpTestServer server_;
  std::mutex mutex_;
  std::deque<HubTurn> turns_;
};

std::string hub_http_reply(const std::string &packet, bool close);

}  // namespace lumeo_test
