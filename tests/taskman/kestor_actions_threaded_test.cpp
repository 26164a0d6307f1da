// Cloud-client actions on a started task manager with the fake engine: the requests it posts,
// the replies of every kind as the engine hands them over, downloads and uploads.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "kestor_fixture_threaded.h"
#include "platform/loop/sd_time.h"
#include "support/virtual_clock.h"
#include "taskman/runtime/em_ec_adapter.h"
#include "taskman/cloud/kestor_file_mgr.h"
#include "taskman/cloud/kestor_upload_task.h"
#include "taskman/tree/tree_manager.h"

namespace {

using kestor_test::kJump;
using kestor_test::ok_doc;
using kestor_test::Report;
using kestor_test::reply_doc;

// Runs the cloud client's actions on a task manager whose engine is faked, so the test catches
// each HTTP post and answers it. A test starts an action through on_taskman or posts a prepared
// KsActionPlan, takes the post from FakeEngine, replies with answer() and waits on reports_ for
// what the callback was told. Effects on the mirror tree are read back with exists() and data().
// Downloads and uploads are driven by the task info and piece progress the test sets, with a
// virtual clock where the timing matters.
const std::string kUid = "18446744073709551615";
// 40 hex digits, the text form of 20 bytes; the query test sends it as both gcid and cid.
const std::string kGcid = "00112233445566778899AABBCCDDEEFF00112233";

// Tests compare the decoded body as a whole, so tabs and line ends count. With no extra text the
// Request element is closed on the spot with the user and session ids; otherwise extra has to
// bring its own complete Request element. The id in kUid is 2^64 - 1, so passing it through a
// signed or narrower type would change the text.
std::string request(const std::string &type, const std::string &extra = "") {
  std::string r = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Kestor version=\"1.0\" device=\"Apple Kestor 1.0\">\r\n"
                  "\t\t<Command type=\"" + type + "\">\r\n";
  if (extra.empty()) return r + "\t\t<Request userid=\"" + kUid + "\" sessionid=\"S1\" />\r\n\t\t</Command>\r\n\t\t</Kestor>\r\n";
  return r + extra + "\t\t</Command>\r\n\t\t</Kestor>\r\n";
}

class KestorActions : public kestor_test::KestorStarted {
 protected:
  // Replies are encoded with kJump, the same key the tests give the client as its jump key; with
  // another key the client could not read them.
  std::string enc(const std::string &doc) { return kestor_test::codec("encode", kJump, true, true, doc); }
  // n is the total number of posts recorded so far, not the number of new ones, so a test that has
  // already seen one waits for 2.
  void wait_posts(size_t n) {
    while (lumeo_test::FakeEngine::posts().size() < n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Returns a copy, so a later post does not change what the test holds. There has to be at least
  // one post; where the client posts by itself, wait_posts comes first.
  lumeo_test::FakePost last_post() { return lumeo_test::FakeEngine::posts().back(); }
  void open_tree() {
    ASSERT_EQ(on_taskman([] { return ks_open_tree(ks_get_base()->user_id); }), SUCCESS);
  }
  // Makes the path in the mirror tree (directories on the way, a file at the end unless is_dir).
  void make(const std::string &path, int32 is_dir, uint64 size = 0) {
    ASSERT_EQ(on_taskman([&] {
                auto a = kestor_test::make_action(is_dir ? KS_MAKE_DIR : KS_ADD_FILE);
                snprintf(a->remote_path, sizeof a->remote_path, "%s", path.c_str());
                a->local.size = size;
                return ks_add_node_to_tree(a.get());
              }),
              SUCCESS)
        << path;
  }
  bool exists(const std::string &path, int32 is_dir) {
    // The lookup takes the kind as well as the path, so asking for a directory does not find a
    // file of that name. Any error counts as absent.
    return on_taskman([&] {
             uint32 id = 0;
             return ks_get_tree_node_id(path.c_str(), is_dir, &id);
           }) == SUCCESS;
  }
  // If the lookup or the read fails, the check is recorded and a zeroed node comes back, so the
  // caller's own comparisons still run.
  KS_NODE_DATA data(const std::string &path, int32 is_dir) {
    KS_NODE_DATA d{};
    EXPECT_EQ(on_taskman([&] {
                uint32 id = 0;
                int32 ret = ks_get_tree_node_id(path.c_str(), is_dir, &id);
                return ret != SUCCESS ? ret : ks_read_node(id, &d);
              }),
              SUCCESS);
    return d;
  }
  // A running engine task of 100 bytes with a listed download of "/dl/f", ticked once.
  EC_TASK_INFO start_download(uint32 handle, const std::string &local, uint64 done) {
    // The engine's figures are set before the download is listed, so the tick at the end already
    // finds the task running. The info is returned so that a test can change the state and set it
    // again for the same handle.
    EC_TASK_INFO info{};
    info._words[EC_INFO_STATE] = EC_TASK_RUNNING;
    ec_info_set_u64(&info, EC_INFO_FILE_SIZE, 100);
    ec_info_set_u64(&info, EC_INFO_DOWNLOADED, done);
    info._words[EC_INFO_SPEED] = 7;
    lumeo_test::FakeEngine::set_task_info(handle, info);
    lumeo_test::KsActionPlan s;
    s.remote_path = "/dl/f";
    s.local_path = local;
    // The plan stores its callback as a plain pointer because the kinds use different signatures.
    // The kind has to match: on_file here, on_list for listings, on_account for logins.
    s.callback = reinterpret_cast<void *>(kestor_test::on_file);
    EXPECT_EQ(lumeo_test::ks_test_add_download(handle, s), SUCCESS);
    EXPECT_EQ(on_taskman([] { return ks_dispatch_tick(); }), SUCCESS);
    return info;
  }
  // Logging in, with a login action posted.
  int32 start_login() {
    int32 ret = lumeo_test::ks_test_set_state(KS_LOGGING_IN, 9, "", kJump);
    lumeo_test::KsActionPlan login;
    login.kind = KS_LOGIN;
    login.callback = reinterpret_cast<void *>(kestor_test::on_account);
    return ret != SUCCESS ? ret : post(login);
  }
  int32 post(lumeo_test::KsActionPlan plan) {
    // Most tests look at the reply handling and not at the request, so a plan without a document
    // gets this filler.
    if (plan.document.empty()) plan.document = request("other_req");
    return lumeo_test::ks_test_post_action(plan);
  }
};

TEST_F(KestorActions, AccountPostsItsRequestAndOpensTheTree) {
  ASSERT_EQ(on_taskman([] { return ks_account(nullptr, kestor_test::on_account, 1); }), SUCCESS);
  lumeo_test::FakePost p = posts(1)[0];
  EXPECT_EQ(p.url, "http://cloud.lumeo.invalid:80/wireless_interface");
  EXPECT_EQ(p.cookie, std::string("Cookie: sessionid=") + kJump);
  EXPECT_EQ(p.timeout, 10u);
  EXPECT_EQ(p.send_gzip, 1u);
  EXPECT_EQ(p.accept_gzip, 1u);
  EXPECT_EQ(p.recv_buffer_len, 32768u);
  EXPECT_EQ(decoded(p), request("account_req"));
  answer(p, 200, enc(ok_doc("account_resp", "cookie=\"CK\" total_space=\"2097152\" used_space=\"1\" ref_page=\"http://r/\"")));
  Report r = reports_.wait(1)[0];
  EXPECT_EQ(r.kind, "account");
  EXPECT_EQ(r.result, SUCCESS);
  // Space is reported in units of 1024: 2097152 / 1024 = 2048. The single used byte is reported as
  // 1, so a part of a unit is not dropped to 0.
  EXPECT_EQ(r.n1, 2048);
  EXPECT_EQ(r.n2, 1);
  EXPECT_EQ(r.a, "CK");
  EXPECT_EQ(r.b, "http://r/");
  EXPECT_TRUE(sd_file_exist(dir_.file("kestor_" + kUid + ".dat").c_str()));
  // The last argument of ks_account was 1, which asks for the tree to be opened after a good
  // reply; the data file checked above belongs to it.
  EXPECT_EQ(on_taskman([] { return int32(ks_get_tree() != 0); }), 1);
  EXPECT_STREQ(ks_get_base()->cookie, "CK");
  wait_idle();
}

// With the clock standing still the 100 ms dispatch never comes round: the reply is handled
// because its end woke the dispatch.
TEST_F(KestorActions, AReplyIsHandledWithoutWaitingForATick) {
  uint32 now = 0;
  sd_time_ms(&now);
  // Frozen at the present time, so timers set by the fixture see no jump.
  lumeo_test::VirtualClock frozen(now);
  ASSERT_EQ(on_taskman([] { return ks_account(nullptr, kestor_test::on_account, 0); }), SUCCESS);
  answer(posts(1)[0], 200, enc(ok_doc("account_resp", "cookie=\"CK\" total_space=\"2048\" used_space=\"1\"")));
  Report r = reports_.wait(1)[0];
  EXPECT_EQ(r.kind, "account");
  EXPECT_EQ(r.result, SUCCESS);
  EXPECT_EQ(r.n1, 2);
  wait_idle();
}

TEST_F(KestorActions, AFailedAccountWithTheTreeLogsOut) {
  ASSERT_EQ(on_taskman([] { return ks_account(nullptr, kestor_test::on_account, 1); }), SUCCESS);
  // The transfer itself succeeds with 200; the failure is the 404 inside the document, and that is
  // the number the callback gets.
  answer(posts(1)[0], 200, enc(reply_doc("account_resp", "status=\"404\"", "cookie=\"c\" total_space=\"5000\"", "")));
  EXPECT_EQ(reports_.wait(1)[0].result, 404);
  // The client posts the logout by itself after the failed account, so the test has to wait for
  // the second post before it takes the last one.
  wait_posts(2);
  lumeo_test::FakePost logout = last_post();
  EXPECT_EQ(decoded(logout), request("logout_req"));
  EXPECT_EQ(logout.timeout, 2u);
  // Checked before the logout is answered: the state stays KS_LOGGING_OUT until then, and the user
  // id, jump key and session id are checked for clearing only after the reply.
  EXPECT_EQ(ks_get_ks_state(), KS_LOGGING_OUT);
  answer(logout, 200, enc(ok_doc("logout_resp", "")));
  wait_idle();
  EXPECT_EQ(ks_get_ks_state(), KS_LOGGED_OUT);
  EXPECT_EQ(ks_get_base()->user_id, 0u);
  EXPECT_STREQ(ks_get_base()->jump_key, "");
  EXPECT_STREQ(ks_get_base()->session_id, "");
}

TEST_F(KestorActions, LogoutNeedsALoginAndClearsTheActions) {
  // Logged out and already logging out are both refused. Logging in, set below, is enough for a
  // logout to be accepted.
  for (int32 state : {KS_LOGGED_OUT, KS_LOGGING_OUT}) {
    ASSERT_EQ(lumeo_test::ks_test_set_state(state, 1, "S1", kJump), SUCCESS);
    EXPECT_EQ(on_taskman([] { return ks_logout(); }), KS_ERR_STATE) << state;
  }
  ASSERT_EQ(lumeo_test::ks_test_set_state(KS_LOGGING_IN, 1, "S1", kJump), SUCCESS);
  ASSERT_EQ(on_taskman([] { return ks_account(nullptr, kestor_test::on_account, 0); }), SUCCESS);
  lumeo_test::FakePost account = posts(1)[0];
  ASSERT_EQ(on_taskman([] { return ks_logout(); }), SUCCESS);
  EXPECT_EQ(ks_get_ks_state(), KS_LOGGING_OUT);
  EXPECT_EQ(on_taskman([] { return int32(ks_action_count()); }), 1);  // the logout alone
  // An event that comes late for the cleared account finds nothing (its buffer is gone with it).
  MINI_HTTP_CALLBACK_PARAM late{};
  // Replays an event with the cleared action's own user data, as a transfer that ends late would.
  // The callback has to answer -1 instead of using the action.
  late._user_data = account.user_data;
  late._type = MINI_HTTP_EVENT_FINISHED;
  EXPECT_EQ(account.callback(&late), -1);
  answer(last_post(), 200, enc(ok_doc("logout_resp", "")));
  wait_idle();
  // The cleared account action never calls back, not even with an error, and the logout makes no
  // report either.
  EXPECT_TRUE(reports_.now().empty());
  EXPECT_EQ(ks_get_ks_state(), KS_LOGGED_OUT);
}

TEST_F(KestorActions, QueryPostsAgainWhileTheUploadWorksThenWritesTheNode) {
  open_tree();
  make("/up", 1);
  make("/up/f.bin", 0, 5);
  std::string local = dir_.write("f.bin", "12345");
  // A path missing from the tree and one of 1101 characters are both refused before anything is
  // posted, which is why the first post seen below is the valid query.
  EXPECT_EQ(on_taskman([] { return ks_query("/none.bin", "/x", "T", nullptr, kestor_test::on_file); }), TRM_ERR_NOT_FOUND);
  EXPECT_EQ(on_taskman([] {
              return ks_query(("/" + std::string(1100, 'q')).c_str(), "/x", "T", nullptr, kestor_test::on_file);
            }),
            KS_ERR_PATH_TOO_LONG);
  ASSERT_EQ(on_taskman([&] { return ks_query("/up/f.bin", local.c_str(), "TX7", nullptr, kestor_test::on_file); }),
            SUCCESS);
  EXPECT_EQ(decoded(posts(1)[0]),
            request("query_req", "\t\t<Request userid=\"" + kUid +
                                     "\" sessionid=\"S1\" transaction_id=\"TX7\">\r\n\t\t<node path=\"/up/f.bin\" />\r\n"
                                     "\t\t</Request>\r\n"));
  size_t n = 1;
  // These four statuses mean the upload is still being worked on: each answer brings an identical
  // query and no report. Status 4, sent after the loop, ends the waiting, and n counts the posts
  // so that each round answers the newest one.
  for (int status : {0, 1, 2, 6}) {
    answer(last_post(), 200,
           enc(ok_doc("query_resp", "", "<node path=\"/up/f.bin\" status=\"" + std::to_string(status) + "\"/>")));
    wait_posts(++n);
    EXPECT_EQ(decoded(last_post()), decoded(posts(1)[0])) << status;
  }
  EXPECT_TRUE(reports_.now().empty());
  answer(last_post(), 200,
         enc(ok_doc("query_resp", "",
                    "<node path=\"/up/f.bin\" status=\"4\" progress=\"10000\" gcid=\"" + kGcid + "\" cid=\"" + kGcid +
                        "\" size=\"5\" revision=\"3\" url=\"http://f/\" section=\"S\" thumbnail_url=\"http://t/\"/>")));
  Report r = reports_.wait(1)[0];
  EXPECT_EQ(r.result, SUCCESS);
  EXPECT_EQ(r.a, local);
  EXPECT_EQ(r.b, "/up/f.bin");
  KS_NODE_DATA d = data("/up/f.bin", 0);
  EXPECT_EQ(d.revision, 3);
  EXPECT_EQ(d.size, 5u);
  EXPECT_STREQ(d.url, "http://f/");
  EXPECT_STREQ(d.thumbnail_url, "http://t/");
  EXPECT_STREQ(d.local_path, local.c_str());
  EXPECT_STREQ(d.transaction_id, "TX7");
  char found[1024] = {};
  // The finished query also records which local file holds this content, so the gcid now leads
  // back to the local path.
  EXPECT_EQ(on_taskman([&] { return ks_get_file_from_map(d.gcid, found, sizeof found); }), SUCCESS);
  EXPECT_EQ(std::string(found), local);
  // Any other status is the result.
  ASSERT_EQ(on_taskman([&] { return ks_query("/up/f.bin", local.c_str(), "TX7", nullptr, kestor_test::on_file); }),
            SUCCESS);
  answer(last_post(), 200, enc(ok_doc("query_resp", "", "<node path=\"/up/f.bin\" status=\"9\"/>")));
  // reports_.wait(n) gives all reports so far once there are n, so index n - 1 is the newest.
  EXPECT_EQ(reports_.wait(2)[1].result, 9);
}

TEST_F(KestorActions, ListRepliesMergeServeFromTheTreeOrDeleteTheDirectory) {
  open_tree();
  make("/d", 1);
  make("/d/old", 0);
  // Type 1 is a file and type 0 a directory, as the exists() checks below show. The reply holds 2
  // nodes out of 30, and the callback gets both numbers: n1 is the total and n2 the count in this
  // listing.
  std::string two = "<node name=\"a\" type=\"1\" revision=\"1\" size=\"7\" last_modified=\"5\" url=\"http://a/\" dcid=\"X\" "
                    "num_files=\"0\" num_dirs=\"0\"/><node name=\"s\" type=\"0\" revision=\"1\" size=\"0\" "
                    "last_modified=\"5\" dcid=\"Y\" num_files=\"0\" num_dirs=\"0\"/>";
  lumeo_test::KsActionPlan list;
  list.kind = KS_FILE_LIST;
  list.remote_path = "/d";
  list.max_count = 10;
  list.callback = reinterpret_cast<void *>(kestor_test::on_list);
  ASSERT_EQ(post(list), SUCCESS);
  EXPECT_EQ(last_post().timeout, 20u);
  answer(last_post(), 200, enc(ok_doc("list_resp", "num_nodes=\"2\" total_nodes=\"30\" dcid=\"D\"", two)));
  Report r = reports_.wait(1)[0];
  EXPECT_EQ(r.result, SUCCESS);
  EXPECT_EQ(r.n1, 30);
  ASSERT_EQ(r.n2, 2);
  EXPECT_STREQ(r.items[0].name, "a");
  EXPECT_EQ(r.items[0].fetchable, 1);
  EXPECT_FALSE(exists("/d/old", 0));  // start 0 replaced the children
  EXPECT_TRUE(exists("/d/a", 0));
  EXPECT_TRUE(exists("/d/s", 1));
  // 304: the listing comes from the tree, sorted by size and reversed.
  list.sort_type = 1;
  list.reverse = 1;
  ASSERT_EQ(post(list), SUCCESS);
  // Here the HTTP status itself is 304 and the body is empty, so the nodes stored from the first
  // reply are all there is to list. With 7 bytes against 0, reversed size order puts "a" before
  // "s".
  answer(last_post(), 304, "");
  r = reports_.wait(2)[1];
  EXPECT_EQ(r.result, SUCCESS);
  ASSERT_EQ(r.n2, 2);
  EXPECT_STREQ(r.items[0].name, "a");
  EXPECT_STREQ(r.items[1].name, "s");
  // 404 deletes the directory and reports 404.
  ASSERT_EQ(post(list), SUCCESS);
  // The transfer succeeds; the 404 is in the document.
  answer(last_post(), 200, enc(reply_doc("list_resp", "status=\"404\"", "", "")));
  EXPECT_EQ(reports_.wait(3)[2].result, 404);
  EXPECT_FALSE(exists("/d", 1));
  wait_idle();
  // Looked at only once the client is idle, because the reply file may still be there while the
  // action ends. read_file gives an empty string here for a file that is gone.
  EXPECT_TRUE(lumeo_test::read_file(dir_.path() + "/kestor_list_xml_file/kestor_list_1.xml").empty());
}

TEST_F(KestorActions, AListReplyStopsAtItsCapAndLeavesNoFile) {
  lumeo_test::KsActionPlan list;
  list.kind = KS_FILE_LIST;
  list.remote_path = "/";
  list.max_count = 10;
  list.callback = reinterpret_cast<void *>(kestor_test::on_list);
  ASSERT_EQ(post(list), SUCCESS);
  // One byte more than the cap. The reply cannot be used whole, and the action ends with the
  // unpacking error.
  answer(last_post(), 200, std::string(KS_LIST_REPLY_CAP + 1, 'x'));
  EXPECT_EQ(reports_.wait(1)[0].result, KS_ERR_GUNZIP);
  wait_idle();
  // Goes in as the room in the array and comes back as the number of files found.
  uint32 count = 16;
  FILE_ATTRIB files[16];
  ASSERT_EQ(sd_get_sub_files((dir_.path() + "/kestor_list_xml_file").c_str(), files, 16, &count), SUCCESS);
  EXPECT_EQ(count, 0u);
}

TEST_F(KestorActions, CommitRepliesChangeTheTree) {
  open_tree();
  make("/src", 1);
  make("/src/f", 0);
  // Posts one action and answers it with the given attributes. The reply repeats the path that was
  // asked for, and the callers read the report by its running number, so a step added in the
  // middle shifts the numbers after it.
  auto commit = [&](int32 kind, const std::string &path, const std::string &target, const std::string &type,
                    const std::string &action_attrs, int32 is_dir = 0) {
    lumeo_test::KsActionPlan s;
    s.kind = kind;
    s.remote_path = path;
    s.target_path = target;
    s.is_dir = is_dir;
    // Adding a file reports through the file callback, the other kinds used here through the plain
    // result one.
    s.callback = kind == KS_ADD_FILE ? reinterpret_cast<void *>(kestor_test::on_file)
                                      : reinterpret_cast<void *>(kestor_test::on_result);
    EXPECT_EQ(post(s), SUCCESS);
    answer(last_post(), 200, enc(ok_doc(type, "", "<action path=\"" + path + "\" " + action_attrs + "/>")));
  };
  // The steps build on one another: "/new" has to exist before "/new/g" and the copy, and the copy
  // has to come before the move, or "/src/f" would be gone and "/new/src/f" never made.
  commit(KS_MAKE_DIR, "/new", "", "makedir_resp", "status=\"0\"", 1);
  EXPECT_EQ(reports_.wait(1)[0].result, SUCCESS);
  EXPECT_TRUE(exists("/new", 1));
  commit(KS_ADD_FILE, "/new/g", "", "add_resp", "status=\"0\" need_upload=\"true\" transaction_id=\"T\" url=\"http://u/\"");
  EXPECT_EQ(reports_.wait(2)[1].result, SUCCESS);
  EXPECT_STREQ(data("/new/g", 0).transaction_id, "T");
  commit(KS_COPY, "/src", "/new/src", "copy_resp", "status=\"0\"", 1);
  EXPECT_EQ(reports_.wait(3)[2].result, SUCCESS);
  EXPECT_TRUE(exists("/new/src/f", 0));
  commit(KS_MOVE, "/src/f", "/moved", "move_resp", "status=\"0\"");
  EXPECT_EQ(reports_.wait(4)[3].result, SUCCESS);
  EXPECT_TRUE(exists("/moved", 0));
  EXPECT_FALSE(exists("/src/f", 0));
  commit(KS_DELETE, "/moved", "", "remove_resp", "status=\"0\"");
  EXPECT_EQ(reports_.wait(5)[4].result, SUCCESS);
  EXPECT_FALSE(exists("/moved", 0));
  commit(KS_MOVE, "/new/g", "/x", "move_resp", "status=\"404\"");
  EXPECT_EQ(reports_.wait(6)[5].result, 404);
  // A 404 for the move means the source no longer exists on the server, so its node is taken out
  // of the tree and no node is moved.
  EXPECT_FALSE(exists("/new/g", 0));
  commit(KS_DELETE, "/gone", "", "remove_resp", "status=\"7\"");
  EXPECT_EQ(reports_.wait(7)[6].result, 7);
  wait_idle();
}

TEST_F(KestorActions, LoginStatThumbnailAndPlayAsVideo) {
  ASSERT_EQ(start_login(), SUCCESS);
  answer(last_post(), 200, enc(ok_doc("login_resp", "sessionid=\"NEWSESSION\"")));
  // A good login makes no report of its own; the client goes straight on to an account request,
  // and the first report is that one's.
  wait_posts(2);
  EXPECT_EQ(ks_get_ks_state(), KS_LOGGED_IN);
  EXPECT_STREQ(ks_get_base()->session_id, "NEWSESSION");
  EXPECT_NE(decoded(last_post()).find("account_req"), std::string::npos);
  answer(last_post(), 200, enc(ok_doc("account_resp", "cookie=\"c\" total_space=\"5000\"")));
  EXPECT_EQ(reports_.wait(1)[0].kind, "account");

  lumeo_test::KsActionPlan stat;
  // The stat plan has no callback, so it adds nothing to the reports: the three waited for below
  // are the account and the two thumbnails.
  stat.kind = KS_STAT;
  ASSERT_EQ(post(stat), SUCCESS);
  answer(last_post(), 200, enc(ok_doc("stat_resp", "", "<node path=\"/v\" status=\"0\" name=\"v\"/>")));
  for (int status : {200, 404}) {
    lumeo_test::KsActionPlan thumb;
    thumb.kind = KS_THUMBNAIL;
    thumb.local_path = dir_.file("thumb" + std::to_string(status) + ".jpg");
    thumb.remote_path = "/v";
    thumb.callback = reinterpret_cast<void *>(kestor_test::on_file);
    ASSERT_EQ(post(thumb), SUCCESS);
    // A thumbnail's body is the picture itself and goes out unencoded. With status 200 it ends up
    // in the local file; with 404 no file may be left, even though a body came with it.
    answer(last_post(), uint32(status), "JPEGDATA");
  }
  auto all = reports_.wait(3);
  EXPECT_EQ(all[1].result, SUCCESS);
  EXPECT_EQ(lumeo_test::read_file(dir_.file("thumb200.jpg")), "JPEGDATA");
  EXPECT_EQ(all[2].result, 404);
  EXPECT_FALSE(sd_file_exist(dir_.file("thumb404.jpg").c_str()));

  lumeo_test::KsActionPlan vod;
  vod.kind = KS_PLAY_VOD;
  vod.callback = reinterpret_cast<void *>(kestor_test::on_vod);
  ASSERT_EQ(post(vod), SUCCESS);
  answer(last_post(), 200,
         enc(ok_doc("playvod_resp", "",
                    "<node path=\"/v\" status=\"0\" size=\"9\" vod_url=\"http://vod/\" video_time=\"60\" remain_time=\"5\" "
                    "trans_state=\"2\"/>")));
  Report v = reports_.wait(4)[3];
  EXPECT_EQ(v.result, SUCCESS);
  EXPECT_EQ(v.a, "http://vod/");
  EXPECT_EQ(v.n1, 60);
  EXPECT_EQ(v.n2, 5);
  EXPECT_EQ(v.n3, 2);
  wait_idle();
}

TEST_F(KestorActions, AFailedLoginLogsOutAndAnUnreadableQueryReportsNothingWrong) {
  ASSERT_EQ(start_login(), SUCCESS);
  answer(last_post(), 200, enc(reply_doc("login_resp", "status=\"403\"", "sessionid=\"x\"", "")));
  EXPECT_EQ(reports_.wait(1)[0].result, 403);
  wait_idle();
  EXPECT_EQ(ks_get_ks_state(), KS_LOGGED_OUT);
  // The failed login has just logged the client out, so the session is put back by hand before the
  // tree is opened for the queries.
  ASSERT_EQ(lumeo_test::ks_test_set_state(KS_LOGGED_IN, 9, "S1", kJump), SUCCESS);
  open_tree();
  make("/q", 0);
  ASSERT_EQ(on_taskman([] { return ks_query("/q", "/l/q", "T", nullptr, kestor_test::on_file); }), SUCCESS);
  answer(last_post(), 200, "not an encoded reply at all");
  // The reply cannot be decoded, yet the query still ends with SUCCESS; an action whose reply
  // overflows its buffer is reported as failed instead.
  EXPECT_EQ(reports_.wait(2)[1].result, SUCCESS);
  // A transfer failure is reported as it came.
  ASSERT_EQ(on_taskman([] { return ks_query("/q", "/l/q", "T", nullptr, kestor_test::on_file); }), SUCCESS);
  // With HTTP status 0 there was no reply to read. The last argument is the transfer's own error,
  // and the callback gets that number unchanged.
  answer(last_post(), 0, "", 110);
  EXPECT_EQ(reports_.wait(3)[2].result, 110);
  wait_idle();
}

TEST_F(KestorActions, AReplyLongerThanItsBufferFailsTheAction) {
  ASSERT_EQ(on_taskman([] { return ks_account(nullptr, kestor_test::on_account, 0); }), SUCCESS);
  // The account request offered a receive buffer of 32768 bytes, so 40000 do not fit.
  answer(posts(1)[0], 200, std::string(40000, 'x'));
  Report r = reports_.wait(1)[0];
  EXPECT_NE(r.result, SUCCESS);
  wait_idle();
}

TEST_F(KestorActions, DownloadsFollowTheEngineTask) {
  open_tree();
  make("/dl", 1);
  make("/dl/f", 0, 100);
  struct Case {
    uint32 state;
    uint32 failure;
    int reports;  // callbacks expected from the stop
    bool keeps_tmp;
  } cases[] = {
      {EC_TASK_SUCCESS, 0, 1, true},
      {EC_TASK_FAILED, 130, 1, false},
  };
  int seen = 0;
  uint32 handle = 100;
  for (const Case &c : cases) {
    ++handle;
    std::string local = dir_.write("dl" + std::to_string(handle), "partial");
    EC_TASK_INFO info = start_download(handle, local, 40);
    EXPECT_EQ(on_taskman([] { return int32(ks_action_count()); }), 1);
    info._words[EC_INFO_STATE] = c.state;
    info._words[EC_INFO_FAILURE_CODE] = c.failure;
    if (c.state == EC_TASK_SUCCESS) ec_info_set_u64(&info, EC_INFO_DOWNLOADED, 100);
    lumeo_test::FakeEngine::set_task_info(handle, info);
    seen += c.reports;
    auto all = reports_.wait(size_t(seen));
    // A failed engine task hands its failure code, 130, to the callback as the result.
    EXPECT_EQ(all.back().result, c.state == EC_TASK_FAILED ? int32(c.failure) : SUCCESS);
    // A finished download keeps its file, while a failed one has its partial file removed.
    EXPECT_EQ(sd_file_exist(local.c_str()), c.keeps_tmp) << c.state;
    wait_idle();
  }
  // Handle 101 was the successful round. The failed round with 102 must not replace its path in
  // the tree.
  EXPECT_STREQ(data("/dl/f", 0).local_path, dir_.file("dl101").c_str());
}

TEST_F(KestorActions, StoppingADownloadFollowsTheEngineState) {
  lumeo_test::VirtualClock clock(90000);  // the dispatch timer waits; each step is driven here
  open_tree();
  make("/dl", 1);
  make("/dl/f", 0, 100);
  // The state decides, not the amount fetched: all rows have 100 of 100 bytes, yet a running or
  // stopped task is dropped without a report and loses its file. EC_TASK_VOD_DATA_COMPLETE counts
  // as finished, just like success; a failure is reported but keeps neither the file nor a path in
  // the tree.
  struct Case {
    uint32 state;
    bool tells, keeps_tmp, writes_tree;
  } cases[] = {
      {EC_TASK_RUNNING, false, false, false},       {EC_TASK_VOD_DATA_COMPLETE, true, true, true},
      {EC_TASK_SUCCESS, true, true, true},          {EC_TASK_FAILED, true, false, false},
      {EC_TASK_STOPPED, false, false, false},
  };
  size_t told = 0;
  uint32 handle = 200;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.state);
    ++handle;
    std::string local = dir_.write("stop" + std::to_string(handle), "partial");
    EC_TASK_INFO info = start_download(handle, local, 100);  // 100.00% while running
    info._words[EC_INFO_STATE] = c.state;
    lumeo_test::FakeEngine::set_task_info(handle, info);
    // Drops the calls made while the download was set up, so the list below holds only those of
    // the stop, with the task stopped before it is deleted.
    lumeo_test::FakeEngine::clear_calls();
    ASSERT_EQ(lumeo_test::ks_test_stop(KS_DOWNLOAD, handle), SUCCESS);
    EXPECT_EQ(lumeo_test::FakeEngine::calls_of({"stop_task", "delete_task"}),
              (std::vector<std::string>{"stop_task", "delete_task"}));
    told += c.tells;
    EXPECT_EQ(reports_.now().size(), told);
    EXPECT_EQ(sd_file_exist(local.c_str()) != FALSE, c.keeps_tmp);
    // Compared with this round's own path, because the node may still carry the path of an earlier
    // round.
    EXPECT_EQ(std::string(data("/dl/f", 0).local_path) == local, c.writes_tree);
    // The first stop removed the action, so a second one for the same handle finds none.
    EXPECT_EQ(lumeo_test::ks_test_stop(KS_DOWNLOAD, handle), KS_ERR_NO_ACTION);
  }
}

TEST_F(KestorActions, UploadsInVirtualTime) {
  lumeo_test::VirtualClock clock(50000);
  open_tree();
  make("/u", 1);
  make("/u/f", 0);
  make("/u/g", 0);
  lumeo_test::KsActionPlan s;
  s.remote_path = "/u/f";
  s.local_path = "/l/f";
  s.transaction_id = "TXU";
  s.callback = reinterpret_cast<void *>(kestor_test::on_file);
  ASSERT_EQ(lumeo_test::ks_test_add_upload(7, 3000, {{501, 50000}, {502, 50000}}, s), SUCCESS);
  auto task = [&] {
    KS_UPLOAD_TASK t{};
    EXPECT_EQ(on_taskman([&] { return ks_get_upload_task_info(7, &t); }), SUCCESS);
    return t;
  };
  auto tick = [&] { return on_taskman([] { return ks_dispatch_tick(); }); };
  // A forced update in the piece's first millisecond counts it as one.
  ASSERT_EQ(lumeo_test::ks_test_set_piece(7, 501, 100, false, 0, true), SUCCESS);
  ASSERT_EQ(tick(), SUCCESS);
  // 100 bytes in 1 ms make 100 * 1000 = 100000 bytes a second; counting the elapsed time as 0
  // would leave nothing to divide by.
  EXPECT_EQ(task().speed, 100000);
  EXPECT_EQ(task().uploaded_size, 100u);
  // Not forced, under a second: no change.
  ASSERT_EQ(lumeo_test::ks_test_set_piece(7, 501, 1000, false, 0, false), SUCCESS);
  clock.advance(500);
  ASSERT_EQ(tick(), SUCCESS);
  EXPECT_EQ(task().uploaded_size, 100u);
  // Each piece is set before the clock moves on: the module's own 100 ms tick may run at any
  // moment after a step, and it then makes the same update as the tick below.
  ASSERT_EQ(lumeo_test::ks_test_set_piece(7, 502, 1000, true, 0, false), SUCCESS);
  clock.advance(500);
  ASSERT_EQ(tick(), SUCCESS);
  EXPECT_EQ(task().speed, 2000);  // 1000 B over 1 s, twice
  // Both pieces now stand at 1000 bytes. Only the second has ended, which is why a single
  // http_close is expected.
  EXPECT_EQ(task().uploaded_size, 2000u);
  EXPECT_EQ(lumeo_test::FakeEngine::calls_of({"http_close"}).size(), 1u);
  // The last piece ends short of the total: the upload failed and says so.
  ASSERT_EQ(lumeo_test::ks_test_set_piece(7, 501, 1500, true, 0, false), SUCCESS);
  // The pieces end at 1500 + 1000 = 2500 of 3000 bytes. The task is then removed, so asking for it
  // by its number gives an error.
  clock.advance(1000);
  ASSERT_EQ(tick(), SUCCESS);
  ASSERT_EQ(tick(), SUCCESS);
  Report r = reports_.wait(1)[0];
  EXPECT_NE(r.result, SUCCESS);
  KS_UPLOAD_TASK gone{};
  EXPECT_EQ(on_taskman([&] { return ks_get_upload_task_info(7, &gone); }), KS_ERR_NO_UPLOAD_TASK);
  // A whole upload goes on to its query.
  ASSERT_EQ(lumeo_test::ks_test_add_upload(8, 10, {{601, 53000}}, s), SUCCESS);
  ASSERT_EQ(lumeo_test::ks_test_set_piece(8, 601, 10, true, 0, true), SUCCESS);
  size_t before = lumeo_test::FakeEngine::posts().size();
  ASSERT_EQ(tick(), SUCCESS);
  ASSERT_EQ(tick(), SUCCESS);
  // All 10 of 10 bytes are sent, so exactly one more post is made, and it carries the upload's
  // transaction id.
  ASSERT_EQ(lumeo_test::FakeEngine::posts().size(), before + 1);
  EXPECT_NE(decoded(last_post()).find("transaction_id=\"TXU\""), std::string::npos);
  // Listed as pending while its query runs; an upload whose pieces are all sent still works.
  lumeo_test::KsActionPlan sent = s;
  sent.remote_path = "/u/g";
  sent.state = KS_ACTION_FINISHED;
  ASSERT_EQ(lumeo_test::ks_test_add_upload(9, 10, {{701, 53000}}, sent), SUCCESS);
  KS_LISTING l{};
  ASSERT_EQ(on_taskman([&] {
              uint32 dir = 0;
              int32 ret = ks_get_tree_node_id("/u", 1, &dir);
              return ret != SUCCESS ? ret : ks_get_file_list_in_tree("/u", dir, 0, 5, 0, 0, &l);
            }),
            SUCCESS);
  ASSERT_EQ(l.count, 2);
  EXPECT_EQ(l.items[0].action_kind, KS_UPLOAD_QUERY);
  // The upload's place in the listing is taken by its query. The second file is listed as
  // KS_ACTION_SENT too, although its action was added as KS_ACTION_FINISHED.
  EXPECT_EQ(l.items[0].action_state, KS_ACTION_SENT);
  EXPECT_EQ(l.items[1].action_kind, KS_UPLOAD);
  EXPECT_EQ(l.items[1].action_state, KS_ACTION_SENT);
  // The listing belongs to the caller, who frees it after the last use of its items.
  ks_free_listing(&l);
  // Stopping a running upload tells nobody and closes its pieces.
  size_t told = reports_.now().size();
  lumeo_test::FakeEngine::clear_calls();
  ASSERT_EQ(lumeo_test::ks_test_stop(KS_UPLOAD, 9), SUCCESS);
  // Upload 9 has a single piece, so one close is expected. The calls were cleared just before the
  // stop to leave out the earlier closes.
  EXPECT_EQ(lumeo_test::FakeEngine::calls_of({"http_close"}).size(), 1u);
  EXPECT_EQ(reports_.now().size(), told);
  KS_UPLOAD_TASK stopped{};
  EXPECT_EQ(on_taskman([&] { return ks_get_upload_task_info(9, &stopped); }), KS_ERR_NO_UPLOAD_TASK);
}

}  // namespace
