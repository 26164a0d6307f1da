// The entry tables the ways of connecting keep, and the peer-id copy they share.
#include "platform/sd_errcode.h"
#include "platform/text/sd_string.h"
#include "transfer/ptl/ptl_internal.h"

// Wraps a set with a started flag: a repeated start keeps the entries, and on a table not started,
// stop does nothing and size gives 0.
int32 ptl_table_start(PTL_TABLE *table, data_comparator comp) {
  if (!table->_started) set_init(&table->_set, comp);
  table->_started = TRUE;
  return SUCCESS;
}

// drop must take the entry out of the set, or the loop never ends.
int32 ptl_table_stop(PTL_TABLE *table, void (*drop)(void *entry)) {
  if (!table->_started) return SUCCESS;
  while (set_size(&table->_set) > 0) drop(SET_BEGIN(table->_set)->_data);
  table->_started = FALSE;
  return SUCCESS;
}

uint32 ptl_table_size(const PTL_TABLE *table) { return table->_started ? set_size(&table->_set) : 0; }

void ptl_copy_peerid(char *dst, const char *src) {
  sd_memset(dst, 0, PTL_PEERID_SIZE);
  for (int32 i = 0; i < PTL_PEERID_LEN && src[i] != '\0'; ++i) dst[i] = src[i];
}
