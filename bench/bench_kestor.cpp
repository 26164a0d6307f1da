// The cloud client's heavy steps beside their peers: a 10,000-node list reply (about 6 MB plain)
// decrypted, gunzipped and read, beside `openssl enc -d | gzip -dc | xmlwf` on the same file; its
// merge into the mirror tree beside SQLite inserting the same rows in one transaction
// (synchronous=FULL); sorting a directory of 500, 1,000 and 2,000 children beside `sort` of the
// names and one tree-file rewrite (the floor).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/codec/sd_aes.h"
#include "platform/codec/sd_gz.h"
#include "platform/codec/sd_md5.h"
#include "platform/files/sd_file.h"
#include "platform/platform_start.h"
#include "taskman/runtime/em_system_path.h"
#include "taskman/cloud/kestor_protocol.h"
#include "taskman/cloud/kestor_tree.h"
#include "taskman/tree/tree_manager.h"

#ifdef LUMEO_BENCH_SQLITE
#include <sqlite3.h>
#endif

namespace {

// list_reply also spells this number out in num_nodes and total_nodes; change them together.
constexpr int kNodes = 10000;
// Both the key that encrypts the reply and the cookie in new_action come from this string. They
// must agree, or the reply cannot be decrypted.
const char kSession[] = "bench-session";

std::string g_dir;

// The first call makes the temporary folder, starts the OS layer if needed, sets the system path
// and then starts the tree manager. Some callers ignore the result and call it only for this
// set-up, which must come before any tree is opened.
const std::string &dir() {
  if (g_dir.empty()) {
    char tmpl[] = "/tmp/lumeo_bench_kestor_XXXXXX";
    g_dir = mkdtemp(tmpl);
    if (!ec_os_is_initialized()) ec_os_init(nullptr);
    em_set_system_path(g_dir.c_str());
    init_tree_manager_module();
  }
  return g_dir;
}

void write_file(const std::string &path, const std::string &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// The index varies the fields so that the nodes differ: 10 gives "film 000010.mkv", a gcid ending
// in 0000000A, size 1000010 and section s3. The doubled percent signs leave a literal %20 in the
// URL.
std::string node_xml(int i) {
  char buf[1024];
  snprintf(buf, sizeof buf,
           "<node name=\"film %06d.mkv\" type=\"1\" revision=\"%d\" gcid=\"00112233445566778899AABBCCDDEEFF%08X\" "
           "cid=\"FFEEDDCCBBAA99887766554433221100%08X\" size=\"%d\" last_modified=\"%d\" section=\"s%d\" "
           "url=\"http://files.example/download/%06d/film%%20%06d.mkv?token=0123456789abcdef0123456789abcdef\" "
           "icon=\"mkv\" has_thumbnail=\"true\" thumbnail_url=\"http://thumbs.example/%06d.jpg\" has_props=\"false\" "
           "dcid=\"DC%06d\" num_files=\"0\" num_dirs=\"0\"><props application_type=\"4\"/></node>\n",
           i, i, i, i, 1000000 + i, 1600000000 + i, i % 7, i, i, i, i);
  return buf;
}

std::string list_reply() {
  std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Kestor version=\"1.0\">\r\n"
                    "<Command type=\"list_resp\" status=\"200\" message=\"ok\">\r\n<Response num_nodes=\"10000\" "
                    "total_nodes=\"10000\" dcid=\"TOP\">\r\n";
  for (int i = 0; i < kNodes; ++i) doc += node_xml(i);
  return doc + "</Response>\r\n</Command>\r\n</Kestor>\r\n";
}

// The 16-byte MD5 digest of the session id, without its terminating zero, serves directly as the
// AES-128 key.
void session_key(uint8 key[16]) {
  MD5_CTX md5;
  md5_initialize(&md5);
  md5_update(&md5, kSession, unsigned(strlen(kSession)));
  md5_finish(&md5, key);
}

// gzip, then AES-128-ECB with PKCS#7 padding: the service's own encoding.
std::string encode(const std::string &plain) {
  // A gzip header and trailer take 18 bytes; the repetitive XML itself shrinks, so this is room
  // enough.
  std::string gz(plain.size() + 18, '\0');
  uint32 len = 0;
  sd_gz_encode_buffer(plain.data(), uint32(plain.size()), gz.data(), uint32(gz.size()), &len);
  gz.resize(len);
  // The padding is 1 to 16 bytes, each holding the padding's length. 100 bytes get 12 more to
  // reach 112, while 96 bytes get a full extra block of 16, so the end can always be recognised.
  size_t pad = 16 - gz.size() % 16;
  gz.append(pad, char(pad));
  uint8 key[16];
  session_key(key);
  AES_CTX aes;
  aes_init(&aes, 16, key);
  // ECB encrypts each 16-byte block by itself, with no chaining, so the loop can replace the
  // buffer block by block.
  for (size_t at = 0; at < gz.size(); at += 16) {
    uint8 out[16];
    aes_cipher(&aes, reinterpret_cast<const uint8 *>(gz.data() + at), out);
    memcpy(gz.data() + at, out, 16);
  }
  return gz;
}

// The first call also writes reply.enc, the input of the openssl pipeline; later calls return the
// cached bytes.
const std::string &encoded_reply() {
  static std::string bytes;
  if (bytes.empty()) {
    bytes = encode(list_reply());
    write_file(dir() + "/reply.enc", bytes);
  }
  return bytes;
}

// The gzip and encrypt flags mirror the two steps of encode. The caller deletes the action.
KS_ACTION *new_action() {
  KS_ACTION *a = new KS_ACTION();
  a->kind = KS_FILE_LIST;
  a->gzip = 1;
  a->encrypt = 1;
  snprintf(a->cookie, sizeof a->cookie, "Cookie: sessionid=%s", kSession);
  return a;
}

void BM_ListReplyDecodeAndRead(benchmark::State &state) {
  const std::string &bytes = encoded_reply();
  std::string path = dir() + "/reply.xml";
  KS_ACTION *a = new_action();
  for (auto _ : state) {
    state.PauseTiming();
    // The file is rewritten before each pass, outside the timing, so every read starts from the
    // encoded bytes whatever the last one did to the file.
    write_file(path, bytes);
    state.ResumeTiming();
    // Comparing the count catches a reply that parsed without error but gave fewer nodes.
    if (ks_parse_resp_list_xml_file(path.c_str(), a) != 0 || a->list.count != kNodes) state.SkipWithError("read");
    ks_free_list_nodes(a);
  }
  delete a;
  state.counters["plain_MB"] = double(list_reply().size()) / 1e6;
}
BENCHMARK(BM_ListReplyDecodeAndRead)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_PeerOpensslGzipXmlwf(benchmark::State &state) {
  // Called only to make sure that reply.enc exists, since this benchmark may be run alone through
  // a filter.
  encoded_reply();
  uint8 key[16];
  session_key(key);
  char hex[33];
  // Each call writes two digits and a terminator, and the next call overwrites that terminator.
  // The last one lands at index 32, which is why the array holds 33.
  for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", key[i]);
  std::string cmd = "openssl enc -d -aes-128-ecb -K " + std::string(hex) + " -in " + dir() +
                    "/reply.enc | gzip -dc | xmlwf > /dev/null";
  // The work happens in child processes, so wall time is the figure to read here, not this
  // process's CPU time.
  for (auto _ : state) {
    if (system(cmd.c_str()) != 0) state.SkipWithError("peer failed");
  }
}
BENCHMARK(BM_PeerOpensslGzipXmlwf)->Unit(benchmark::kMillisecond)->Iterations(10);

// --- merge ---

std::vector<KS_NODE_RECORD> &records() {
  static std::vector<KS_NODE_RECORD> rs;
  if (rs.empty()) {
    rs.resize(kNodes);
    for (int i = 0; i < kNodes; ++i) {
      snprintf(rs[size_t(i)].name, sizeof rs[0].name, "film %06d.mkv", i);
      rs[size_t(i)].size = uint64(1000000 + i);
      snprintf(rs[size_t(i)].url, sizeof rs[0].url, "http://files.example/download/%06d", i);
    }
  }
  return rs;
}

void BM_MergeIntoTree(benchmark::State &state) {
  dir();
  // Removing the file left by an earlier run of this benchmark makes the merge start from an empty
  // tree.
  sd_delete_file((dir() + "/kestor_1.dat").c_str());
  ks_open_tree(1);
  KS_ACTION *a = new_action();
  a->node = ks_get_tree();
  // The action only borrows the records, which belong to the static vector; the pointer is cleared
  // before the action is deleted.
  a->list.nodes = records().data();
  a->list.count = kNodes;
  // The tree stays open across the passes: the first merges into an empty one, the other four into
  // one that has already received the same list.
  for (auto _ : state) {
    if (ks_set_file_list_resp_to_tree(a) != 0) state.SkipWithError("merge");
    trm_scheduler();  // the changed nodes reach the file
  }
  a->list.nodes = nullptr;
  delete a;
  ks_close_tree();
}
BENCHMARK(BM_MergeIntoTree)->Unit(benchmark::kMillisecond)->Iterations(5);

#ifdef LUMEO_BENCH_SQLITE
void BM_PeerSqliteInsert(benchmark::State &state) {
  std::string path = dir() + "/peer.db";
  for (auto _ : state) {
    // Deleting the old database and creating the table are not timed; each pass inserts into a
    // fresh file.
    state.PauseTiming();
    unlink(path.c_str());
    sqlite3 *db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA synchronous=FULL; CREATE TABLE n(name TEXT, size INTEGER, data BLOB)", nullptr, nullptr,
                 nullptr);
    state.ResumeTiming();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO n VALUES(?, ?, ?)", -1, &st, nullptr);
    // The zero-filled blob gives each row as many bytes as a packed tree node carries.
    std::vector<uint8> blob(KS_NODE_DATA_SIZE, 0);
    for (const KS_NODE_RECORD &r : records()) {
      // SQLITE_STATIC tells SQLite not to copy, so the names and the blob must stay unchanged
      // until the step is done; both outlive the loop.
      sqlite3_bind_text(st, 1, r.name, -1, SQLITE_STATIC);
      sqlite3_bind_int64(st, 2, sqlite3_int64(r.size));
      sqlite3_bind_blob(st, 3, blob.data(), int(blob.size()), SQLITE_STATIC);
      sqlite3_step(st);
      // The reset lets the prepared statement run again with the next row's values.
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    // The commit belongs in the timed part: with synchronous=FULL this is where the rows are
    // forced to disk, once for the whole batch.
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    state.PauseTiming();
    sqlite3_close(db);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PeerSqliteInsert)->Unit(benchmark::kMillisecond)->Iterations(5);
#endif

// --- sorting ---

void make_sort_dir(int children) {
  dir();
  sd_delete_file((dir() + "/kestor_2.dat").c_str());
  ks_open_tree(2);
  std::mt19937 rng(7);
  for (int i = 0; i < children; ++i) {
    KS_NODE_DATA d{};
    d.size = rng();
    uint8 packed[KS_NODE_DATA_SIZE];
    ks_node_data_pack(&d, packed);
    char name[32];
    // Each child takes two draws, one for its size and one for its name, so name order and size
    // order are unrelated. Names have 8 to 10 digits, since the draw can reach 4294967295.
    snprintf(name, sizeof name, "n%08u", unsigned(rng()));
    uint32 id = 0;
    trm_create_node_impl(ks_get_tree(), ks_get_tree(), name, uint32(strlen(name)), packed, sizeof packed, &id);
  }
}

// Alternates name and size order, so every pass reorders the children.
void BM_SortDirectory(benchmark::State &state) {
  make_sort_dir(int(state.range(0)));
  int32 type = 0;
  for (auto _ : state) {
    if (ks_sort_nodes(ks_get_tree(), type) != 0) state.SkipWithError("sort");
    // Flips between 0 and 1, so the four iterations sort twice by each order and never meet
    // children already in the order asked for.
    type ^= 1;
  }
  ks_close_tree();
}
BENCHMARK(BM_SortDirectory)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(4);

void BM_PeerSortNames(benchmark::State &state) {
  std::string path = dir() + "/names.txt";
  std::string names;
  // The seed matches make_sort_dir, but here every draw becomes a name, so the list has the same
  // form and length as the 2,000-child directory without being the same names.
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    char name[32];
    snprintf(name, sizeof name, "n%08u\n", unsigned(rng()));
    names += name;
  }
  write_file(path, names);
  // The time includes starting the shell and sort and reading the file, not just the sorting.
  std::string cmd = "sort " + path + " > /dev/null";
  for (auto _ : state) {
    if (system(cmd.c_str()) != 0) state.SkipWithError("sort failed");
  }
}
BENCHMARK(BM_PeerSortNames)->Unit(benchmark::kMillisecond)->Iterations(10);

// The floor: the 2,000-child tree's file written once whole.
void BM_FloorTreeRewrite(benchmark::State &state) {
  make_sort_dir(2000);
  for (auto _ : state) {
    // The null test comes first, so the rewrite is tried only on a tree that was found.
    TRM_TREE *tree = trm_find_tree(ks_get_tree());
    if (tree == nullptr || trm_clear_up_tree_file(tree) != 0) state.SkipWithError("rewrite");
  }
  ks_close_tree();
}
BENCHMARK(BM_FloorTreeRewrite)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace

BENCHMARK_MAIN();
