// XML service over expat: element callbacks with the caller's own nodes, leaf text collection.
#include "platform/text/xml_service.h"

#include <expat.h>

#include <cstdint>
#include <cstring>

#include "platform/files/sd_file.h"

namespace {

// Runs expat over a file or a memory buffer and turns its events into calls on the caller's
// handlers. Each read resets the service, stores the handlers and makes a fresh parser whose user
// data is the service, so the parser handlers share their state through it. A start event asks the
// caller for a node and type and pushes them; the matching end event pops them, hands over the
// collected text and then reports the end. In between, last_event and in_cdata decide which
// character data is kept. The service holds the state of one read, so two reads must not overlap
// on it.
bool _is_space(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// The length alone tells where the text lives. _append moves to big_text once text plus terminator
// needs more than 256 bytes, so 255 characters are still in the field and 256 are in big_text.
char *_text_buffer(XML_SERVICE *s) { return s->text_len >= XML_TEXT_FIELD ? s->big_text : s->text; }

void _reset(XML_SERVICE *s) {
  s->depth = -1;
  s->last_event = XML_EVENT_NONE;
  s->in_cdata = 0;
  s->space_pending = 0;
  s->text_len = 0;
  list_clear(&s->node_stack);
  list_clear(&s->type_stack);
}

// A read with the plain element handlers starts from a cleared state.
void _begin(XML_SERVICE *s, void *user, xml_element_fn on_element, xml_element_end_fn on_element_end,
            xml_attribute_fn on_attribute, xml_text_fn on_text) {
  _reset(s);
  s->user_data = user;
  s->on_element = on_element;
  s->on_element_end = on_element_end;
  s->on_attribute = on_attribute;
  s->on_text = on_text;
}

// Gives the innermost open element, or null and 0 when the stacks are empty, which is what the
// root element gets as its parent.
void _top(XML_SERVICE *s, void **node, int *type) {
  *node = nullptr;
  *type = 0;
  if (list_size(&s->node_stack) > 0) *node = LIST_VALUE(LIST_RBEGIN(s->node_stack));
  if (list_size(&s->type_stack) > 0) *type = int(intptr_t(LIST_VALUE(LIST_RBEGIN(s->type_stack))));
}

// Appends `len` bytes (and a joining space first when asked); the piece is dropped when a bigger
// buffer cannot be had.
void _append(XML_SERVICE *s, const char *piece, int32 len, bool join) {
  // Summed in 64 bits so that it cannot wrap; the last 1 keeps room for the terminator that
  // xml_element_end writes.
  const int64 need = int64(s->text_len) + (join ? 1 : 0) + len + 1;
  if (need > INT32_MAX) return;
  if (need > XML_TEXT_FIELD) {
    if (need > s->big_text_size) {
      // Doubling keeps text that arrives in many small pieces (entity references) linear.
      int64 size = int64(s->big_text_size) * 2;
      // With no big buffer yet the doubled size is 0, so the need itself is taken: a need of 300
      // allocates 300, and a later need of 350 allocates 600.
      if (size < need || size > INT32_MAX) size = need;
      char *grown = nullptr;
      if (sd_malloc(uint32(size), reinterpret_cast<void **>(&grown)) != 0) return;
      // Has to run before big_text is replaced: the text so far may be in the field or in the old
      // big buffer, and _text_buffer tells which from the still unchanged text_len.
      std::memcpy(grown, _text_buffer(s), size_t(s->text_len));
      if (s->big_text != nullptr) sd_free(s->big_text);
      s->big_text = grown;
      s->big_text_size = int32(size);
    } else if (s->text_len < XML_TEXT_FIELD) {
      // The big buffer is left from earlier text while this text is still in the field, so its
      // beginning must be carried over. From 256 bytes on it is already there.
      std::memcpy(s->big_text, s->text, size_t(s->text_len));
    }
  }
  char *buf = need > XML_TEXT_FIELD ? s->big_text : s->text;
  if (join) buf[s->text_len++] = ' ';
  std::memcpy(buf + s->text_len, piece, size_t(len));
  s->text_len += len;
}

XML_Parser _parser_for(XML_SERVICE *s) {
  XML_Parser p = XML_ParserCreate(nullptr);
  if (p == nullptr) return nullptr;
  XML_SetUserData(p, s);
  XML_SetElementHandler(p, xml_element_start, xml_element_end);
  XML_SetCharacterDataHandler(p, xml_character_data);
  XML_SetCdataSectionHandler(p, xml_cdata_start, xml_cdata_end);
  return p;
}

int32 _read_file(XML_SERVICE *s, const char *path) {
  XML_Parser p = _parser_for(s);
  if (p == nullptr) return 1;
  int32 fd = -1;
  if (path != nullptr && sd_open_ex(path, O_FS_RDONLY, &fd) == 0) {
    char chunk[XML_FILE_CHUNK];
    for (;;) {
      std::memset(chunk, 0, sizeof chunk);
      uint32 got = 0;
      bool failed = false;
      // A read may give fewer bytes than asked, so the chunk is filled until it is full or a read
      // gives 0. Otherwise a short read in mid-file would be taken for the end below.
      while (got < sizeof chunk) {
        uint32 n = 0;
        if (sd_read(fd, chunk + got, uint32(sizeof chunk) - got, &n) != 0) {
          failed = true;
          break;
        }
        if (n == 0) break;
        got += n;
      }
      // After a read error the partial chunk is not parsed, and expat is not told that the
      // document ended.
      if (failed) break;
      // A chunk that is not full marks the end of the file. A file of 2048 bytes takes a third
      // round with 0 bytes, just to pass the final flag.
      const bool last = got < sizeof chunk;
      if (XML_Parse(p, chunk, int(got), last ? 1 : 0) != XML_STATUS_OK || last) break;
    }
    sd_close_ex(fd);
  }
  XML_ParserFree(p);
  return 0;
}

}  // namespace

XML_SERVICE *create_xml_service(void) {
  XML_SERVICE *s = nullptr;
  // big_text and the handlers are not set here, yet later code tests them against null, so this
  // memory has to start zeroed.
  if (sd_calloc(sizeof(XML_SERVICE), reinterpret_cast<void **>(&s)) != 0) return nullptr;
  s->depth = -1;
  list_init(&s->node_stack);
  list_init(&s->type_stack);
  return s;
}

int32 destroy_xml_service(XML_SERVICE *svc) {
  if (svc == nullptr) return 0;
  list_clear(&svc->node_stack);
  list_clear(&svc->type_stack);
  if (svc->big_text != nullptr) sd_free(svc->big_text);
  sd_free(svc);
  return 0;
}

int32 read_xml_file(XML_SERVICE *svc, const char *path, int32, void *user, xml_element_fn on_element,
                    xml_element_end_fn on_element_end, xml_attribute_fn on_attribute, xml_text_fn on_text) {
  if (svc == nullptr) return 1;
  _begin(svc, user, on_element, on_element_end, on_attribute, on_text);
  return _read_file(svc, path);
}

int32 read_xml_file_ex(XML_SERVICE *svc, const char *path, int32, void *user, xml_element_ex_fn on_element_ex,
                       xml_element_end_fn on_element_end, xml_text_fn on_text) {
  if (svc == nullptr) return 1;
  _reset(svc);
  svc->user_data = user;
  svc->on_element_ex = on_element_ex;
  svc->on_element_end = on_element_end;
  svc->on_text = on_text;
  return _read_file(svc, path);
}

int32 read_xml_buffer(XML_SERVICE *svc, const char *data, int32 len, void *user, xml_element_fn on_element,
                      xml_element_end_fn on_element_end, xml_attribute_fn on_attribute, xml_text_fn on_text) {
  if (svc == nullptr) return 1;
  _begin(svc, user, on_element, on_element_end, on_attribute, on_text);
  XML_Parser p = _parser_for(svc);
  if (p == nullptr) return 1;
  // The whole buffer goes in as one final piece. Null data or a negative length is parsed as an
  // empty document, which gives no element callbacks.
  XML_Parse(p, data, data ? int(len < 0 ? 0 : len) : 0, 1);
  XML_ParserFree(p);
  return 0;
}

void xml_element_start(void *data, const char *name, const char **attributes) {
  XML_SERVICE *s = static_cast<XML_SERVICE *>(data);
  // Raised before the callbacks, so the root is reported at depth 0.
  s->depth += 1;
  void *parent = nullptr;
  int parent_type = 0;
  // Must come before the pushes below, while the top of the stacks is still the enclosing element.
  _top(s, &parent, &parent_type);
  void *node = nullptr;
  int type = 0;
  if (s->on_element != nullptr) {
    s->on_element(s->user_data, parent, parent_type, s->depth, name, &node, &type);
    list_push(&s->node_stack, node);
    list_push(&s->type_stack, reinterpret_cast<void *>(intptr_t(type)));
    if (s->on_attribute != nullptr) {
      for (int32 i = 0; attributes[i] != nullptr; i += 2) {
        s->on_attribute(s->user_data, node, type, s->depth, attributes[i], attributes[i + 1]);
      }
    }
  } else {
    if (s->on_element_ex != nullptr) {
      int32 count = 0;
      while (attributes[count * 2] != nullptr) ++count;
      s->on_element_ex(s->user_data, parent, parent_type, s->depth, name, attributes, count, &node, &type);
    }
    // Pushed even without a callback, so the end handler's pop stays with its own element.
    list_push(&s->node_stack, node);
    list_push(&s->type_stack, reinterpret_cast<void *>(intptr_t(type)));
  }
  // Drops what the parent collected before this child. If an element holds x, then a child with y,
  // then z, the x goes here and the z is refused by xml_character_data, so only y is reported.
  s->text_len = 0;
  s->last_event = XML_EVENT_START;
}

void xml_element_end(void *data, const char *name) {
  XML_SERVICE *s = static_cast<XML_SERVICE *>(data);
  void *node = nullptr;
  int type = 0;
  _top(s, &node, &type);
  if (list_size(&s->node_stack) > 0) list_erase(&s->node_stack, LIST_RBEGIN(s->node_stack));
  if (list_size(&s->type_stack) > 0) list_erase(&s->type_stack, LIST_RBEGIN(s->type_stack));
  if (s->text_len > 0 && s->on_text != nullptr) {
    char *buf = _text_buffer(s);
    int32 len = s->text_len;
    // Trailing white space is kept when the element's text came from a CDATA section.
    if (s->in_cdata == 0) {
      while (len > 0 && _is_space(buf[len - 1])) --len;
    }
    if (len > 0) {
      // The terminator has room: every append keeps one byte for it.
      buf[len] = '\0';
      s->on_text(s->user_data, node, type, s->depth, buf);
    }
  }
  s->text_len = 0;
  if (s->on_element_end != nullptr) s->on_element_end(s->user_data, node, type, s->depth, name);
  // Lowered after the callbacks, so text and end are reported at the same depth as the element's
  // start.
  s->depth -= 1;
  s->last_event = XML_EVENT_END;
  s->in_cdata = 0;
  s->space_pending = 0;
}

void xml_character_data(void *data, const char *piece, int len) {
  XML_SERVICE *s = static_cast<XML_SERVICE *>(data);
  if (s->last_event != XML_EVENT_START && s->last_event != XML_EVENT_CDATA) return;
  // xml_cdata_end puts the event back to START but leaves in_cdata at 1, so plain text that
  // follows a section is not added to it.
  if (s->last_event == XML_EVENT_START && s->in_cdata == 1) return;
  if (piece == nullptr || len <= 0) return;
  bool join = false;
  if (s->last_event != XML_EVENT_CDATA) {
    int32 start = 0, end = len;
    while (start < end && _is_space(piece[start])) ++start;
    // expat splits text at entity references. "Tom ", "&" and " Ann" become "Tom & Ann": the first
    // piece leaves a space pending, the last one brings its own.
    join = start > 0 || s->space_pending != 0;
    while (end > start && _is_space(piece[end - 1])) --end;
    if (end < len) s->space_pending = 1;
    piece += start;
    len = end - start;
    if (len == 0) return;
  }
  _append(s, piece, len, join && s->text_len > 0);
}

void xml_cdata_start(void *data) {
  XML_SERVICE *s = static_cast<XML_SERVICE *>(data);
  s->last_event = XML_EVENT_CDATA;
  s->in_cdata = 1;
  // The section replaces plain text collected before it in the same element.
  s->text_len = 0;
}

void xml_cdata_end(void *data) { static_cast<XML_SERVICE *>(data)->last_event = XML_EVENT_START; }
