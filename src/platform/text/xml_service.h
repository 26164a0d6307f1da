// The XML service every XML reader goes through: expat underneath, a node and type stack that
// hands each element its parent's node, leaf-element text with white-space folding, and files
// read in 1024-byte chunks. Malformed documents still give 0: callers judge completeness.
#pragma once

#include "platform/mem/sd_list.h"
#include "platform/sd_types.h"

enum : int32 {
  XML_TEXT_FIELD = 256,
  XML_FILE_CHUNK = 1024,
};

enum : int32 {
  XML_EVENT_NONE = 0,
  XML_EVENT_END = 1,
  XML_EVENT_START = 2,
  XML_EVENT_CDATA = 3,
};

// The out-pointers start as null and 0; what the callback leaves there is pushed for the element.
typedef void (*xml_element_fn)(void *user, void *parent_node, int parent_type, int32 depth, const char *name,
                               void **node_out, int *type_out);
// attributes: expat's null-terminated name, value array; count: the number of pairs.
typedef void (*xml_element_ex_fn)(void *user, void *parent_node, int parent_type, int32 depth, const char *name,
                                  const char **attributes, int32 count, void **node_out, int *type_out);
typedef void (*xml_attribute_fn)(void *user, void *node, int type, int32 depth, const char *name,
                                 const char *value);
typedef void (*xml_text_fn)(void *user, void *node, int type, int32 depth, const char *text);
typedef void (*xml_element_end_fn)(void *user, void *node, int type, int32 depth, const char *name);

typedef struct tagXML_SERVICE {
  int32 depth;  // -1 before the root element
  char text[XML_TEXT_FIELD];
  char *big_text;  // takes over once the text needs more than the field; kept until destroy
  int32 text_len;
  int32 big_text_size;
  int32 last_event;
  int32 in_cdata;
  int32 space_pending;
  LIST node_stack;
  LIST type_stack;
  void *user_data;
  xml_element_fn on_element;
  xml_element_end_fn on_element_end;
  xml_element_ex_fn on_element_ex;
  xml_attribute_fn on_attribute;
  xml_text_fn on_text;
} XML_SERVICE;

XML_SERVICE *create_xml_service(void);
int32 destroy_xml_service(XML_SERVICE *svc);

// 1 when no parser can be made, else 0 whether or not the document was well formed. A file that
// cannot be opened gives no callbacks and 0. `reserved` is not read.
int32 read_xml_file(XML_SERVICE *svc, const char *path, int32 reserved, void *user, xml_element_fn on_element,
                    xml_element_end_fn on_element_end, xml_attribute_fn on_attribute, xml_text_fn on_text);
int32 read_xml_file_ex(XML_SERVICE *svc, const char *path, int32 reserved, void *user,
                       xml_element_ex_fn on_element_ex, xml_element_end_fn on_element_end, xml_text_fn on_text);
int32 read_xml_buffer(XML_SERVICE *svc, const char *data, int32 len, void *user, xml_element_fn on_element,
                      xml_element_end_fn on_element_end, xml_attribute_fn on_attribute, xml_text_fn on_text);

// Parser handlers; exposed so that the chunked reading can be driven by tests and benchmarks.
void xml_element_start(void *svc, const char *name, const char **attributes);
void xml_element_end(void *svc, const char *name);
void xml_character_data(void *svc, const char *piece, int len);
void xml_cdata_start(void *svc);
void xml_cdata_end(void *svc);
