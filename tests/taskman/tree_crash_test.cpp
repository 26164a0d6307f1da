// Kills a child process in the middle of tree changes, at random moments and at every file call of
// a run, and reopens the tree: nothing logged as finished may be lost and the links must agree.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/file_call_kill.h"
#include "support/kill_seed.h"
#include "support/process.h"
#include "tree_fixture.h"

namespace {

// The order of kids is the order of the siblings in the tree. The parent is 0 for a child of the
// root.
struct MNode {
  uint32 parent = 0;
  std::string name, data;
  std::vector<uint32> kids;
};

// The tree as it should be; key 0 is the root.
struct Model {
  std::map<uint32, MNode> nodes{{0, MNode{}}};
  // Starts at 1 because apply adds one before use, so the first node created gets id 2, as in a
  // new tree.
  uint32 counter = 1;
};

// OP_KINDS is the number of kinds before it, used as the modulus when a kind is drawn.
enum OpKind { CREATE, SET_DATA, SET_NAME, MOVE_UP, MOVE_DOWN, SET_PARENT, DELETE, COMPACT, IDLE, OP_KINDS };

// For CREATE, node is the parent of the new node; for the others it is the node acted on. The
// field other is the new parent for SET_PARENT, and steps is read only by the two moves.
struct Op {
  OpKind kind;
  uint32 node = 0, other = 0, steps = 0;
  std::string text, data;
};

// Any byte value may come up, zero included, so names and data must be handled by length.
std::string random_text(std::mt19937 &rng, size_t len) {
  std::string s(len, '\0');
  for (char &c : s) c = char(rng() & 0xFF);
  return s;
}

// Gives 0, the root's key, when there is nothing else to pick. The ordered map makes the choice
// depend only on the generator and the model.
uint32 pick(std::mt19937 &rng, const Model &m, bool with_root) {
  std::vector<uint32> ids;
  for (const auto &kv : m.nodes) {
    if (with_root || kv.first != 0) ids.push_back(kv.first);
  }
  return ids.empty() ? 0 : ids[rng() % ids.size()];
}

// A node counts as part of its own subtree. The test against top comes before the test for the
// root, so a top of 0 gives true.
bool in_subtree(const Model &m, uint32 node, uint32 top) {
  for (uint32 p = node;; p = m.nodes.at(p).parent) {
    if (p == top) return true;
    if (p == 0) return false;
  }
}

// The result depends only on the generator's state and the model. The child and verify rely on
// this: starting from the same seed they derive the same operations. Any change to the number or
// order of draws changes the sequences of all seeds.
Op next_op(std::mt19937 &rng, const Model &m) {
  for (;;) {
    Op op;
    op.kind = OpKind(rng() % OP_KINDS);
    // With fewer than three nodes besides the root the kind is forced to CREATE, so the other
    // kinds never get the root from pick. Otherwise one draw in three turns into a create.
    if (m.nodes.size() < 4 || rng() % 3 == 0) op.kind = CREATE;
    op.node = pick(rng, m, false);
    op.steps = rng() % 4;
    // Half of the data and name changes keep the old length, so that both equal and differing
    // sizes are tried.
    bool same = rng() % 2 == 0;
    switch (op.kind) {
      case CREATE:
        op.node = pick(rng, m, true);
        op.text = random_text(rng, 1 + rng() % 8);
        op.data = random_text(rng, rng() % 40);
        return op;
      case SET_DATA:
        op.data = random_text(rng, same ? m.nodes.at(op.node).data.size() : rng() % 60);
        return op;
      case SET_NAME:
        op.text = random_text(rng, same ? std::max<size_t>(1, m.nodes.at(op.node).name.size()) : 1 + rng() % 9);
        return op;
      case SET_PARENT:
        op.other = pick(rng, m, true);
        // A move under the node itself or its own subtree would make a cycle, and one to the
        // present parent would change nothing. The continue goes back to the outer loop and draws
        // a new operation.
        if (in_subtree(m, op.other, op.node) || m.nodes.at(op.node).parent == op.other) continue;
        return op;
      default:
        return op;
    }
  }
}

void remove_subtree(Model &m, uint32 id) {
  // Works on a copy, because each recursive call erases its node from the list being walked.
  std::vector<uint32> kids = m.nodes.at(id).kids;
  for (uint32 k : kids) remove_subtree(m, k);
  std::vector<uint32> &sib = m.nodes.at(m.nodes.at(id).parent).kids;
  sib.erase(std::find(sib.begin(), sib.end(), id));
  m.nodes.erase(id);
}

void apply(Model &m, const Op &op) {
  switch (op.kind) {
    case CREATE: {
      // Ids go up by one and start again at 2 after TRM_MAX_NODE_ID, as the root of a tree and the
      // starting counter take 1.
      uint32 id = m.counter >= TRM_MAX_NODE_ID ? 2 : m.counter + 1;
      m.counter = id;
      m.nodes[id] = MNode{op.node, op.text, op.data, {}};
      m.nodes.at(op.node).kids.push_back(id);
      break;
    }
    case SET_DATA: m.nodes.at(op.node).data = op.data; break;
    case SET_NAME: m.nodes.at(op.node).name = op.text; break;
    case MOVE_UP:
    case MOVE_DOWN: {
      std::vector<uint32> &sib = m.nodes.at(m.nodes.at(op.node).parent).kids;
      size_t at = size_t(std::find(sib.begin(), sib.end(), op.node) - sib.begin());
      if (op.steps == 0) break;
      sib.erase(sib.begin() + long(at));
      // The target index applies to the list after the node was taken out. Moving up 3 from index
      // 1 stops at 0. Moving down 2 from index 1 among five siblings gives min(4, 3) = 3, two
      // places further on, and a larger step stops at the end.
      size_t to = op.kind == MOVE_UP ? (at >= op.steps ? at - op.steps : 0) : std::min(sib.size(), at + op.steps);
      sib.insert(sib.begin() + long(to), op.node);
      break;
    }
    case SET_PARENT: {
      MNode &n = m.nodes.at(op.node);
      std::vector<uint32> &sib = m.nodes.at(n.parent).kids;
      sib.erase(std::find(sib.begin(), sib.end(), op.node));
      n.parent = op.other;
      // A node given a new parent becomes its last child.
      m.nodes.at(op.other).kids.push_back(op.node);
      break;
    }
    case DELETE: remove_subtree(m, op.node); break;
    default: break;
  }
}

// The model calls the root 0, while the tree calls expect the root under the tree's own id.
uint32 real_id(uint32 tree, uint32 id) { return id == 0 ? tree : id; }

// The create and the two moves are followed by a save here, so their changes are handed to the
// file before the child reports the operation as finished. The caller counts an operation only
// after this returns SUCCESS.
int32 run_op(uint32 tree, const Op &op) {
  TRM_TREE *t = trm_find_tree(tree);
  uint32 id = 0;
  switch (op.kind) {
    case CREATE: {
      int32 ret = trm_create_node_impl(tree, real_id(tree, op.node), op.text.data(), uint32(op.text.size()),
                                       op.data.data(), uint32(op.data.size()), &id);
      return ret != SUCCESS ? ret : trm_save_nodes(t);
    }
    case SET_DATA: return trm_set_data_impl(tree, op.node, op.data.data(), uint32(op.data.size()));
    case SET_NAME: return trm_set_name_impl(tree, op.node, op.text.data(), uint32(op.text.size()));
    case MOVE_UP: SD_CHECK(trm_move_up_impl(tree, op.node, op.steps)); return trm_save_nodes(t);
    case MOVE_DOWN: SD_CHECK(trm_move_down_impl(tree, op.node, op.steps)); return trm_save_nodes(t);
    case SET_PARENT: return trm_set_parent_impl(tree, op.node, real_id(tree, op.other));
    case DELETE: return trm_delete_node_impl(tree, op.node);
    case COMPACT: return trm_clear_up_tree_file(t);
    case IDLE:
      // Moves the clock one millisecond past the idle limit, so the scheduler finds the tree idle
      // without any waiting.
      sd_clock_advance(TRM_IDLE_CLOSE_MS + 1);
      return trm_scheduler();
    default: return SUCCESS;
  }
}

// The tree as text, children in order; checks that the links agree with the order on the way.
// With `sorted`, siblings are listed by id: the order a move cut short may leave mixed.
std::string render_real(TRM_TREE *t, TRM_NODE *n, bool *links_ok, bool sorted = false) {
  std::vector<std::string> parts;
  TRM_NODE *prev = nullptr;
  uint32 count = 0;
  // The bound on count ends the walk if the links form a ring. Such a chain leaves count one above
  // the child count, which the check after the loop reports.
  for (TRM_NODE *c = n->_first_child; c != nullptr && count <= n->_child_count; c = c->_next, ++count) {
    if (c->_prev != prev || c->_parent != n) *links_ok = false;
    prev = c;
    std::string data(c->_data_len, '\0');
    uint32 len = c->_data_len;
    if (len != 0 && trm_get_data_impl(t->_root._id, c->_id, data.data(), &len) != SUCCESS) *links_ok = false;
    char name[TRM_NAME_SLOT] = {};
    if (c->_name_len != 0 && trm_get_name_impl(t->_root._id, c->_id, name) != SUCCESS) *links_ok = false;
    // A node reads as id, name in hex, data in hex, then its children in brackets. One child with
    // id 2, name "a" and no data gives (2:61:()). render_model must build exactly the same text.
    parts.push_back(std::to_string(c->_id) + ":" + tree_test::hex_of(std::string(name, c->_name_len)) + ":" +
                    tree_test::hex_of(data) + render_real(t, c, links_ok, sorted));
  }
  if (count != n->_child_count || n->_last_child != prev) *links_ok = false;
  // Sorts the texts, so 10 comes before 2. That does no harm, as render_model sorts the same way
  // and the results are only compared for equality.
  if (sorted) std::sort(parts.begin(), parts.end());
  std::string out = "(";
  for (const std::string &p : parts) out += p;
  return out + ")";
}

std::string render_model(const Model &m, uint32 id, bool sorted = false) {
  std::vector<std::string> parts;
  for (uint32 k : m.nodes.at(id).kids) {
    const MNode &c = m.nodes.at(k);
    parts.push_back(std::to_string(k) + ":" + tree_test::hex_of(c.name) + ":" + tree_test::hex_of(c.data) +
                    render_model(m, k, sorted));
  }
  if (sorted) std::sort(parts.begin(), parts.end());
  std::string out = "(";
  for (const std::string &p : parts) out += p;
  return out + ")";
}

class TreeCrash : public tree_test::TreeTest {
 protected:
  // Runs ops in a child; each finished op index goes to the pipe. Gives the number finished and
  // (when asked) the child's count of file calls.
  int run_child(unsigned seed, int ops, long kill_at, int kill_after_ops, long *calls = nullptr) {
    // The pipe keeps what the child wrote even after it is killed, so the parent can still count
    // the finished operations.
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    pid_t pid = lumeo_test::fork_alone();
    if (pid == 0) {
      close(fds[0]);
      // Set before the tree is opened, so the calls made by opening count as well. The tests pass
      // -1 when this kind of kill is not wanted.
      lumeo_test::kill_at_file_call(kill_at);
      std::mt19937 rng(seed);
      Model m;
      uint32 tree = 0;
      if (trm_open_tree_impl(path("c.dat").c_str(), 1, &tree) != SUCCESS) _exit(3);
      for (int i = 0; i < ops; ++i) {
        Op op = next_op(rng, m);
        if (run_op(tree, op) != SUCCESS) _exit(4);
        apply(m, op);
        // One byte per operation, sent after it has returned. A kill between the two leaves the
        // count one short, which verify allows for by also accepting the state after the next
        // operation.
        if (::write(fds[1], "x", 1) != 1) _exit(5);
      }
      long total = lumeo_test::file_calls();
      if (::write(fds[1], &total, sizeof total) != sizeof total) _exit(5);
      _exit(0);
    }
    // The parent must close its copy of the write end, or the last read loop would never see the
    // end of the pipe.
    close(fds[1]);
    int done = 0;
    char buf[64];
    std::string tail;
    if (kill_after_ops >= 0) {
      while (done < kill_after_ops && read(fds[0], buf, 1) == 1) ++done;
      // The child runs on until the signal lands, so it may have finished more operations by then.
      // Their bytes are collected into tail below and added to the count.
      kill(pid, SIGKILL);
    }
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) tail.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child that ran to the end sent its call count as the last bytes. They are cut off so that
    // only the operation bytes are counted; a killed child leaves calls untouched.
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
      if (calls != nullptr && tail.size() >= sizeof(long)) memcpy(calls, tail.data() + tail.size() - sizeof(long), sizeof(long));
      tail.resize(tail.size() >= sizeof(long) ? tail.size() - sizeof(long) : 0);
    }
    // A kill that lands after the last op also finds the call count in the pipe.
    return std::min(ops, done + int(tail.size()));
  }

  // Reopens the tree after a kill after `finished` ops and checks it.
  void verify(unsigned seed, int finished) {
    std::mt19937 rng(seed);
    Model before;
    // Replays the finished operations from the seed to get the state that must have survived. The
    // next one drawn is the one the kill may have interrupted, so the state after it is accepted
    // too.
    for (int i = 0; i < finished; ++i) apply(before, next_op(rng, before));
    Op flight = next_op(rng, before);
    Model after = before;
    apply(after, flight);
    uint32 tree = 0;
    ASSERT_EQ(trm_open_tree_impl(path("c.dat").c_str(), 1, &tree), SUCCESS);
    TRM_TREE *t = trm_find_tree(tree);
    bool links_ok = true;
    std::string real = render_real(t, &t->_root, &links_ok);
    EXPECT_TRUE(links_ok);
    bool match = real == render_model(before, 0) || real == render_model(after, 0);
    if (!match && flight.kind == DELETE) {
      Model partial = before;
      // Goes through the subtree children first and removes from the model the nodes the reopened
      // tree no longer has. That gives the state of a delete stopped halfway, whichever nodes were
      // already gone.
      std::function<void(uint32)> drop = [&](uint32 id) {
        for (uint32 k : std::vector<uint32>(partial.nodes.at(id).kids)) drop(k);
        if (trm_find_node(t, id) == nullptr) {
          std::vector<uint32> &sib = partial.nodes.at(partial.nodes.at(id).parent).kids;
          sib.erase(std::find(sib.begin(), sib.end(), id));
          partial.nodes.erase(id);
        }
      };
      drop(flight.node);
      match = real == render_model(partial, 0);
      // Unlinking the node rewrites its siblings' records too; a load that repairs links may
      // then order the survivors differently, but loses none of them.
      if (!match) {
        std::string real_sorted = render_real(t, &t->_root, &links_ok, true);
        match = real_sorted == render_model(partial, 0, true);
      }
    }
    if (!match && (flight.kind == MOVE_UP || flight.kind == MOVE_DOWN || flight.kind == SET_PARENT)) {
      // A move spans several records and the format keeps no journal: every node stays, under
      // its old or new parent, and only the order among siblings may be mixed.
      std::string real_sorted = render_real(t, &t->_root, &links_ok, true);
      match = real_sorted == render_model(before, 0, true) || real_sorted == render_model(after, 0, true);
    }
    EXPECT_TRUE(match) << "seed " << seed << " finished " << finished << " op " << flight.kind << "\n"
                       << real << "\n" << render_model(before, 0) << "\n" << render_model(after, 0);
    uint32 n = 0;
    // A tree that looks right must also still work: it takes a new node, a change, a compaction
    // and a save, and closes with no critical error.
    ASSERT_EQ(trm_create_node_impl(tree, tree, "again", 5, "d", 1, &n), SUCCESS);
    EXPECT_EQ(trm_set_data_impl(tree, n, "dd", 2), SUCCESS);
    EXPECT_EQ(trm_clear_up_tree_file(t), SUCCESS);
    EXPECT_EQ(trm_save_nodes(t), SUCCESS);
    EXPECT_EQ(em_get_critical_error(), SUCCESS);
    ASSERT_EQ(trm_close_tree_by_id(tree), SUCCESS);
  }

  void fresh() {
    // Clears the file and the companions that backups, conversions and replacements may leave, so
    // a round cannot load the state of an earlier one.
    for (const char *s : {"", ".bak", ".old", ".tmp", ".cur", ".bak.tmp"}) sd_delete_file(path(std::string("c.dat") + s).c_str());
  }
};

TEST_F(TreeCrash, KillsAtRandomMoments) {
  constexpr unsigned kDefaultSeed = 12345;
  const unsigned seed = lumeo_test::kill_seed(kDefaultSeed);
  SCOPED_TRACE(lumeo_test::kill_seed_note(seed));
  std::mt19937 pick_rng(seed);
  // The rounds' op seeds: 1..200 for the default seed, a range of their own for every other.
  const unsigned first_ops = 1 + 200 * (seed - kDefaultSeed);
  for (unsigned round = 0; round < 200; ++round) {
    fresh();
    // Stops after 0 to 39 of the 40 operations, so the signal is sent while the child may still be
    // at work.
    int stop = int(pick_rng() % 40);
    int finished = run_child(first_ops + round, 40, -1, stop);
    verify(first_ops + round, finished);
    if (HasFailure()) break;
  }
}

TEST_F(TreeCrash, KillsAtEveryFileCallOfARun) {
  const unsigned seed = 4242;
  const int ops = 36;  // saves, an eleventh save's backup, compactions and idle closes
  fresh();
  long total = 0;
  // The first run has no kill and gives the number of file calls. The later runs repeat the same
  // operations, so stopping at each number from 1 to the total covers the run.
  ASSERT_EQ(run_child(seed, ops, -1, -1, &total), ops);
  // Guards against a count near zero, with which the loop below would pass while testing almost
  // nothing.
  ASSERT_GT(total, 50);
  for (long n = 1; n <= total; ++n) {
    fresh();
    int finished = run_child(seed, ops, n, -1);
    verify(seed, finished);
    if (HasFailure()) {
      ADD_FAILURE() << "kill at file call " << n;
      break;
    }
  }
}

TEST_F(TreeCrash, KillsAtEveryFileCallOfAConversion) {
  // Node 1 is the root with children 2 and 3; names and data are given in hex, so "61" is "a".
  std::string v1 = tree_test::bytes_of(tree_test::py(
      "write_v1",
      "{\"counter\": 3, \"records\": [{\"id\": 1, \"first\": 2, \"last\": 3, \"count\": 2},"
      "{\"id\": 2, \"parent\": 1, \"next\": 3, \"name\": \"61\", \"data\": \"00ff\"},"
      "{\"id\": 3, \"parent\": 1, \"prev\": 2, \"name\": \"62\"}]}"));
  // The number of calls is not known beforehand, so n grows until a child is no longer killed.
  for (long n = 1;; ++n) {
    fresh();
    dir_.write("c.dat", v1);
    long total = 0;
    // With no operations the child only opens the file, which is what converts it. The total stays
    // 0 for a killed child.
    run_child(1, 0, n, -1, &total);
    uint32 tree = 0;
    ASSERT_EQ(trm_open_tree_impl(path("c.dat").c_str(), 1, &tree), SUCCESS);
    EXPECT_EQ(children(tree, tree), (std::vector<uint32>{2, 3})) << n;
    // The length is given because the data begins with a zero byte.
    EXPECT_EQ(data(tree, 2), std::string("\0\xff", 2));
    // Whatever the moment of the kill, the next open must finish the conversion and leave no .old
    // file behind.
    EXPECT_FALSE(sd_file_exist(path("c.dat.old").c_str()));
    ASSERT_EQ(trm_close_tree_by_id(tree), SUCCESS);
    if (total != 0 || HasFailure()) break;  // the child ran to the end: every call was covered
  }
}

}  // namespace
