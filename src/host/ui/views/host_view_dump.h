// The test driver's view of a tree: views found by tag, class or text, and a dump of the tree,
// one line per view (class, frame, hidden, alpha, text, image), children indented below.
#pragma once

#include <string>

#include "host/ui/views/host_view.h"

// The class a view answers: its control's class, "UIScrollView" or "UIView".
std::string host_view_class_name(const HOST_VIEW *view);
// The text a view shows (a label's, a field's or a button's title); empty for none.
std::string host_view_text(const HOST_VIEW *view);
// Depth first, back to front; the index-th match (0 the first); NULL when none.
HOST_VIEW *host_view_find_by_tag(HOST_VIEW *root, int32 tag);
HOST_VIEW *host_view_find_by_class(HOST_VIEW *root, const char *class_name, int32 index);
HOST_VIEW *host_view_find_by_text(HOST_VIEW *root, const char *text, int32 index);
std::string host_view_tree_dump(HOST_VIEW *root);
