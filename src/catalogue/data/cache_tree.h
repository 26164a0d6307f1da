// Tree-store reads shared by the modify records and the movie-list FIFO. Internal to the catalogue.
#pragma once

#include "platform/sd_types.h"

// The children of the tree's root in order, in a pool block the caller frees (NULL when none).
int32 cache_tree_children(int32 tree, uint32 **ids, uint32 *count);
// The node's data when it is exactly `size` bytes; -1 for any other size; tree errors unchanged.
int32 cache_tree_read_exact(int32 tree, uint32 node, void *buffer, uint32 size);
