// Resource manager: resource files against the objects they declare, shared-node counting across
// reloads and releases, the manager's total, and paths that do not fit.
#include <gtest/gtest.h>

#include <string>

#include "graphics/pixels/canvas.h"
#include "graphics/pixels/drawing.h"
#include "graphics/text/qv_text.h"
#include "graphics/text_fixture.h"
#include "graphics/pixels/texture.h"
#include "support/resource_fixture.h"
#include "ui/resource/resource_manager.h"

namespace {

using lumeo_test::ResourceFolder;
using lumeo_test::ResourceManagerScope;

// Wraps the body in an XML declaration and one resources root element. The root attributes are
// pasted straight after the tag name, so a non-empty value must begin with a space, as in "
// rootpath=...".
std::string doc(const std::string &body, const std::string &root_attrs = "") {
  return "<?xml version=\"1.0\"?>\n<resources" + root_attrs + ">\n" + body + "\n</resources>\n";
}

// Every attached resource's size, added up by walking the tree.
int32 attached_sum(const RESOURCE_MANAGER *m) { return get_subtree_resource_size(m->tree->root); }

// Looks up the object and checks its stored type before the cast, since it comes back as a void
// pointer. Null means either no object or an object of another type. The caller must pair T with
// the matching type value, because nothing here can check that pairing. The pointer still belongs
// to the resource, so tests must not free it.
template <typename T>
T *object_at(UI_RESOURCE *r, int32 want_type) {
  int32 type = -1;
  void *obj = get_resouece_data(r, &type);
  if (obj == nullptr || type != want_type) return nullptr;
  return static_cast<T *>(obj);
}

TEST(ResourceManager, DashedPenAtItsPath) {
  ResourceFolder folder;
  ResourceManagerScope scope;
  load_resource_from_xmlfile(folder.xml("pen.xml", doc("<res id=\"a\"><res id=\"b\">"
                                                       "<entity type=\"pen\" color=\"FF0000FF\" width=\"2\" style=\"dash\"/>"
                                                       "</res></res>"))
                                 .c_str());
  SD_PEN *pen = object_at<SD_PEN>(get_resource2("a", "b"), UI_RESOURCE_PEN);
  ASSERT_NE(pen, nullptr);
  EXPECT_EQ(uint32(pen->color), 0xFF0000FFu);
  EXPECT_EQ(pen->width, 2);
  EXPECT_EQ(pen->style, 0x102);
  // Node a exists but only as a container; a null second name gives null rather than falling back
  // to a itself.
  EXPECT_EQ(get_resource2("a", nullptr), nullptr);
  // Names are matched with case, so "B" does not find "b".
  EXPECT_EQ(get_resource2("a", "B"), nullptr);
  EXPECT_EQ(get_resource3("a", "b", "c"), nullptr);
  EXPECT_EQ(get_child_resource(get_resource1("a"), "b"), get_resource2("a", "b"));
}

// Each row is loaded from its own file under its own id, e0 to e11, into one manager. Rows
// therefore never replace each other, and the size check after the loop covers them all together.
TEST(ResourceManager, EntityTable) {
  ResourceFolder folder;
  folder.image("img/p.bmp", 20, 10);
  folder.image("img/p.png", 20, 10);
  folder.image("img/p.jpg", 24, 16);
  ResourceManagerScope scope;
  struct Case {
    const char *name;
    std::string body;
    int32 type;  // 0: no object expected
    int32 w, h;  // bitmap or canvas size
  } cases[] = {
      {"bitmap keeps the image size", "<entity type=\"bitmap\" filename=\"p.bmp\" width=\"0\" height=\"0\"/>", 1, 20, 10},
      {"stretch with width only", "<entity type=\"bitmap\" filename=\"p.bmp\" width=\"100\" zoom_mode=\"stretch\"/>", 1, 100, 10},
      {"spread to both sides", "<entity type=\"bitmap\" filename=\"p.bmp\" width=\"50\" height=\"25\" zoom_mode=\"spread\"/>", 1,
       50, 25},
      {"no zoom mode leaves it", "<entity type=\"bitmap\" filename=\"p.bmp\" width=\"50\"/>", 1, 20, 10},
      {"bitmap entities read BMP only", "<entity type=\"bitmap\" filename=\"p.png\"/>", 0, 0, 0},
      {"canvas loads PNG", "<entity type=\"canvas\" filename=\"p.png\"/>", 2, 20, 10},
      {"canvas loads JPEG stretched", "<entity type=\"canvas\" filename=\"p.jpg\" height=\"8\" zoom_mode=\"stretch\"/>", 2, 24, 8},
      {"canvas spread", "<entity type=\"canvas\" filename=\"p.png\" width=\"45\" height=\"12\" zoom_mode=\"spread\"/>", 2, 45, 12},
      {"missing file", "<entity type=\"bitmap\" filename=\"none.bmp\"/>", 0, 0, 0},
      {"attributes as children", "<entity><attribute type=\"bitmap\"/><attribute filename=\"p.bmp\"/></entity>", 1, 20, 10},
      {"custom builds nothing", "<entity type=\"custom\" filename=\"p.bmp\"/>", 0, 0, 0},
      {"unknown type builds nothing", "<entity type=\"sprite\" filename=\"p.bmp\"/>", 0, 0, 0},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string id = "e";
    id += std::to_string(n++);
    // With rootpath set to img, the file name p.bmp in a row resolves to img/p.bmp inside the
    // temporary folder.
    load_resource_from_xmlfile(folder.xml(id + ".xml", doc("<res id=\"" + id + "\">" + c.body + "</res>", " rootpath=\"img\"")).c_str());
    UI_RESOURCE *r = get_resource1(id.c_str());
    // The res node must exist even when its entity builds nothing, so a failed entity shows up as
    // a null object and not as a missing node.
    ASSERT_NE(r, nullptr);
    int32 type = -1;
    void *obj = get_resouece_data(r, &type);
    if (c.type == 0) {
      EXPECT_EQ(obj, nullptr);
      continue;
    }
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(type, c.type);
    // A canvas holds its pixels in a bitmap, so both kinds are measured through the same bitmap
    // fields.
    const SD_BITMAP *b = c.type == 1 ? static_cast<SD_BITMAP *>(obj) : static_cast<CANVAS *>(obj)->bitmap;
    EXPECT_EQ(b->width, c.w);
    EXPECT_EQ(b->height, c.h);
    // The recorded size is the row pitch times the height, so any padding at the end of a row
    // counts too.
    EXPECT_EQ(r->size, b->pitch * b->height);
  }
  EXPECT_EQ(scope.manager()->total_size, attached_sum(scope.manager()));
}

// Spreading repeats the image from the top left corner. A 20x15 target over an 8x6 tile leaves cut
// tiles 4 pixels wide at the right and 3 pixels high at the bottom, so the clipping at both edges
// is covered as well.
TEST(ResourceManager, SpreadTilesTheImage) {
  ResourceFolder folder;
  folder.image("p.bmp", 8, 6);
  ResourceManagerScope scope;
  load_resource_from_xmlfile(folder.xml("s.xml", doc("<res id=\"s\"><entity type=\"bitmap\" filename=\"p.bmp\" width=\"20\" "
                                                     "height=\"15\" zoom_mode=\"spread\"/></res><res id=\"o\"><entity "
                                                     "type=\"bitmap\" filename=\"p.bmp\"/></res>"))
                                 .c_str());
  SD_BITMAP *s = object_at<SD_BITMAP>(get_resource1("s"), 1);
  // The same file loaded without a zoom mode serves as the reference tile, so both sides of the
  // comparison went through the same image reader.
  SD_BITMAP *o = object_at<SD_BITMAP>(get_resource1("o"), 1);
  ASSERT_NE(s, nullptr);
  ASSERT_NE(o, nullptr);
  // Target pixel (17, 13) must equal source pixel (1, 1), since 17 % 8 and 13 % 6 are both 1. The
  // mask drops the top byte and compares only the low 24 bits.
  for (int32 y = 0; y < 15; ++y)
    for (int32 x = 0; x < 20; ++x)
      ASSERT_EQ(get_bitmap_pixel(s, x, y) & 0xFFFFFF, get_bitmap_pixel(o, x % 8, y % 6) & 0xFFFFFF) << x << "," << y;
}

// Resource a sets a size and zoom mode but no file, so it builds nothing. If its attributes
// survived, b would come out 5 pixels wide instead of the file's own 20.
TEST(ResourceManager, LeftoverAttributesDoNotReachTheNextEntity) {
  ResourceFolder folder;
  folder.image("p.bmp", 20, 10);
  ResourceManagerScope scope;
  load_resource_from_xmlfile(folder.xml("l.xml", doc("<res id=\"a\"><entity type=\"bitmap\" width=\"5\" height=\"5\" "
                                                     "zoom_mode=\"stretch\"/></res>"
                                                     "<res id=\"b\"><entity type=\"bitmap\" filename=\"p.bmp\"/></res>"
                                                     "<res id=\"c\"><entity type=\"bitmap\"/></res>"))
                                 .c_str());
  EXPECT_EQ(get_resouece_data(get_resource1("a"), nullptr), nullptr);
  SD_BITMAP *b = object_at<SD_BITMAP>(get_resource1("b"), 1);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->width, 20);
  EXPECT_EQ(get_resouece_data(get_resource1("c"), nullptr), nullptr);  // filename of b not left behind
}

// A texture part needs both a pos and a filename, and the two may arrive in either order. In the
// third row the pos on the entity comes before the type and is dropped, so l.png has no slot and
// part 0 stays empty. In the fourth, pos "x" throws l.png away, so that it cannot end up in slot 1
// ahead of m.png.
TEST(ResourceManager, TexturesFromParts) {
  ResourceFolder folder;
  for (const char *n : {"l.png", "m.png", "r.png"}) folder.image(n, 6, 8);
  ResourceManagerScope scope;
  struct Case {
    const char *name;
    std::string entity;
    bool parts[3];
  } cases[] = {
      {"pos then filename",
       "<entity type=\"texture\" mode=\"multiple\" style=\"3grid_h\"><attribute pos=\"0\" filename=\"l.png\"/>"
       "<attribute pos=\"1\" filename=\"m.png\"/><attribute pos=\"2\" filename=\"r.png\"/></entity>",
       {true, true, true}},
      {"filename then pos",
       "<entity type=\"texture\" mode=\"multiple\" style=\"3grid_h\"><attribute filename=\"l.png\" pos=\"0\"/>"
       "<attribute filename=\"m.png\" pos=\"1\"/><attribute filename=\"r.png\" pos=\"2\"/></entity>",
       {true, true, true}},
      {"pos before type is ignored",
       "<entity pos=\"0\" type=\"texture\" mode=\"multiple\" style=\"3grid_h\"><attribute filename=\"l.png\"/>"
       "<attribute pos=\"1\" filename=\"m.png\"/><attribute pos=\"2\" filename=\"r.png\"/></entity>",
       {false, true, true}},
      {"a bad pos discards the waiting file",
       "<entity type=\"texture\" mode=\"multiple\" style=\"3grid_h\"><attribute filename=\"l.png\" pos=\"x\"/>"
       "<attribute pos=\"1\" filename=\"m.png\"/></entity>",
       {false, true, false}},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string id = "t";
    id += std::to_string(n++);
    load_resource_from_xmlfile(folder.xml(id + ".xml", doc("<res id=\"" + id + "\">" + c.entity + "</res>")).c_str());
    UI_RESOURCE *r = get_resource1(id.c_str());
    TEXTURE *t = object_at<TEXTURE>(r, UI_RESOURCE_TEXTURE);
    ASSERT_NE(t, nullptr);
    // All three slots are compared, including those expected to be empty, so a file stored in the
    // wrong slot fails too. Only presence is checked, not which image is there.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(t->parts[i] != nullptr, c.parts[i]) << "part " << i;
    EXPECT_EQ(r->size, get_texture_size(t));
    // Rules out the case where the recorded size and the computed one agree only because both are
    // zero.
    EXPECT_GT(r->size, 0);
  }
  // A single texture names its file through pos 0 too.
  load_resource_from_xmlfile(folder.xml("single.xml", doc("<res id=\"one\"><entity type=\"texture\" mode=\"single\">"
                                                          "<attribute pos=\"0\" filename=\"l.png\"/></entity></res>"
                                                          "<res id=\"bare\"><entity type=\"texture\" mode=\"single\" "
                                                          "filename=\"l.png\"/></res>"))
                                 .c_str());
  EXPECT_NE(object_at<TEXTURE>(get_resource1("one"), UI_RESOURCE_TEXTURE), nullptr);
  // A filename placed on the entity itself, without a pos, gives a single texture no object.
  EXPECT_EQ(get_resouece_data(get_resource1("bare"), nullptr), nullptr);
  EXPECT_EQ(scope.manager()->total_size, attached_sum(scope.manager()));
}

TEST(ResourceManager, BoldComesFromWidthForFontsAndFromWeightForTextEnvironments) {
  // Locals are destroyed in reverse order, so the text library outlives the manager scope declared
  // after it.
  lumeo_test::TextLib lib;
  ResourceFolder folder;
  ResourceManagerScope scope;
  load_resource_from_xmlfile(folder.xml("f.xml", doc(R"(<res id="fonts">
    <res id="fw"><entity type="font" height="24" width="1"/></res>
    <res id="fg"><entity type="font" height="24" weight="1"/></res>
    <res id="lw"><entity type="logfont" height="18" width="1"/></res>
    <res id="tw"><entity type="textenv" height="24" width="1" color="112233" bgcolor="0x00445566" align="right"/></res>
    <res id="tg"><entity type="textenv" height="24" weight="1" linespace="7" align="5"/></res>
    <res id="t0"><entity type="textenv" color="FF00FF00" align="center"/></res>
  </res>)"))
                                 .c_str());
  QV_FONT *fw = object_at<QV_FONT>(get_resource2("fonts", "fw"), UI_RESOURCE_FONT);
  QV_FONT *fg = object_at<QV_FONT>(get_resource2("fonts", "fg"), UI_RESOURCE_FONT);
  SD_LOGFONT *lw = object_at<SD_LOGFONT>(get_resource2("fonts", "lw"), UI_RESOURCE_LOGFONT);
  QV_TEXTENV *tw = object_at<QV_TEXTENV>(get_resource2("fonts", "tw"), UI_RESOURCE_TEXTENV);
  QV_TEXTENV *tg = object_at<QV_TEXTENV>(get_resource2("fonts", "tg"), UI_RESOURCE_TEXTENV);
  QV_TEXTENV *t0 = object_at<QV_TEXTENV>(get_resource2("fonts", "t0"), UI_RESOURCE_TEXTENV);
  // All six pointers are checked in one assertion because the lines below dereference them without
  // further tests.
  ASSERT_TRUE(fw && fg && lw && tw && tg && t0);
  EXPECT_EQ(fw->logfont.height, 24);
  // For a font or logfont, width="1" selects weight 700 and weight="1" is without effect, leaving
  // 400. A text environment works the other way round: tw with width="1" stays at 400 and tg with
  // weight="1" gets 700.
  EXPECT_EQ(fw->logfont.weight, 700);
  EXPECT_EQ(fg->logfont.weight, 400);
  EXPECT_EQ(lw->height, 18);
  EXPECT_EQ(lw->weight, 700);
  ASSERT_NE(tw->font, nullptr);
  ASSERT_NE(tg->font, nullptr);
  EXPECT_EQ(tw->font->logfont.weight, 400);
  EXPECT_EQ(tg->font->logfont.weight, 700);
  // Both colours end with a top byte of FF: the six-digit "112233" has no such byte, and
  // "0x00445566" gives it as 00. The 0x prefix is optional.
  EXPECT_EQ(tw->text_color, 0xFF112233u);
  EXPECT_EQ(tw->bkn_color, 0xFF445566u);
  // The ellipsis flag is masked out so that only the alignment value is compared. The words right
  // and center give 2 and 1, while a number such as "5" is taken as it stands.
  EXPECT_EQ(tw->alignment & ~TEXT_ALIGN_ELLIPSIS, 2);
  EXPECT_EQ(tg->alignment & ~TEXT_ALIGN_ELLIPSIS, 5);
  EXPECT_EQ(tg->line_gap, 7);
  EXPECT_EQ(t0->text_color, 0xFF00FF00u);
  EXPECT_EQ(t0->alignment & ~TEXT_ALIGN_ELLIPSIS, 1);
}

// Loads one file twice and then releases its nodes, following the count of each. After the first
// load shared, top and kid stand at 0, 1 and 0; the second load adds one to each, giving 1, 2 and
// 1.
TEST(ResourceManager, ReloadsAndSharedCounts) {
  ResourceFolder folder;
  folder.image("p.bmp", 16, 16);
  ResourceManagerScope scope;
  const std::string file = folder.xml("r.xml", doc(R"(
    <res id="plain"><entity type="bitmap" filename="p.bmp"/></res>
    <res id="shared" loadmode="share"><entity type="bitmap" filename="p.bmp"/></res>
    <res id="top" loadmode="share"><res id="kid"><entity type="pen" color="FF00FF00" width="1"/></res></res>
    <res loadmode="share" id="late"><entity type="brush" color="10203040" style="solid"/></res>
    <group><res id="hidden"><entity type="pen"/></res></group>
    <res><entity type="pen"/></res>)"));
  load_resource_from_xmlfile(file.c_str());
  // Taken while one bitmap each for plain and shared is loaded. The reload must come back to this
  // same figure: plain swaps its bitmap for a new one and shared keeps the one it has.
  const int32 bitmaps_once = total_bitmap_size;
  UI_RESOURCE *plain = get_resource1("plain"), *shared = get_resource1("shared"), *top = get_resource1("top");
  UI_RESOURCE *kid = get_resource2("top", "kid"), *late = get_resource1("late");
  ASSERT_TRUE(plain && shared && top && kid && late);
  EXPECT_EQ(get_resource1("hidden"), nullptr);
  EXPECT_EQ(get_resource1("group"), nullptr);
  EXPECT_EQ(eui_mtree_firstsub(scope.manager()->tree->root) != nullptr, true);
  int32 children = 0;
  // The four direct children are plain, shared, top and late. Node kid sits below top, so this
  // sibling walk does not reach it.
  for (EUI_MTREE_NODE *c = eui_mtree_firstsub(scope.manager()->tree->root); c; c = eui_mtree_rightsibiling(c)) ++children;
  EXPECT_EQ(children, 4);  // no node for the hidden res nor the one without id
  // Here loadmode is written before id, so the attribute must be remembered until the node is
  // known.
  EXPECT_EQ(late->shared, 1);
  // kid has no loadmode of its own and takes sharing from its parent top.
  EXPECT_EQ(kid->shared, 1);
  EXPECT_EQ(shared->refcount, 0);  // storing its object reset the count
  // top has no entity, so no object is ever stored in it and nothing resets the count from its
  // load.
  EXPECT_EQ(top->refcount, 1);
  EXPECT_EQ(kid->refcount, 0);
  void *plain_obj = plain->object, *shared_obj = shared->object, *kid_obj = kid->object;

  load_resource_from_xmlfile(file.c_str());
  EXPECT_EQ(get_resource1("plain"), plain);  // same nodes found again
  // Only checked for being set: the allocator may hand out the old address again, so comparing
  // against the earlier pointer would prove nothing.
  EXPECT_NE(plain->object, nullptr);
  EXPECT_EQ(total_bitmap_size, bitmaps_once);  // the plain node's old bitmap was released
  (void)plain_obj;
  // An unchanged pointer shows that the reload kept the shared object and did not build a second
  // one.
  EXPECT_EQ(shared->object, shared_obj);
  EXPECT_EQ(kid->object, kid_obj);
  EXPECT_EQ(shared->refcount, 1);
  EXPECT_EQ(top->refcount, 2);
  EXPECT_EQ(kid->refcount, 1);
  EXPECT_EQ(scope.manager()->total_size, attached_sum(scope.manager()));

  resourcemanager_destroy_resource(top);  // 2 -> 1: stays
  EXPECT_EQ(get_resource2("top", "kid"), kid);
  resourcemanager_destroy_resource(top);  // goes with its subtree
  // top and kid must not be dereferenced from here on, so the check goes through a lookup by name.
  EXPECT_EQ(get_resource1("top"), nullptr);
  resourcemanager_destroy_resource(shared);  // its entity had set the count to 0; one reload made it 1
  EXPECT_EQ(get_resource1("shared"), nullptr);
  EXPECT_EQ(scope.manager()->total_size, attached_sum(scope.manager()));
  // An unshared node goes on the first destroy, although the file was loaded twice.
  resourcemanager_destroy_resource(plain);
  EXPECT_EQ(get_resource1("plain"), nullptr);
  // late is still in the tree, so a zero total also shows that its brush adds no size.
  EXPECT_EQ(scope.manager()->total_size, 0);
}

// Traces the manager's total through a small chain root, a, b, c. Sizes are counted only while a
// node hangs below the root, and whole subtrees join or leave the total together.
TEST(ResourceManager, TotalFollowsAddRemoveAndDestroy) {
  ResourceManagerScope scope;
  RESOURCE_MANAGER *m = scope.manager();
  // An empty name list stands for the root itself.
  UI_RESOURCE *root = find_resource_by_list(nullptr, 0);
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root->name, "*root*");
  // The scope already holds a manager, so another init returns this code, and m stays usable for
  // the rest of the test.
  EXPECT_EQ(resourcemanager_init(0), 3672);
  EXPECT_EQ(resourcemanager_create_resource(""), nullptr);
  EXPECT_EQ(resourcemanager_create_resource(nullptr), nullptr);

  // Makes a resource that is not yet in the tree. The declared size has nothing to do with the 16
  // bytes allocated; it is picked so that each resource can be recognised in the sums. The
  // resource takes over the block.
  auto make = [](const char *name, int32 size) {
    UI_RESOURCE *r = resourcemanager_create_resource(name);
    void *blob = nullptr;
    sd_malloc(16, &blob);
    resourcemanager_set_resource_ex(r, blob, 0, size);  // type 0: released by a plain free
    return r;
  };
  UI_RESOURCE *a = make("a", 100), *b = make("b", 20), *c = make("c", 3);
  // The failed call leaves c unattached, so it can be added again once b has been placed below a.
  EXPECT_EQ(resourcemanager_add_resource_child(b, c), -1);  // b has no tree node yet
  ASSERT_EQ(resourcemanager_add_resource_child(root, a), 0);
  EXPECT_EQ(m->total_size, 100);
  ASSERT_EQ(resourcemanager_add_resource_child(a, b), 0);
  ASSERT_EQ(resourcemanager_add_resource_child(b, c), 0);
  EXPECT_EQ(resourcemanager_add_resource_child(a, nullptr), 0);
  EXPECT_EQ(m->total_size, 123);
  // Resizing an attached resource moves the total by the difference: 123 - 3 + 50 = 170.
  resourcemanager_set_resource_ex(c, nullptr, 0, 50);
  EXPECT_EQ(m->total_size, 170);
  // Removing detaches b together with c but destroys neither, so the total drops by 20 + 50 and b
  // can be attached again below.
  ASSERT_EQ(resourcemanager_remove_resource(b), 0);
  EXPECT_EQ(m->total_size, 100);
  EXPECT_EQ(get_resource3("a", "b", "c"), nullptr);
  UI_RESOURCE *d = make("d", 7);
  // Unlike in the earlier refused call, b now has a tree node, so it accepts a child even while
  // detached.
  ASSERT_EQ(resourcemanager_add_resource_child(b, d), 0);  // b is detached: nothing counted
  EXPECT_EQ(m->total_size, attached_sum(m));
  // Attaching b again counts its whole subtree, including d added meanwhile: 100 + 20 + 50 + 7 =
  // 177.
  ASSERT_EQ(resourcemanager_add_resource_child(a, b), 0);
  EXPECT_EQ(m->total_size, 177);
  EXPECT_EQ(get_resource3("a", "b", "d"), d);
  EXPECT_EQ(resourcemanager_remove_resource(nullptr), 0);
  // Destroying b takes c and d with it, so none of the three pointers may be used afterwards.
  resourcemanager_destroy_resource(b);
  EXPECT_EQ(m->total_size, 100);
  EXPECT_EQ(m->total_size, attached_sum(m));
  UI_RESOURCE *loose = make("loose", 9);
  resourcemanager_destroy_resource(loose);
  resourcemanager_destroy_resource(root);  // the root goes only with the manager
  EXPECT_EQ(get_resource1("a"), a);
  EXPECT_EQ(resourcemanager_set_resource_ex(nullptr, nullptr, 0, 0), -1);
}

TEST(ResourceManager, PathsThatDoNotFitGiveNoObject) {
  ResourceFolder folder;
  folder.image("p.bmp", 4, 4);
  ResourceManagerScope scope;
  // The long name has 256 characters, while "fits" has 251 and reaches 255 with ".bmp", one less.
  // Two nested folders of 300 characters each make the deep path longer than 600.
  const std::string long_dir(300, 'd'), long_name(256, 'n'), fits(255 - 4, 'f');
  const std::string file = folder.xml("long.xml", doc(
      "<res id=\"long_name\"><entity type=\"bitmap\" filename=\"" + long_name + "\"/></res>"
      "<res id=\"fits\"><entity type=\"bitmap\" filename=\"" + fits + ".bmp\"/></res>"
      "<resources rootpath=\"" + long_dir + "\"><resources rootpath=\"" + long_dir + "\">"
      "<res id=\"deep\"><entity type=\"bitmap\" filename=\"p.bmp\"/></res></resources></resources>"));
  load_resource_from_xmlfile(file.c_str());
  // A path that does not fit costs only the object; the node is still created and can be found.
  ASSERT_NE(get_resource1("long_name"), nullptr);
  EXPECT_EQ(get_resource1("long_name")->object, nullptr);
  ASSERT_NE(get_resource1("deep"), nullptr);
  EXPECT_EQ(get_resource1("deep")->object, nullptr);
  ASSERT_NE(get_resource1("fits"), nullptr);
  EXPECT_EQ(get_resource1("fits")->object, nullptr);  // fits the buffer, but no such file
  // The total of 518 would hold this path, so the null comes from the 256-character name being too
  // long by itself.
  EXPECT_EQ(get_file_path("/base/", 6 + 512, long_name.c_str()), nullptr);
  char *ok = get_file_path("/base/", 6 + 512, "x.bmp");
  EXPECT_STREQ(ok, "/base/x.bmp");
  // The returned path is a heap block that the caller has to release.
  sd_free(ok);
  // Six characters, four more and the terminator need 11 bytes, one above the limit of 10.
  EXPECT_EQ(get_file_path("/base/", 10, "abcd"), nullptr);
  EXPECT_EQ(load_resource_from_xmlfile(folder.xml("bad.xml", "<resources><res id=\"x\"><entity").c_str()), 0);
  // The node is created as soon as its start tag is read, so it remains although the document
  // breaks off inside the entity.
  EXPECT_NE(get_resource1("x"), nullptr);
  EXPECT_EQ(load_resource_from_xmlfile((folder.path() + "/missing.xml").c_str()), 0);
}

}  // namespace
