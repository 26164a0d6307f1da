/*
 * Checks what the connect manager does with each server, origin, CDN copy or peer it is offered:
 * take it, report it as a duplicate, or ignore it. The tests call the cm_add functions, mostly
 * through the CmTest helpers, then read the manager's lists, counters and report directly. An
 * ignored resource usually still returns SUCCESS, so the return code alone proves little and the
 * lists have to be checked too. Most tests never tick, so resources stay in the idle lists in the
 * order they were placed. The last tests cover the resource budget shared by all managers and the
 * behaviour with thousands of entries.
 */
#include <string>

#include "cm_fixture.h"
#include "engine/connect/cm_res_index.h"
#include "platform/net/sd_url.h"

namespace {

using lumeo_test::FakePipeKind;
using lumeo_test::FakeRes;

// Two URLs of one host whose hashes collide: the hash moves four bits a character, so '1' then 'a'
// add what '2' then 'Q' add (49 * 16 + 97 == 50 * 16 + 81).
std::pair<std::string, std::string> colliding_urls() { return {"http://h/1a", "http://h/2Q"}; }

// Uses the product's own hash, so the collision is checked against the real function and not
// against a copy of its arithmetic.
uint32 url_hash(const std::string &url) {
  uint32 hash = 0;
  sd_get_url_hash_value(url.c_str(), uint32(url.size()), &hash);
  return hash;
}

TEST_F(CmTest, ServerUrlsAreKnownByTheirFullText) {
  const auto [a, b] = colliding_urls();
  // Without a real collision the rows for a and b below would pass and prove nothing.
  ASSERT_EQ(url_hash(a), url_hash(b));
  const struct {
    std::string url;
    int32 result;
  } rows[] = {
      {"HTTP://H/a", SUCCESS},
      {"http://H/a", CM_SERVER_RES_EXIST},  // the scheme is lower-cased
      {"http://h/A", SUCCESS},
      {"Http://h/A", CM_SERVER_RES_EXIST},
      {a, SUCCESS},
      {b, SUCCESS},  // same hash, other text
      {b, CM_SERVER_RES_EXIST},
      {"ftp://h/f", SUCCESS},
      {"ed2k://|file|x|1|", SUCCESS},  // unknown kinds are counted and ignored
  };
  // The rows share one manager and depend on their order: each CM_SERVER_RES_EXIST row repeats a
  // URL that an earlier row added.
  for (const auto &row : rows) EXPECT_EQ(row.result, add_server(row.url)) << row.url;
  EXPECT_EQ((std::vector<std::string>{"http://H/a", "http://h/A", a, b, "ftp://h/f"}), names(cm_._idle_server_res_list));
  EXPECT_EQ(5u, cm_._cur_res_num);
  EXPECT_EQ(5u, gcm_get_res_num());
  // Five listed servers plus the ed2k link make six. The three duplicates are not counted.
  EXPECT_EQ(6u, cm_._report._res_server_total);
}

TEST_F(CmTest, DisabledKindsAndOriginModeIgnoreServers) {
  const struct {
    uint32 CM_SETTINGS::*field;
    const char *url;
  } rows[] = {{&CM_SETTINGS::_enable_server_download, "http://h/1"},
              {&CM_SETTINGS::_enable_http_download, "http://h/2"},
              {&CM_SETTINGS::_enable_ftp_download, "ftp://h/3"}};
  // One switch is off at a time and is put back on afterwards, so each refusal has a single cause.
  // The refused server still gets SUCCESS; only the list comparison further down shows that it was
  // dropped.
  for (const auto &row : rows) {
    settings().*row.field = 0;
    EXPECT_EQ(SUCCESS, add_server(row.url));
    settings().*row.field = 1;
  }
  // Shows that FTP is accepted again once its switch is back on, so this is the one server
  // expected in the list.
  EXPECT_EQ(SUCCESS, add_server("ftp://h/ok"));
  cm_set_origin_mode(&cm_, TRUE);
  EXPECT_EQ(SUCCESS, add_server("http://h/4"));
  EXPECT_EQ(SUCCESS, add_peer("peer", 1));
  EXPECT_EQ(std::vector<std::string>{"ftp://h/ok"}, names(cm_._idle_server_res_list));
  EXPECT_EQ(0u, list_size(&cm_._idle_peer_res_list));
  // The origin may be added in origin mode; origin mode is left only when the setting allows.
  EXPECT_NE(nullptr, add_origin("http://h/origin"));
  settings()._only_using_origin_server = 1;
  cm_set_origin_mode(&cm_, FALSE);
  EXPECT_TRUE(cm_get_origin_mode(&cm_));
  settings()._only_using_origin_server = 0;
  cm_set_origin_mode(&cm_, FALSE);
  EXPECT_FALSE(cm_get_origin_mode(&cm_));
}

TEST_F(CmTest, OriginOfUnknownKindOrFailedCreateIsAnError) {
  // Starts as a junk non-null pointer, so finding nullptr afterwards proves that the failing call
  // cleared it.
  RESOURCE *res = reinterpret_cast<RESOURCE *>(1);
  const std::string ed2k = "ed2k://|file|name|100|abc|/";
  EXPECT_EQ(INVALID_URL, cm_add_origin_server_resource(&cm_, -1, ed2k.c_str(), uint32(ed2k.size()), nullptr, 0, &res));
  EXPECT_EQ(nullptr, res);
  kind_->create_error["http://h/o"] = 9223;
  // The error of the pipe kind's create reaches the caller unchanged. The failed URL must not be
  // remembered either, or the same URL would come back as CM_SERVER_RES_EXIST in the successful
  // add below.
  EXPECT_EQ(9223, cm_add_origin_server_resource(&cm_, -1, "http://h/o", 10, nullptr, 0, &res));
  kind_->create_error.clear();
  EXPECT_EQ(SUCCESS, cm_add_origin_server_resource(&cm_, -1, "http://h/o", 10, "HTTP://r/", 9, &res));
  EXPECT_EQ(cm_._origin_res, res);
  EXPECT_TRUE(FakePipeKind::res(res)->origin);
  EXPECT_EQ("http://r/", FakePipeKind::res(res)->ref_url);
  EXPECT_EQ(CM_SERVER_RES_EXIST, cm_add_origin_server_resource(&cm_, -1, "http://h/o", 10, nullptr, 0, &res));
  // A plain server whose create fails is ignored.
  kind_->create_error["http://h/x"] = 9223;
  EXPECT_EQ(SUCCESS, add_server("http://h/x"));
  // Only the origin is counted; the failed plain server left nothing behind.
  EXPECT_EQ(1u, cm_._cur_res_num);
}

TEST_F(CmTest, FileIndexWithoutSubManager) {
  // An index of 0 or more asks for a sub manager, and this manager has none. Adding and the quarn
  // query return an error, the report is null, and the two status questions answer idle and no
  // need for more servers.
  EXPECT_EQ(CM_NO_CONNECT_MANAGER, cm_add_server_resource(&cm_, 0, "http://h/a", 10, nullptr, 0, 0));
  EXPECT_EQ(nullptr, cm_get_report_para(&cm_, 2));
  EXPECT_TRUE(cm_is_idle_status(&cm_, 1));
  EXPECT_FALSE(cm_is_need_more_server_res(&cm_, 1));
  CM_QUARN_INFO info{};
  EXPECT_EQ(CM_NO_CONNECT_MANAGER, cm_get_quarn_info(&cm_, 3, &info));
  EXPECT_EQ(&cm_._report, cm_get_report_para(&cm_, -1));
}

TEST_F(CmTest, CdnServersAreCappedAndOfflineCopiesAreNot) {
  // Type 106 sends a server to the CDN list, which holds six here. The seventh and eighth adds are
  // dropped but still return SUCCESS.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(SUCCESS, add_server("http://cdn/" + std::to_string(i), nullptr, 106));
  // The list is already full, so this result also shows that the duplicate check comes before the
  // cap.
  EXPECT_EQ(CM_SERVER_RES_EXIST, add_server("http://cdn/0", nullptr, 106));
  EXPECT_EQ(6u, list_size(&cm_._cdn_res_list));
  EXPECT_EQ(6u, cm_._report._cdn_res_max_num);
  EXPECT_FALSE(cm_is_need_more_cdn_res(&cm_, -1));
  EXPECT_EQ(0u, list_size(&cm_._cdn_pipe_list));  // not at once on WiFi with CDN mode off
  EXPECT_EQ(0u, cm_._cur_res_num);  // CDN copies are not counted
  EXPECT_EQ(0u, cm_._cur_pipe_num);
  for (int i = 0; i < 3; ++i) {
    const std::string url = "http://lixian/" + std::to_string(i);
    // The cap does not apply to these: the list is full at six and still grows to nine.
    EXPECT_EQ(SUCCESS, cm_add_quarn_server_resource(&cm_, -1, url.c_str(), uint32(url.size()), nullptr, 0,
                                                    "Cookie: a=1\r\n", 13));
  }
  EXPECT_EQ(9u, list_size(&cm_._cdn_res_list));
  EXPECT_EQ(3u, list_size(&cm_._cdn_pipe_list));  // offline copies are opened at once
  FakeRes *lixian = kind_->find_res("http://lixian/1");
  ASSERT_NE(nullptr, lixian);
  EXPECT_TRUE(lixian->quarn);
  EXPECT_EQ("Cookie: a=1\r\n", lixian->cookie);
  EXPECT_EQ(255u, get_resource_level(&kind_->find_res("http://cdn/2")->base));
  CM_QUARN_INFO info{};
  // Only the offline copies have pipes at this point. The 700 scripted for one of them appears in
  // the fifth word below, while the 5000 given to the ordinary CDN server appears in none.
  kind_->set_state("http://lixian/1", PIPE_DOWNLOADING, 700);
  kind_->set_state("http://cdn/1", PIPE_DOWNLOADING, 5000);
  ASSERT_EQ(SUCCESS, cm_get_quarn_info(&cm_, -1, &info));
  EXPECT_EQ((std::vector<uint32>{1, 3, 0, 0, 700, 0}), std::vector<uint32>(info._words, info._words + 6));
  // A URL added as an offline copy is also known to the ordinary server path.
  EXPECT_EQ(CM_SERVER_RES_EXIST, add_server("http://lixian/2"));
}

TEST_F(CmTest, PeersWaitByLevelInArrivalOrder) {
  const struct {
    const char *id;
    uint8 level;
  } rows[] = {{"a", 3}, {"b", 5}, {"c", 3}, {"d", 9}, {"e", 5}, {"f", 1}};
  for (const auto &row : rows) EXPECT_EQ(SUCCESS, add_peer(row.id, row.level));
  // Higher levels come first and equal levels keep their arrival order: d (9), then b and e (5), a
  // and c (3), and f (1).
  EXPECT_EQ((std::vector<std::string>{"d", "b", "e", "a", "c", "f"}), names(cm_._idle_peer_res_list));
  EXPECT_EQ(CM_PEER_RES_EXIST, add_peer("a", 3));
  EXPECT_EQ(SUCCESS, add_peer("a", 3, 0x0200007F));  // another address is another peer
  EXPECT_EQ(SUCCESS, add_peer("vip", 9, 0x0100007F, 1, 6));  // VIP hub peers are ignored
  // Six peers from the table plus the second "a" make seven. The VIP peer got SUCCESS but is not
  // in the list.
  EXPECT_EQ(7u, list_size(&cm_._idle_peer_res_list));
}

TEST_F(CmTest, CollidingPeerHashesAreBothKept) {
  // Both ids are forced onto one hash, so the repeated p2 is only recognised if the lookup goes on
  // past p1 and compares more than the hash.
  kind_->peer_hash["p1"] = 77;
  kind_->peer_hash["p2"] = 77;
  EXPECT_EQ(SUCCESS, add_peer("p1", 1));
  EXPECT_EQ(SUCCESS, add_peer("p2", 1));
  EXPECT_EQ(CM_PEER_RES_EXIST, add_peer("p2", 1));
  EXPECT_EQ(2u, list_size(&cm_._idle_peer_res_list));
}

TEST_F(CmTest, PeerConnectTypesFollowTheSettings) {
  const struct {
    uint32 type;
    uint32 CM_SETTINGS::*field;
  } rows[] = {{1, &CM_SETTINGS::_enable_p2p_same_nat}, {3, &CM_SETTINGS::_enable_p2p_tcp},
              {5, &CM_SETTINGS::_enable_p2p_udt},      {7, &CM_SETTINGS::_enable_punch_hole},
              {9, &CM_SETTINGS::_enable_p2p_udp_broker}, {11, &CM_SETTINGS::_enable_p2p_tcp_broker}};
  // Every add takes a fresh port. The adds of a round share their ids and address, so with a fixed
  // port the second "on" would be a duplicate.
  uint16 port = 1;
  for (const auto &row : rows) {
    kind_->connect_type = row.type;
    settings().*row.field = 0;
    EXPECT_EQ(SUCCESS, add_peer("off", 1, 1, port++));
    settings().*row.field = 1;
    EXPECT_EQ(SUCCESS, add_peer("on", 1, 1, port++));
  }
  // Type 0 is refused with all switches on, while type 4, which has no switch in the table, is
  // accepted.
  kind_->connect_type = 0;
  EXPECT_EQ(SUCCESS, add_peer("never", 1, 1, port++));
  kind_->connect_type = 4;
  EXPECT_EQ(SUCCESS, add_peer("other", 1, 1, port++));
  EXPECT_EQ((std::vector<std::string>{"on", "on", "on", "on", "on", "on", "other"}), names(cm_._idle_peer_res_list));
}

TEST_F(CmTest, CdnPeers) {
  uint8 cdn_cap = 0;
  set_peer_capability(&cdn_cap, FALSE, FALSE, FALSE, FALSE, TRUE, FALSE, FALSE);
  EXPECT_EQ(SUCCESS, add_peer("manager", 1, 10, 80, CM_PEER_FROM_CDN_MANAGER, cdn_cap));
  EXPECT_EQ(SUCCESS, add_peer("lixian", 1, 11, 80, CM_PEER_FROM_LIXIAN, cdn_cap));
  EXPECT_EQ(SUCCESS, add_peer("partner", 1, 12, 80, CM_PEER_FROM_PARTNER_CDN, 0));
  // The id is new but the address and port are those of the partner peer, so here the address
  // decides, not the id.
  EXPECT_EQ(CM_PEER_RES_EXIST, add_peer("again", 1, 12, 80, CM_PEER_FROM_PARTNER_CDN, 0));
  EXPECT_EQ(3u, list_size(&cm_._cdn_res_list));
  EXPECT_EQ(0u, list_size(&cm_._idle_peer_res_list));
  uint8 fixed = 0;
  // The manager's and the offline-cloud peer are stored with this capability instead of the one
  // they were added with, and they do not keep their ids either. The partner peer keeps its id.
  set_peer_capability(&fixed, FALSE, TRUE, FALSE, TRUE, TRUE, FALSE, FALSE);
  const std::vector<std::string> ids = names(cm_._cdn_res_list);
  EXPECT_EQ((std::vector<std::string>{"0000000000000000", "0000000000000000", "partner"}), ids);
  for (LIST_NODE *n = LIST_BEGIN(cm_._cdn_res_list); n != LIST_END(cm_._cdn_res_list); n = LIST_NEXT(n)) {
    FakeRes *r = FakePipeKind::res(static_cast<RESOURCE *>(LIST_VALUE(n)));
    if (r->from != CM_PEER_FROM_PARTNER_CDN) {
      EXPECT_EQ(fixed, r->capability);
    }
    EXPECT_EQ(255u, get_resource_level(&r->base));
  }
  // CDN mode is off: the manager's peer waits, the offline-cloud and partner peers are opened.
  EXPECT_EQ(2u, list_size(&cm_._cdn_pipe_list));
  // Three peers were added, but these two counters account for only two of them.
  EXPECT_EQ(1u, cm_._report._res_cdn_total);
  EXPECT_EQ(1u, cm_._report._res_partner_cdn_total);
}

TEST_F(CmTest, ReportCountsPeersBySourceAndNat) {
  uint8 nated = 0, same = 0;
  set_peer_capability(&nated, TRUE, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE);
  set_peer_capability(&same, TRUE, FALSE, TRUE, FALSE, FALSE, FALSE, FALSE);
  sd_set_local_ip(0x0101A8C0);  // 192.168.1.1: we are behind NAT
  // In the counter names the first letter is our side and the second the peer's. Behind NAT, t1
  // counts as n2i, h1 as n2n and h2 as n2s; with the public address, t2 is i2i and t3 is i2n. The
  // side is settled when the peer is added, so the local address must be set before each group.
  add_peer("t1", 1, 1, 1, CM_PEER_FROM_TRACKER, 0);
  add_peer("h1", 1, 2, 1, CM_PEER_FROM_HUB, nated);
  add_peer("h2", 1, 3, 1, CM_PEER_FROM_HUB, same);
  sd_set_local_ip(0x08080808);
  add_peer("t2", 1, 4, 1, CM_PEER_FROM_TRACKER, 0);
  add_peer("t3", 1, 5, 1, CM_PEER_FROM_TRACKER, nated);
  // The local address is not part of the manager, so it is reset by hand for the tests that
  // follow.
  sd_set_local_ip(0);
  const CM_REPORT_PARA &r = cm_._report;
  EXPECT_EQ(1u, r._res_n2i_total);
  EXPECT_EQ(1u, r._res_n2n_total);
  EXPECT_EQ(1u, r._res_n2s_total);
  EXPECT_EQ(1u, r._res_i2i_total);
  EXPECT_EQ(1u, r._res_i2n_total);
  EXPECT_EQ(2u, r._res_hub_total);
  EXPECT_EQ(3u, r._res_tracker_total);
  // A peer turns valid once, the first time a pipe of it works.
  tick();
  // h1 works, drops back to connecting and works again, yet both of its valid counters must stay
  // at 1.
  kind_->set_state("h1", PIPE_DOWNLOADING, 10);
  tick();
  kind_->set_state("h1", PIPE_CONNECTING);
  tick();
  kind_->set_state("h1", PIPE_DOWNLOADING, 10);
  tick();
  EXPECT_EQ(1u, r._res_hub_valid);
  EXPECT_EQ(1u, r._res_n2n_valid);
  EXPECT_EQ(0u, r._res_tracker_valid);
}

TEST_F(CmTest, GlobalResourceBudgetAcrossManagers) {
  CONNECT_MANAGER others[2];
  for (CONNECT_MANAGER &m : others) ASSERT_EQ(SUCCESS, cm_init_connect_manager(&m, nullptr, &CmTest::abandon));
  CONNECT_MANAGER *all[] = {&cm_, &others[0], &others[1]};
  // The managers take turns, so the budget of 400 is used up when each holds 133 or 134 resources.
  // That is well over 20, so the last 50 adds are all dropped.
  for (int i = 0; i < 450; ++i) add_server("http://h/" + std::to_string(i), all[i % 3]);
  EXPECT_EQ(400u, gcm_get_res_num());
  EXPECT_FALSE(cm_is_global_need_more_res());
  // A manager with 20 or fewer resources still adds, up to 21.
  CONNECT_MANAGER small;
  ASSERT_EQ(SUCCESS, cm_init_connect_manager(&small, nullptr, &CmTest::abandon));
  // The manager's size is compared before the add: with 20 present one more is let in, with 21 the
  // next is refused. The total becomes 400 + 21 = 421.
  for (int i = 0; i < 30; ++i) add_server("http://small/" + std::to_string(i), &small);
  EXPECT_EQ(21u, small._cur_res_num);
  EXPECT_EQ(421u, gcm_get_res_num());
  EXPECT_EQ(421u, cm_._cur_res_num + others[0]._cur_res_num + others[1]._cur_res_num + small._cur_res_num);
  // These managers live on the stack and their resources count in the global total, so they must
  // be taken down before the test returns. cm_ goes too, so that the total can be checked for zero
  // here; TearDown then skips it.
  for (CONNECT_MANAGER &m : others) cm_uninit_connect_manager(&m);
  cm_uninit_connect_manager(&small);
  cm_uninit_connect_manager(&cm_);
  EXPECT_EQ(0u, gcm_get_res_num());
}

TEST_F(CmTest, TenThousandResourcesInOneAnswer) {
  // The default limit of 400 would stop the test long before its 15000 resources.
  settings()._max_res_num = 20000;
  // The second half repeats the URLs of the first, so 5000 adds are duplicates that have to be
  // found among thousands of entries.
  for (int i = 0; i < 10000; ++i) add_server("http://h/" + std::to_string(i % 5000));
  for (int i = 0; i < 10000; ++i) add_peer("p" + std::to_string(i), uint8(i % 7), 1, uint16(i));
  EXPECT_EQ(5000u, list_size(&cm_._idle_server_res_list));
  EXPECT_EQ(10000u, list_size(&cm_._idle_peer_res_list));
  EXPECT_EQ(15000u, cm_._cur_res_num);
  // Starts at the highest value a uint8 level can have, so the first peer always passes. After
  // that no level may exceed the one before it.
  uint32 last = 255;
  for (LIST_NODE *n = LIST_BEGIN(cm_._idle_peer_res_list); n != LIST_END(cm_._idle_peer_res_list); n = LIST_NEXT(n)) {
    const uint32 level = get_resource_level(static_cast<RESOURCE *>(LIST_VALUE(n)));
    ASSERT_LE(level, last);
    last = level;
  }
}

}  // namespace
