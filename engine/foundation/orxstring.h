// Engine text: character sets and index words, the string builder and strings
// list with the text routines, and the message formatter with collation-aware
// comparison and pattern matching, and the SQL text scanner.
#pragma once

#include "orxstring_chars.h"
#include "orxstring_collate.h"
#include "orxstring_scan.h"
#include "orxstring_text.h"
