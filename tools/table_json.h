// A table as JSON: its fields, indexes, record count and every row.
//
//   {"name": ..., "fields": [{"name": ..., "type": ..., "size": n}],
//    "indexes": [{"name": ..., "unique": b, "primary": b,
//                 "columns": [{"name": ..., "descending": b, "case_insensitive": b}]}],
//    "record_count": n, "rows": [{field name: value, ...}]}
//
// Rows come in physical order.  Values: NULL as null; integers, floats and
// currency as numbers (a float that is not finite, which JSON cannot write,
// as null); booleans as true or false; strings decoded to UTF-8; DATE as
// "YYYY-MM-DD", TIME as "HH:MM:SS[.mmm]", DATETIME as
// "YYYY-MM-DDTHH:MM:SS[.mmm]"; BYTES and VARBYTES as the hexadecimal text of
// their declared size; BLOB, MEMO and WIDEMEMO values as
// {"length": n, "sha256": hex} of their uncompressed bytes.
#pragma once

#include <nlohmann/json.hpp>

class TABSTableInspector;

nlohmann::ordered_json TableJson(TABSTableInspector& table);
