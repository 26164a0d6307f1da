// Readers of the catalogue server's ".cxml" documents: each kind's elements become its records.
// A reader hands out a whole document or nothing: on any failure the document is cleaned.
#pragma once

#include "catalogue/data/movie_data_records.h"
#include "platform/sd_types.h"

enum : int32 {
  MOVIE_DATA_XML_OK = 0,
  MOVIE_DATA_XML_FAILED = 1,
  MOVIE_DATA_XML_DENIED = 2,
  MOVIE_DATA_DENIED_URL_SIZE = 1024,
};

// Parses the file into result->document (a zeroed or cleaned record of the kind). 1624 for a
// missing result, document or path or a file that does not exist; kinds without a reader give 0.
int32 movie_data_xml_load_data_from_xml(int32 kind, MOVIE_DATA_RESULT *result, const char *path);
// The same reading over a document in memory.
int32 movie_data_xml_load_data_from_buffer(int32 kind, void *document, const char *data, int32 length);

// The URL of the last request_denied element; empty after a parse without one.
const char *movie_data_xml_get_denied_url(void);
void movie_data_xml_clear_denied_url(void);

// The score text as lists show it: at most three characters ("0.0" .. "9.x", "10").
void movie_data_xml_format_score(const char *text, char out[4]);
